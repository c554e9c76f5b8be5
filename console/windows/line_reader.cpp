// Reading one line from a Windows handle without taking what follows it: in blocks wherever the
// system lets a reader look ahead or give back, one character at a time where it does not.
#include "line_reader.h"

#include "line_end.h"

namespace {

// Static, like the error report: reading a line needs little stack.
char block[kLineBlockSize];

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
  LineEnd line;
  for (;;) {
    DWORD got = 0, error = 0;
    if (!ReadSome(input, block, sizeof block, got, error)) {
      return error;
    }
    if (got == 0) {
      return 0;
    }
    const LONGLONG length = line.LengthIn(block, got);
    if (length >= 0) {
      LARGE_INTEGER back;
      back.QuadPart = length - static_cast<LONGLONG>(got);
      return SetFilePointerEx(input, back, nullptr, FILE_CURRENT) ? 0 : GetLastError();
    }
  }
}

// Where nothing can be looked ahead at or given back, the input is read one character at a time,
// never past the line end, with line's rules. The one character that is lost is the one that
// shows a line has ended without being part of it: the character after a lone CR, or a Ctrl-Z.
DWORD SkipLineByCharacter(HANDLE input, LineEnd& line) {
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

// PeekNamedPipe shows what a pipe holds without taking it, so the line end is looked for in
// blocks and then exactly the line is read. While the pipe is empty, a read of no bytes waits
// for more to arrive, and takes nothing. A pipe that refuses to be looked into (wine's handles
// for a POSIX pipe or socket) is read on a character at a time, from where the look-ahead left
// the line.
DWORD SkipLinePipe(HANDLE input) {
  LineEnd line;
  for (;;) {
    DWORD seen = 0;
    if (!PeekNamedPipe(input, block, sizeof block, &seen, nullptr, nullptr)) {
      const DWORD error = GetLastError();
      return error == ERROR_BROKEN_PIPE ? 0 : SkipLineByCharacter(input, line);
    }
    DWORD got = 0, error = 0;
    if (seen == 0) {
      if (!ReadSome(input, block, 0, got, error)) {
        return error;
      }
      continue;
    }
    const LONGLONG length = line.LengthIn(block, seen);
    for (DWORD left = length >= 0 ? static_cast<DWORD>(length) : seen; left > 0; left -= got) {
      if (!ReadSome(input, block, left, got, error)) {
        return error;
      }
      if (got == 0) {
        return 0;
      }
    }
    if (length >= 0) {
      return 0;
    }
  }
}

// A console is read with its line input off, a character at a time, where a CR ends the line at
// once, as on a terminal: with line input on, the console ends a line only at the CR of Enter,
// and under wine a terminal that is still in canonical mode hands it an LF instead, so the line
// would never end. The console's mode is the parent's too, and is put back after the line. Where
// it cannot be changed, a console in line input hands out whole lines ending in CR LF, and the
// LF after a CR is waited for.
DWORD SkipLineFromDevice(HANDLE input) {
  DWORD mode = 0;
  if (!GetConsoleMode(input, &mode)) {
    LineEnd line;
    return SkipLineByCharacter(input, line);
  }
  const DWORD characters = mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT);
  const bool changed = characters != mode && SetConsoleMode(input, characters);
  const bool lineInput = (mode & ENABLE_LINE_INPUT) != 0 && !changed;
  LineEnd line(lineInput ? LineEnd::Stream : LineEnd::Terminal);
  const DWORD error = SkipLineByCharacter(input, line);
  if (changed) {
    SetConsoleMode(input, mode);
  }
  return error;
}

}  // namespace

DWORD SkipLine(HANDLE input) {
  switch (GetFileType(input)) {
    case FILE_TYPE_DISK:
      return SkipLineSeekable(input);
    case FILE_TYPE_PIPE:
      return SkipLinePipe(input);
    default:
      return SkipLineFromDevice(input);
  }
}
