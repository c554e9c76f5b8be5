// Where a line of input ends, decided one character at a time; the same on every platform.
#pragma once

#include <cstddef>

// How much input the readers look at at once, at most: a line longer than this is looked at in
// several blocks.
inline constexpr std::size_t kLineBlockSize = 16384;

enum class LineStep {
  Take,      // the character belongs to the line, and the line goes on
  TakeLast,  // the character belongs to the line and ends it
  Leave,     // the line has ended before this character, which stays unread
};

// A line ends after LF, after CR LF, or after a lone CR (whatever follows the CR is no longer
// part of the line). A Ctrl-Z ends the line without being taken.
//
// From a terminal, a CR ends the line at once. A terminal in raw mode sends a lone CR for Enter,
// and nothing may come after it until the next key: waiting for the character after the CR
// would wait for that key.
class LineEnd {
 public:
  enum Source { Stream, Terminal };

  explicit LineEnd(Source source = Stream) : terminal_(source == Terminal) {}

  LineStep Next(char c) {
    if (afterCarriageReturn_) {
      return c == '\n' ? LineStep::TakeLast : LineStep::Leave;
    }
    if (c == kCtrlZ) {
      return LineStep::Leave;
    }
    if (c == '\n' || (c == '\r' && terminal_)) {
      return LineStep::TakeLast;
    }
    afterCarriageReturn_ = c == '\r';
    return LineStep::Take;
  }

  // Where the line ends in data, the next size characters of the input: how many of them belong
  // to the line, or -1 when all of them do and the line goes on.
  std::ptrdiff_t LengthIn(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      const LineStep step = Next(data[i]);
      if (step != LineStep::Take) {
        return static_cast<std::ptrdiff_t>(step == LineStep::TakeLast ? i + 1 : i);
      }
    }
    return -1;
  }

 private:
  static constexpr char kCtrlZ = 26;
  bool terminal_;
  bool afterCarriageReturn_ = false;
};
