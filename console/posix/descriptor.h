// System calls on the standard descriptors, which the parent may have left non-blocking.
#pragma once

#include <poll.h>

#include <cerrno>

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
