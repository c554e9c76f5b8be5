// System calls on the standard descriptors, which the parent may have left non-blocking.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <cerrno>

// fstat, with its empty path in the program's own read-only data: the C library's fstat passes
// the kernel an empty path of the library's (fstatat with AT_EMPTY_PATH), and the kernel's read
// of it makes resident a page of the library that nothing else of the program reads, and the
// 64 KiB around it that the kernel maps at each fault (a sixteenth more memory than the whole
// process needs otherwise).
inline int StatusOf(int fd, struct stat& status) { return fstatat(fd, "", &status, AT_EMPTY_PATH); }

// Runs call until it succeeds or fails for good. A call that a signal interrupted is made again;
// so is one that found a non-blocking descriptor not ready (EAGAIN), once poll says that fd is
// ready for events. Such a descriptor is waited for, not made blocking: the open file is the
// parent's too. Returns what call returned, or -1 with errno set.
template <typename Call>
auto Retry(int fd, short events, Call call) -> decltype(call()) {
  for (;;) {
    const auto result = call();
    if (result >= 0) {
      return result;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd ready{fd, events, 0};
      // Wakes on the descriptor's errors and hang-ups too: the next call reports them.
      if (poll(&ready, 1, -1) < 0 && errno != EINTR) {
        return result;
      }
    } else if (errno != EINTR) {
      return result;
    }
  }
}
