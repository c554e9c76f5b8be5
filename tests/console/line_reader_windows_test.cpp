// Reading a line from Windows handles: the inputs of the shared table, and a refused read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "line_reader.h"
#include "line_sources.h"
#include "streams_windows.h"

namespace {

// The name comes from GetTempFileNameA, which already creates the file, so CREATE_ALWAYS reopens
// it empty. The caller owns the handle, and closing it deletes the file.
HANDLE TemporaryFile(DWORD access) {
  char directory[MAX_PATH], name[MAX_PATH];
  GetTempPathA(MAX_PATH, directory);
  GetTempFileNameA(directory, "vlk", 0, name);
  return CreateFileA(name, access, 0, nullptr, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

std::string LeftInFile(const std::string& input) {
  const HANDLE file = TemporaryFile(GENERIC_READ | GENERIC_WRITE);
  EXPECT_NE(file, INVALID_HANDLE_VALUE);
  WriteAll(file, input);
  // Writing left the file pointer at the end; without this rewind SkipLine would find no input.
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

// Runs on its own thread because a write larger than the pipe's buffer, such as the table's 1 MiB
// lines, blocks until the reader drains it.
DWORD WINAPI FeedPipe(LPVOID parameter) {
  const Feed* feed = static_cast<const Feed*>(parameter);
  WriteAll(feed->pipe, *feed->text);
  CloseHandle(feed->pipe);
  return 0;
}

// The reader sees ERROR_BROKEN_PIPE once the writer has closed the pipe: the end of input, no
// failure.
std::string LeftInPipe(const std::string& input) {
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  EXPECT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
  Feed feed{writeEnd, &input};
  const HANDLE writer = CreateThread(nullptr, 0, FeedPipe, &feed, 0, nullptr);
  EXPECT_EQ(SkipLine(readEnd), 0u);
  std::string rest = ReadAll(readEnd);
  // The thread reads feed and input through pointers, so both must outlive it.
  WaitForSingleObject(writer, INFINITE);
  CloseHandle(writer);
  CloseHandle(readEnd);
  return rest;
}

}  // namespace

// Outside the unnamed namespace, so that the table test links to it through the header's extern
// declaration.
const std::vector<LineSource> kLineSources = {
    {"file", LeftInFile},
    {"pipe", LeftInPipe},
};

namespace {

TEST(LineReadingFailure, RefusedReadReportsGetLastError) {
  const HANDLE writeOnly = TemporaryFile(GENERIC_WRITE);
  ASSERT_NE(writeOnly, INVALID_HANDLE_VALUE);
  // The handle lacks GENERIC_READ, so reading fails although the file exists.
  EXPECT_EQ(SkipLine(writeOnly), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(writeOnly);
  EXPECT_EQ(SkipLine(nullptr), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
