// The line-reading rules as a table, shared by the line-reader tests of every platform.
#pragma once

#include <ostream>
#include <string>

namespace {

struct LineCase {
  const char* name;
  std::string input;
  std::string leftInFile;
  std::string leftInPipe;  // a pipe cannot give back the character that showed the line ended

  friend void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }
};

const std::string kLongText(4095, 'x');  // puts the line end across the file reader's block edge

const LineCase kCases[] = {
    {"LineFeed", "a\nb\n", "b\n", "b\n"},
    {"CarriageReturnLineFeed", "a\r\nb\n", "b\n", "b\n"},
    {"LoneCarriageReturn", "a\rb\n", "b\n", "\n"},
    {"CarriageReturnThenCarriageReturn", "a\r\r\n", "\r\n", "\n"},
    {"CarriageReturnAtEnd", "a\r", "", ""},
    {"EmptyLine", "\nnext\n", "next\n", "next\n"},
    {"EmptyInput", "", "", ""},
    {"NoLineEnd", "abc", "", ""},
    {"CtrlZEndsTheLineUntaken",
     "a\x1a"
     "b\n",
     "\x1a"
     "b\n",
     "b\n"},
    {"CtrlZFirst", "\x1a\n", "\x1a\n", "\n"},
    {"CtrlZAfterCarriageReturn", "a\r\x1a", "\x1a", ""},
    {"OnlyTheFirstOfSeveralLines", "one\ntwo\nthree\n", "two\nthree\n", "two\nthree\n"},
    {"CarriageReturnLineFeedAcrossABlockEdge", kLongText + "\r\nrest", "rest", "rest"},
    {"LoneCarriageReturnAtABlockEdge", kLongText + "\rrest", "rest", "est"},
    {"LongLineWithoutEnd", std::string(1 << 20, 'y'), "", ""},
};

}  // namespace
