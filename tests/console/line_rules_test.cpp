// The line-reading rules as one table, run on each system's own kinds of input: a file, and a pipe
// (and on POSIX a socket), which can be looked ahead into without taking anything. Each leaves the
// same for the next reader.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "line_end.h"
#include "line_sources.h"

namespace {

struct LineCase {
  const char* name;
  std::string input;
  std::string left;

  friend void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }
};

const std::string kLongText(4095, 'x');  // puts the line end across a page, a pipe's buffer
const std::string kBlockText(kLineBlockSize - 1, 'x');  // and across the readers' blocks' edge

const LineCase kCases[] = {
    {"LineFeed", "a\nb\n", "b\n"},
    {"CarriageReturnLineFeed", "a\r\nb\n", "b\n"},
    {"LoneCarriageReturn", "a\rb\n", "b\n"},
    {"LoneCarriageReturnThenText", "a\rXrest", "Xrest"},
    {"CarriageReturnThenCarriageReturn", "a\r\r\n", "\r\n"},
    {"CarriageReturnAtEnd", "a\r", ""},
    {"EmptyLine", "\nnext\n", "next\n"},
    {"EmptyInput", "", ""},
    {"NoLineEnd", "abc", ""},
    {"CtrlZEndsTheLineUntaken",
     "a\x1a"
     "b\n",
     "\x1a"
     "b\n"},
    {"CtrlZFirst", "\x1a\n", "\x1a\n"},
    {"CtrlZAfterCarriageReturn", "a\r\x1a", "\x1a"},
    {"CarriageReturnThenCtrlZ", "\r\x1arest", "\x1arest"},
    {"OnlyTheFirstOfSeveralLines", "one\ntwo\nthree\n", "two\nthree\n"},
    {"CarriageReturnLineFeedAcrossAPage", kLongText + "\r\nrest", "rest"},
    {"LoneCarriageReturnAtAPageEdge", kLongText + "\rrest", "rest"},
    {"LoneCarriageReturnAtTheReadersBlockEdge", kBlockText + "\rrest", "rest"},
    {"LongLineWithoutEnd", std::string(1 << 20, 'y'), ""},
    {"LongLineThenMore", std::string(1 << 20, 'y') + "\nrest", "rest"},
};

class LineReading : public testing::TestWithParam<LineCase> {};

TEST_P(LineReading, LeavesTheRestForTheNextReader) {
  const LineCase& c = GetParam();
  for (const LineSource& source : kLineSources) {
    EXPECT_EQ(source.leftAfterOneLine(c.input), c.left) << "from a " << source.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Rules, LineReading, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<LineCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
