// The console: the program's own output buffer, the I/O checks after every operation, and the
// run-time error report. The system's side of it is behind system_console.h.
#include "console.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "run_error.h"
#include "system_console.h"

namespace {

// The error number of a write that the system refused or that transferred fewer bytes.
constexpr int kWriteFailed = 101;

char pending[4096];
std::size_t pendingSize = 0;
bool immediate = false;     // standard output is a character device: write each statement out
bool atLineStart = true;    // whether the last character put out ends a line
bool outputFailed = false;  // once a write has failed, pending output is lost

bool Flush() {
  const std::size_t size = pendingSize;
  pendingSize = 0;
  return size == 0 || WriteOutput(pending, size);
}

bool Put(const char* data, std::size_t size) {
  if (size > 0) {
    atLineStart = data[size - 1] == '\n';
  }
  while (size > 0) {
    if (pendingSize == sizeof pending && !Flush()) {
      return false;
    }
    const std::size_t part = std::min(size, sizeof pending - pendingSize);
    std::memcpy(pending + pendingSize, data, part);
    pendingSize += part;
    data += part;
    size -= part;
  }
  return true;
}

[[noreturn]] void WriteFailed(const void* place) {
  outputFailed = true;
  pendingSize = 0;
  RunError(kWriteFailed, place);
}

void Statement(const char* text, bool lineEnd, const void* place) {
  if (!Put(text, std::strlen(text))) {
    WriteFailed(place);
  }
  if (lineEnd && !Put("\r\n", 2)) {
    WriteFailed(place);
  }
  if (immediate && !Flush()) {
    WriteFailed(place);
  }
}

// Output that is still collected when the process ends is written out then; a failure there is
// reported like any other, so that lost output never ends with exit status 0.
void FlushAtExit() {
  if (!Flush()) {
    WriteFailed(__builtin_return_address(0));
  }
}

bool Initialize() {
  PrepareConsole();
  immediate = OutputIsCharacterDevice();
  std::atexit(FlushAtExit);
  return true;
}

const bool initialized = Initialize();

// "$" and hexadecimal digits, zero-padded to the width of a pointer; returns the length.
std::size_t FormatAddress(const void* address, char* out) {
  constexpr int kDigits = 2 * sizeof(void*);
  const auto value = reinterpret_cast<std::uintptr_t>(address);
  out[0] = '$';
  for (int i = 0; i < kDigits; ++i) {
    out[kDigits - i] = "0123456789ABCDEF"[(value >> (4 * i)) & 0xF];
  }
  return kDigits + 1;
}

// One line per frame, from the frame that returns to place out through its callers:
// "  $<address>  <function>+0x<offset>", the name where the binary has one. Returns the number
// of characters written, at most room.
std::size_t FormatTrace(const void* place, char* out, std::size_t room) {
  void* frames[62];  // as many as every system's stack walker takes
  const int count = CaptureCallers(frames, 62);
  // Frames up to place belong to the error report itself, not to the failure.
  int first = 0;
  for (int i = 0; i < count; ++i) {
    if (frames[i] == place) {
      first = i;
      break;
    }
  }
  std::size_t used = 0;
  // A frame-pointer walk can end on a null frame: it is no place in the program.
  for (int i = first; i < count && frames[i] != nullptr; ++i) {
    char line[512];
    std::size_t length = 2;
    line[0] = line[1] = ' ';
    length += FormatAddress(frames[i], line + length);
    // Leaves room for the line end; a name too long for the line is cut short.
    NameFunction(frames[i], line + length, sizeof line - length - 2);
    length += std::strlen(line + length);
    line[length++] = '\r';
    line[length++] = '\n';
    if (length > room - used) {
      break;
    }
    std::copy(line, line + length, out + used);
    used += length;
  }
  return used;
}

}  // namespace

// noinline: each operation reports its caller's address as the failed place.
[[gnu::noinline]] void Write(const char* text) {
  Statement(text, false, __builtin_return_address(0));
}

[[gnu::noinline]] void WriteLine(const char* text) {
  Statement(text, true, __builtin_return_address(0));
}

[[gnu::noinline]] void ReadLine() {
  const int error = SkipInputLine();
  if (error != 0) {
    RunError(error, __builtin_return_address(0));
  }
}

void RunError(int code, const void* place) {
  place = CodeAddress(place);
  char report[8192];
  std::size_t size = 0;
  // The report is a line of its own even when it follows the prompt.
  if (!atLineStart) {
    report[size++] = '\r';
    report[size++] = '\n';
  }
  size += static_cast<std::size_t>(std::snprintf(report + size, 64, "Runtime error %d at ", code));
  size += FormatAddress(place, report + size);
  report[size++] = '\r';
  report[size++] = '\n';
  size += FormatTrace(place, report + size, sizeof report - size - 2);
  report[size++] = '\r';
  report[size++] = '\n';
  if (outputFailed) {
    WriteOutput(report, size);  // one last attempt; its result changes nothing
  } else if (Put(report, size)) {
    Flush();
  }
  EndProcess(code);
}
