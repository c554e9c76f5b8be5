// Where the line ends, and what is left for the next reader, from a disk file and from a pipe,
// on Windows handles.
#include <gtest/gtest.h>

#include <string>

#include "line_cases.h"
#include "line_reader.h"

namespace {

std::string ReadAll(HANDLE handle) {
  std::string rest;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(handle, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    rest.append(buffer, got);
  }
  return rest;
}

void WriteAll(HANDLE handle, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD written = 0;
    if (!WriteFile(handle, text.data() + done, static_cast<DWORD>(text.size() - done), &written,
                   nullptr)) {
      return;
    }
    done += written;
  }
}

HANDLE TemporaryFile(DWORD access) {
  char directory[MAX_PATH], name[MAX_PATH];
  GetTempPathA(MAX_PATH, directory);
  GetTempFileNameA(directory, "vlk", 0, name);
  return CreateFileA(name, access, 0, nullptr, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

// Skips a line of input held in a disk file; returns what the next reader gets.
std::string LeftInFile(const std::string& input) {
  const HANDLE file = TemporaryFile(GENERIC_READ | GENERIC_WRITE);
  EXPECT_NE(file, INVALID_HANDLE_VALUE);
  WriteAll(file, input);
  SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  EXPECT_EQ(SkipLine(file), 0u);
  std::string rest = ReadAll(file);
  CloseHandle(file);
  return rest;
}

struct Feed {
  HANDLE pipe;
  const std::string* text;
};

DWORD WINAPI FeedPipe(LPVOID parameter) {
  const Feed* feed = static_cast<const Feed*>(parameter);
  WriteAll(feed->pipe, *feed->text);
  CloseHandle(feed->pipe);
  return 0;
}

// The same through a pipe, whose writer closes it once everything is written: the reader then
// sees ERROR_BROKEN_PIPE, which is the end of input and no failure.
std::string LeftInPipe(const std::string& input) {
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  EXPECT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
  Feed feed{writeEnd, &input};
  const HANDLE writer = CreateThread(nullptr, 0, FeedPipe, &feed, 0, nullptr);
  EXPECT_EQ(SkipLine(readEnd), 0u);
  std::string rest = ReadAll(readEnd);
  WaitForSingleObject(writer, INFINITE);
  CloseHandle(writer);
  CloseHandle(readEnd);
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

TEST(LineReadingFailure, RefusedReadReportsGetLastError) {
  const HANDLE writeOnly = TemporaryFile(GENERIC_WRITE);
  ASSERT_NE(writeOnly, INVALID_HANDLE_VALUE);
  EXPECT_EQ(SkipLine(writeOnly), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(writeOnly);
  EXPECT_EQ(SkipLine(nullptr), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
