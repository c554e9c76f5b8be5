/*
 * Renders the current call stack as text: backtrace collects the return addresses, frames before
 * the failed place are dropped, and the rest become lines of address and, where dladdr finds one,
 * symbol name.
 */
#include "trace.h"

#include <dlfcn.h>
#include <execinfo.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

std::size_t FormatAddress(const void* address, char* out) {
  constexpr int kDigits = 2 * sizeof(void*);
  const auto value = reinterpret_cast<std::uintptr_t>(address);
  out[0] = '$';
  for (int i = 0; i < kDigits; ++i) {
    // Fills from the right: the lowest four bits go to out[kDigits], the highest to out[1].
    out[kDigits - i] = "0123456789ABCDEF"[(value >> (4 * i)) & 0xF];
  }
  return kDigits + 1;
}

std::size_t FormatTrace(const void* place, char* out, std::size_t room) {
  void* frames[64];
  const int count = backtrace(frames, 64);
  // Frames up to place belong to the error report itself, not to the failure.
  int first = 0;
  // Without a match first stays 0 and the trace starts at the innermost frame.
  for (int i = 0; i < count; ++i) {
    if (frames[i] == place) {
      first = i;
      break;
    }
  }
  std::size_t used = 0;
  for (int i = first; i < count; ++i) {
    char line[512];
    std::size_t length = 2;
    line[0] = line[1] = ' ';
    length += FormatAddress(frames[i], line + length);
    Dl_info symbol;
    if (dladdr(frames[i], &symbol) != 0 && symbol.dli_sname != nullptr) {
      const auto offset = reinterpret_cast<std::uintptr_t>(frames[i]) -
                          reinterpret_cast<std::uintptr_t>(symbol.dli_saddr);
      // Leaves room for the line end; a name too long for the line is cut short.
      const std::size_t space = sizeof line - length - 2;
      const int n = std::snprintf(line + length, space, "  %s+0x%jx", symbol.dli_sname,
                                  static_cast<std::uintmax_t>(offset));
      if (n > 0) {
        // snprintf returns the uncut length, hence the cap: with 8-byte pointers space is 491, so
        // at most 490 characters count.
        length += std::min(static_cast<std::size_t>(n), space - 1);
      }
    }
    line[length++] = '\r';
    line[length++] = '\n';
    // used never exceeds room, so the subtraction cannot wrap; a line that does not fit is dropped
    // whole.
    if (length > room - used) {
      break;
    }
    for (std::size_t k = 0; k < length; ++k) {
      out[used++] = line[k];
    }
  }
  return used;
}
