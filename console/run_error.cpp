// The run-time error report: the line that names the error and the failed place, then a trace of
// that place and its callers, put out after whatever the console has written.
#include "run_error.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "crlf.h"
#include "report_output.h"
#include "system_console.h"

namespace {

// The report and the trace are built in static storage, so that a failure needs no more stack
// than the operation that failed: it can be reported wherever that operation could run.
char report[8192];
void* frames[kTraceFrames];

constexpr std::size_t kLineEndLength = sizeof VLAKNA_LINE_END - 1;

// Appends text to the report, cut short where it would not leave room for the final line end.
std::size_t Append(std::size_t size, const char* text, std::size_t length) {
  const std::size_t room = sizeof report - kLineEndLength - size;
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
  return Append(size, VLAKNA_LINE_END, kLineEndLength);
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
    if (line - size < kLineEndLength ||
        std::memcmp(report + line - kLineEndLength, VLAKNA_LINE_END, kLineEndLength) != 0) {
      break;  // the report is full: no line is cut short
    }
    size = line;
  }
  return size;
}

}  // namespace

void RunError(int code, const void* place) {
  place = CodeAddress(place);
  std::size_t size = 0;
  // The report is a line of its own even when it follows the prompt.
  if (!OutputAtLineStart()) {
    size = Append(size, VLAKNA_LINE_END, kLineEndLength);
  }
  size = Append(size, "Runtime error ");
  size = AppendDecimal(size, code);
  size = Append(size, " at ");
  size = AppendAddress(size, place);
  size = Append(size, VLAKNA_LINE_END, kLineEndLength);
  size = AppendTrace(size, place);
  // Append always leaves room for this last line end.
  std::memcpy(report + size, VLAKNA_LINE_END, kLineEndLength);
  size += kLineEndLength;
  PutReport(report, size);
  EndProcess(code);
}
