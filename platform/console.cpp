// The console: the program's own output buffer, the I/O checks after every operation, and the
// run-time error report. The system's side of it is behind system_console.h.
#include "console.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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
  if (lineEnd && !Put("\r\n", 2)) {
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
  PrepareConsole();
  immediate = OutputIsCharacterDevice();
  std::atexit(FlushOutputAtExit);
  return true;
}

// Runs before main, while the program's static variables are set up: the console is ready before
// the first message.
const bool initialized = Initialize();

// The report and the trace are built in static storage, so that a failure needs no more stack
// than the operation that failed: it can be reported wherever that operation could run.
char report[8192];
void* frames[kTraceFrames];

// Appends text to the report, cut short where it would not leave room for the final line end.
std::size_t Append(std::size_t size, const char* text, std::size_t length) {
  const std::size_t room = sizeof report - 2 - size;
  length = std::min(length, room);
  std::memcpy(report + size, text, length);
  return size + length;
}

std::size_t Append(std::size_t size, const char* text) {
  return Append(size, text, std::strlen(text));
}

// Hexadecimal digits, zero-padded to digits, or only as many as the value needs when digits is 0.
std::size_t AppendHex(std::size_t size, std::uintptr_t value, int digits) {
  char text[2 * sizeof value];
  int length = 0;
  do {
    text[sizeof text - 1 - length++] = "0123456789ABCDEF"[value & 0xF];
    value >>= 4;
  } while (value != 0 || length < digits);
  return Append(size, text + sizeof text - length, static_cast<std::size_t>(length));
}

// "$" and the address in hexadecimal digits, zero-padded to the width of a pointer.
std::size_t AppendAddress(std::size_t size, const void* address) {
  size = Append(size, "$");
  return AppendHex(size, reinterpret_cast<std::uintptr_t>(address), 2 * sizeof(void*));
}

std::size_t AppendDecimal(std::size_t size, int value) {
  char text[16];
  int length = 0;
  // Counted as unsigned, so that even the most negative value has a magnitude.
  unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  do {
    text[sizeof text - 1 - length++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) {
    text[sizeof text - 1 - length++] = '-';
  }
  return Append(size, text + sizeof text - length, static_cast<std::size_t>(length));
}

// "  $<address>  <function>+0x<offset>", or only the address where the binary names no function.
// address is a return address: the call it returns from lies before it, and when that call is a
// function's last instruction, address is already the start of the next function. So the
// function is looked up by the address before it; the offset is that of address itself.
std::size_t AppendTraceLine(std::size_t size, const void* address) {
  size = Append(size, "  ");
  size = AppendAddress(size, address);
  const char* name = nullptr;
  std::uintptr_t offset = 0;
  if (NameFunction(static_cast<const char*>(address) - 1, name, offset)) {
    size = Append(size, "  ");
    size = Append(size, name);
    size = Append(size, "+0x");
    size = AppendHex(size, offset + 1, 0);
  }
  return Append(size, "\r\n");
}

// The failed place, then its callers as far as the stack walker finds them. The walker's first
// frames belong to the error report itself, up to place.
std::size_t AppendTrace(std::size_t size, const void* place) {
  size = AppendTraceLine(size, place);
  const int count = CaptureCallers(frames, kTraceFrames);
  int first = count;
  for (int i = 0; i < count; ++i) {
    if (frames[i] == place) {
      first = i + 1;
      break;
    }
  }
  // A frame-pointer walk can end on a null frame: it is no place in the program.
  for (int i = first; i < count && frames[i] != nullptr; ++i) {
    const std::size_t line = AppendTraceLine(size, frames[i]);
    if (report[line - 1] != '\n') {
      break;  // the report is full: no line is cut short
    }
    size = line;
  }
  return size;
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
  std::size_t size = 0;
  // The report is a line of its own even when it follows the prompt.
  if (!atLineStart) {
    size = Append(size, "\r\n");
  }
  size = Append(size, "Runtime error ");
  size = AppendDecimal(size, code);
  size = Append(size, " at ");
  size = AppendAddress(size, place);
  size = Append(size, "\r\n");
  size = AppendTrace(size, place);
  // Append always leaves room for this last line end.
  report[size++] = '\r';
  report[size++] = '\n';
  if (outputFailed) {
    WriteOutput(report, size);  // one last attempt; its result changes nothing
  } else if (Put(report, size)) {
    Flush();
  }
  EndProcess(code);
}
