// The line-reading rules as one table, run on each system's own kinds of input: a file, which can
// give back what was read past the line, and a pipe, which cannot.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "line_sources.h"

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

class LineReading : public testing::TestWithParam<LineCase> {};

TEST_P(LineReading, LeavesTheRestForTheNextReader) {
  const LineCase& c = GetParam();
  EXPECT_EQ(LeftInFile(c.input), c.leftInFile) << "from a file";
  EXPECT_EQ(LeftInPipe(c.input), c.leftInPipe) << "from a pipe";
}

INSTANTIATE_TEST_SUITE_P(Rules, LineReading, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<LineCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
