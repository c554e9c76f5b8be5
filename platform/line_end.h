// Where a line of input ends, decided one character at a time; the same on every platform.
#pragma once

enum class LineStep {
  Take,      // the character belongs to the line, and the line goes on
  TakeLast,  // the character belongs to the line and ends it
  Leave,     // the line has ended before this character, which stays unread
};

// A line ends after LF, after CR LF, or after a lone CR (whatever follows the CR is no longer
// part of the line). A Ctrl-Z ends the line without being taken.
class LineEnd {
 public:
  LineStep Next(char c) {
    if (afterCarriageReturn_) {
      return c == '\n' ? LineStep::TakeLast : LineStep::Leave;
    }
    if (c == kCtrlZ) {
      return LineStep::Leave;
    }
    if (c == '\n') {
      return LineStep::TakeLast;
    }
    afterCarriageReturn_ = c == '\r';
    return LineStep::Take;
  }

 private:
  static constexpr char kCtrlZ = 26;
  bool afterCarriageReturn_ = false;
};
