// Whole reads and writes on Windows handles, for the tests' files and pipes.
#pragma once

#include <string>

#include "win32.h"

// Everything up to the end of input.
inline std::string ReadAll(HANDLE handle) {
  std::string text;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(handle, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    text.append(buffer, got);
  }
  return text;
}

// All of text, or as much as the reader takes before it goes away.
inline void WriteAll(HANDLE handle, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD written = 0;
    if (!WriteFile(handle, text.data() + done, static_cast<DWORD>(text.size() - done), &written,
                   nullptr)) {
      return;  // the reader has gone
    }
    done += written;
  }
}
