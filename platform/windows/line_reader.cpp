#include "line_reader.h"

#include "line_end.h"

namespace {

// One read; a pipe whose writer has gone reads as the end of input.
bool ReadSome(HANDLE input, char* buffer, DWORD size, DWORD& got, DWORD& error) {
  got = 0;
  if (ReadFile(input, buffer, size, &got, nullptr)) {
    return true;
  }
  error = GetLastError();
  got = 0;
  return error == ERROR_BROKEN_PIPE;
}

// A disk file can be read ahead in blocks: what was read past the line is given back by moving
// the file pointer back, which the next reader of the same open file shares.
DWORD SkipLineSeekable(HANDLE input) {
  char block[4096];
  LineEnd line;
  for (;;) {
    DWORD got = 0, error = 0;
    if (!ReadSome(input, block, sizeof block, got, error)) {
      return error;
    }
    if (got == 0) {
      return 0;
    }
    for (DWORD i = 0; i < got; ++i) {
      const LineStep step = line.Next(block[i]);
      if (step != LineStep::Take) {
        const DWORD taken = step == LineStep::TakeLast ? i + 1 : i;
        LARGE_INTEGER back;
        back.QuadPart = static_cast<LONGLONG>(taken) - static_cast<LONGLONG>(got);
        if (!SetFilePointerEx(input, back, nullptr, FILE_CURRENT)) {
          return GetLastError();
        }
        return 0;
      }
    }
  }
}

// A pipe or a console cannot give anything back, so it is read one character at a time and
// never past the line end. The one character that is lost is the one that shows a line has
// ended without being part of it: the character after a lone CR, or a Ctrl-Z.
DWORD SkipLineStream(HANDLE input) {
  LineEnd line;
  for (;;) {
    char c;
    DWORD got = 0, error = 0;
    if (!ReadSome(input, &c, 1, got, error)) {
      return error;
    }
    if (got == 0 || line.Next(c) != LineStep::Take) {
      return 0;
    }
  }
}

}  // namespace

DWORD SkipLine(HANDLE input) {
  return GetFileType(input) == FILE_TYPE_DISK ? SkipLineSeekable(input) : SkipLineStream(input);
}
