// The console on Windows: the standard handles, through the Win32 API, with the program's own
// buffer.
#include "console.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fiber.h"  // <windows.h>, as the platform layer includes it
#include "line_reader.h"
#include "run_error.h"
#include "trace.h"

namespace {

// The error number of a write that the system refused or that transferred fewer bytes.
constexpr int kWriteFailed = 101;

char pending[4096];
std::size_t pendingSize = 0;
bool immediate = false;     // standard output is a character device: write each statement out
bool atLineStart = true;    // whether the last character put out ends a line
bool outputFailed = false;  // once a write has failed, pending output is lost

// One write of the whole of data; a refusal or a short transfer is a failure. A handle that was
// never given (closed standard output) makes WriteFile refuse as well.
bool WriteOut(const char* data, std::size_t size) {
  DWORD written = 0;
  const BOOL done =
      WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), data, static_cast<DWORD>(size), &written, nullptr);
  return done && written == size;
}

bool Flush() {
  const std::size_t size = pendingSize;
  pendingSize = 0;
  return size == 0 || WriteOut(pending, size);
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
  // A console is a character device (so is NUL, where writing each statement out costs nothing).
  immediate = GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR;
  std::atexit(FlushAtExit);
  return true;
}

const bool initialized = Initialize();

}  // namespace

// noinline: each operation reports its caller's address as the failed place.
[[gnu::noinline]] void Write(const char* text) {
  Statement(text, false, __builtin_return_address(0));
}

[[gnu::noinline]] void WriteLine(const char* text) {
  Statement(text, true, __builtin_return_address(0));
}

[[gnu::noinline]] void ReadLine() {
  const DWORD error = SkipLine(GetStdHandle(STD_INPUT_HANDLE));
  if (error != 0) {
    RunError(static_cast<int>(error), __builtin_return_address(0));
  }
}

void RunError(int code, const void* place) {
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
    WriteOut(report, size);  // one last attempt; its result changes nothing
  } else if (Put(report, size)) {
    Flush();
  }
  // ExitProcess, not exit: nothing registered to run at exit may run after a failure.
  ExitProcess(static_cast<UINT>(code));
}
