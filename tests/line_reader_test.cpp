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

namespace {

std::string ReadAll(int fd) {
  std::string rest;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) rest.append(buffer, got);
  return rest;
}

}  // namespace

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

std::string LeftInPipe(const std::string& input) {
  int ends[2];
  EXPECT_EQ(pipe(ends), 0);
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < input.size()) {
      const ssize_t n = write(ends[1], input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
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
  EXPECT_EQ(SkipLine(directory), EISDIR);
  close(directory);
  EXPECT_EQ(SkipLine(directory), EBADF);
}

}  // namespace
