// Reading a line from file descriptors: the inputs of the shared table, and a refused read.
#include "line_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>

#include "line_sources.h"
#include "streams_posix.h"

namespace {

std::string LeftInFile(const std::string& input) {
  FILE* file = std::tmpfile();
  std::fwrite(input.data(), 1, input.size(), file);
  std::fflush(file);
  const int fd = fileno(file);
  lseek(fd, 0, SEEK_SET);
  EXPECT_EQ(SkipLine(fd), 0);
  std::string rest = ReadAll(fd);
  std::fclose(file);
  return rest;
}

// Skips one line while a thread writes input to writeEnd and closes it.
std::string LeftAfterWriter(int readEnd, int writeEnd, const std::string& input) {
  std::thread writer([&] {
    WriteAll(writeEnd, input);
    close(writeEnd);
  });
  EXPECT_EQ(SkipLine(readEnd), 0);
  // The rest is read blocking, whatever the line was read with.
  fcntl(readEnd, F_SETFL, fcntl(readEnd, F_GETFL) & ~O_NONBLOCK);
  std::string rest = ReadAll(readEnd);
  writer.join();
  close(readEnd);
  return rest;
}

std::string LeftInPipe(const std::string& input) {
  int ends[2];
  EXPECT_EQ(pipe(ends), 0);
  return LeftAfterWriter(ends[0], ends[1], input);
}

// Left non-blocking by whoever handed it over: the reader waits for the writer all the same.
std::string LeftInNonBlockingPipe(const std::string& input) {
  int ends[2];
  EXPECT_EQ(pipe(ends), 0);
  fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
  return LeftAfterWriter(ends[0], ends[1], input);
}

std::string LeftInSocket(const std::string& input) {
  int ends[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  return LeftAfterWriter(ends[0], ends[1], input);
}

}  // namespace

const std::vector<LineSource> kLineSources = {
    {"file", LeftInFile},
    {"pipe", LeftInPipe},
    {"non-blocking pipe", LeftInNonBlockingPipe},
    {"socket", LeftInSocket},
};

namespace {

TEST(LineReadingFailure, RefusedReadReportsErrno) {
  const int directory = open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(directory, 0);
  EXPECT_EQ(SkipLine(directory), EISDIR);
  close(directory);
  EXPECT_EQ(SkipLine(directory), EBADF);
}

}  // namespace
