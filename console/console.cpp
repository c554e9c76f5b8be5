// The console: the program's own output buffer and the I/O checks after every operation. The
// system's side of it is behind system_console.h; the run-time error report is run_error.cpp.
#include "console.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "report_output.h"
#include "run_error.h"
#include "system_console.h"

namespace {

// The error number of a write that the system refused or that transferred fewer bytes.
constexpr int kWriteFailed = 101;

char pending[4096];
std::size_t pendingSize = 0;
bool immediate = false;          // standard output is a character device: write each statement out
bool atLineStart = true;         // whether the last character put out ends a line
bool writtenAtLineStart = true;  // the same for what has reached the output: nothing yet, or a line
bool outputFailed = false;       // once a write has failed, pending output is lost

bool Flush() {
  const std::size_t size = pendingSize;
  pendingSize = 0;
  if (size == 0) {
    return true;
  }
  const std::size_t written = WriteOutput(pending, size);
  if (written > 0) {
    writtenAtLineStart = pending[written - 1] == '\n';
  }
  return written == size;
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
  atLineStart = writtenAtLineStart;  // what follows comes after what did reach the output
  RunError(kWriteFailed, place);
}

void Statement(const char* text, bool lineEnd, const void* place) {
  if (!Put(text, std::strlen(text))) {
    WriteFailed(place);
  }
  if (lineEnd && !Put(VLAKNA_LINE_END, sizeof VLAKNA_LINE_END - 1)) {
    WriteFailed(place);
  }
  if (immediate && !Flush()) {
    WriteFailed(place);
  }
}

// noinline: the report names the call to it in FlushOutputAtExit as the failed place.
[[gnu::noinline]] void FlushOrFail() {
  if (!Flush()) {
    WriteFailed(__builtin_return_address(0));
  }
}

}  // namespace

// Output that is still collected when the process ends is written out then; a failure there is
// reported like any other, so that lost output never ends with exit status 0. Not in the
// anonymous namespace: the trace names it, by the program's exported names.
void FlushOutputAtExit() {
  FlushOrFail();
  // Keeps the call above from becoming a jump, which would leave this function out of the trace.
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

namespace {

bool Initialize() {
  PrepareConsole([] { Flush(); });  // when interrupted: a failure changes nothing then
  immediate = OutputIsCharacterDevice();
  std::atexit(FlushOutputAtExit);
  return true;
}

// Runs before main, while the program's static variables are set up: the console is ready before
// the first message.
const bool initialized = Initialize();

}  // namespace

// noinline: each operation reports its caller's address as the failed place.
[[gnu::noinline]] void Write(const char* text) {
  Statement(text, false, __builtin_return_address(0));
}

[[gnu::noinline]] void WriteLine(const char* text) {
  Statement(text, true, __builtin_return_address(0));
}

// Output collected for a file or a pipe goes out before the program waits on a terminal: the
// prompt is then there to be seen before the key it asks for, wherever the output goes. Other
// input does not wait on anyone, and the output keeps waiting for the end.
[[gnu::noinline]] void ReadLine() {
  if (!immediate && InputIsTerminal() && !Flush()) {
    WriteFailed(__builtin_return_address(0));
  }
  const int error = SkipInputLine();
  if (error != 0) {
    RunError(error, __builtin_return_address(0));
  }
}

bool OutputAtLineStart() { return atLineStart; }

void PutReport(const char* data, std::size_t size) {
  if (outputFailed) {
    WriteOutput(data, size);  // one last attempt; its result changes nothing
  } else if (Put(data, size)) {
    Flush();
  }
}
