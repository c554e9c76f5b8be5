// Reading a line from file descriptors: the inputs of the shared table, and a refused read.
#include "line_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>

#include "line_sources.h"
#include "streams_posix.h"

namespace {}  // namespace

std::string LeftInFile(const std::string& input) {
  FILE* file = std::tmpfile();
  std::fwrite(input.data(), 1, input.size(), file);
  // The text must leave stdio's buffer before the raw descriptor is read, or SkipLine would find
  // an empty file.
  std::fflush(file);
  const int fd = fileno(file);
  lseek(fd, 0, SEEK_SET);
  EXPECT_EQ(SkipLine(fd), 0);
  std::string rest = ReadAll(fd);
  std::fclose(file);
  return rest;
}

std::string LeftInPipe(const std::string& input) {
  int ends[2];
  EXPECT_EQ(pipe(ends), 0);
  // Writing from a second thread lets input larger than the pipe's capacity drain while this
  // thread reads; written here first, it would block forever.
  std::thread writer([&] {
    WriteAll(ends[1], input);
    // Without this close, input with no line end, such as "abc", would never reach end of input.
    close(ends[1]);
  });
  EXPECT_EQ(SkipLine(ends[0]), 0);
  std::string rest = ReadAll(ends[0]);
  writer.join();
  close(ends[0]);
  return rest;
}

namespace {

TEST(LineReadingFailure, RefusedReadReportsErrno) {
  const int directory = open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(directory, 0);
  // A directory opens read-only, but reading it fails with EISDIR.
  EXPECT_EQ(SkipLine(directory), EISDIR);
  close(directory);
  EXPECT_EQ(SkipLine(directory), EBADF);
}

}  // namespace
