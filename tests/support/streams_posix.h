// Whole reads and writes on file descriptors, for the tests' files and pipes.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string>

// Everything up to the end of input.
inline std::string ReadAll(int fd) {
  std::string text;
  char buffer[65536];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
    if (got > 0) text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// All of text, or as much as the reader takes before it goes away.
inline void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;  // the reader has gone
    done += static_cast<std::size_t>(n);
  }
}
