// Where the line ends, and what is left for the next reader, from a file and from a pipe.
#include "line_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>

#include "line_cases.h"

namespace {

std::string ReadAll(int fd) {
  std::string rest;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) rest.append(buffer, got);
  return rest;
}

// Skips a line of input held in a regular file; returns what the next reader gets.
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

// The same through a pipe, whose writer closes it once everything is written.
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

class LineReading : public testing::TestWithParam<LineCase> {};

TEST_P(LineReading, LeavesTheRestForTheNextReader) {
  const LineCase& c = GetParam();
  EXPECT_EQ(LeftInFile(c.input), c.leftInFile) << "from a file";
  EXPECT_EQ(LeftInPipe(c.input), c.leftInPipe) << "from a pipe";
}

INSTANTIATE_TEST_SUITE_P(Rules, LineReading, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<LineCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(LineReadingFailure, RefusedReadReportsErrno) {
  const int directory = open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(directory, 0);
  EXPECT_EQ(SkipLine(directory), EISDIR);
  close(directory);
  EXPECT_EQ(SkipLine(directory), EBADF);
}

}  // namespace
