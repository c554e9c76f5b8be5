// The whole program, run as a user runs it: from files, pipes and a terminal, and with each of
// the failures its surroundings can cause.
#include <gtest/gtest.h>

#include <cerrno>
#include <regex>
#include <string>

#include "run_program.h"
#include "target.h"

namespace {

// "Runtime error <n> at $<address>", trace lines naming addresses, the first of them that same
// address, then an empty line.
bool IsReport(const std::string& text, int code) {
  const std::string address = "\\$[0-9A-F]{" + std::to_string(2 * sizeof(void*)) + "}";
  const std::regex report("Runtime error " + std::to_string(code) + " at (" + address +
                          ")\r\n  \\1[^\r\n]*\r\n(  " + address + "[^\r\n]*\r\n)*\r\n");
  return std::regex_match(text, report);
}

TEST(Program, WritesExactlyItsThreeMessagesToAFile) {
  const ProgramRun run = RunProgram({}, ProgramOutput::File);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, kExpectedOutput);
  EXPECT_EQ(run.output.size(), 157u);
}

TEST(Program, WritesTheSameToAPipe) {
  const ProgramRun run = RunProgram({}, ProgramOutput::Pipe);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, kExpectedOutput);
}

struct InputCase {
  const char* name;
  ProgramInput input;
  std::string unread;

  friend void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }
};

const InputCase kInputCases[] = {
    {"EmptyFile", {ProgramInput::File, ""}, ""},
    {"ClosedEmptyPipe", {ProgramInput::Pipe, ""}, ""},
    {"TextBeforeEnterFromAFile", {ProgramInput::File, "ignored text\n"}, ""},
    {"TextBeforeEnterFromAPipe", {ProgramInput::Pipe, "ignored text\r\n"}, ""},
    {"SeveralLinesInAFile", {ProgramInput::File, "a\nb\n"}, "b\n"},
    {"SeveralLinesInAPipe", {ProgramInput::Pipe, "a\nb\n"}, "b\n"},
    {"WindowsLinesInAFile", {ProgramInput::File, "a\r\nb\r\n"}, "b\r\n"},
    {"NoLineEndInAPipe", {ProgramInput::Pipe, "a"}, ""},
};

class ProgramInputs : public testing::TestWithParam<InputCase> {};

TEST_P(ProgramInputs, TakesOneLineAndLeavesTheRest) {
  const InputCase& c = GetParam();
  const ProgramRun run = RunProgram(c.input, ProgramOutput::File);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, kExpectedOutput);
  EXPECT_EQ(run.unread, c.unread);
}

INSTANTIATE_TEST_SUITE_P(Inputs, ProgramInputs, testing::ValuesIn(kInputCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Program, ShowsThePromptOnATerminalBeforeEnterIsPressed) {
  if (!kTerminal) {
    GTEST_SKIP() << "no pseudo-terminal to run the program on here";
  }
  int exitCode = -1;
  const std::string shown = RunOnTerminal(exitCode);
  EXPECT_NE(shown.find("Hlavni program: Stiskni ENTER pro ukonceni ..."), std::string::npos)
      << "shown: " << shown;
  EXPECT_EQ(exitCode, 0);
}

// A line of 8 MiB with no line end costs the program no more memory than an empty input. The
// peak counts the pages the program started with as a copy of the test process, too; they are the
// same in every run, so the difference is the program's own, and a program that kept the line
// would show it 8 MiB larger.
TEST(Program, LongLineIsReadInConstantMemory) {
  if (kAddressSanitizer) {
    GTEST_SKIP() << "the sanitizer's own memory use hides the program's";
  }
  const std::string block(4096, 'x');
  const long base = RunProgram({ProgramInput::Pipe, ""}, ProgramOutput::File).peakResidentKiB;
  for (ProgramInput::Kind kind : {ProgramInput::File, ProgramInput::Pipe}) {
    if (kind == ProgramInput::Pipe && !kCheapSmallPipeReads) {
      GTEST_SKIP() << "from a file only: reading a pipe one byte at a time is too slow here";
    }
    const ProgramRun run = RunProgram({kind, block, 2048}, ProgramOutput::File);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_LT(run.peakResidentKiB - base, 1024) << "peak resident KiB: " << run.peakResidentKiB;
  }
}

struct FailureCase {
  const char* name;
  ProgramInput input;
  ProgramOutput output;
  ProgramLimits limits;
  int exitCode;
  std::string outputBeforeReport;  // checked where the output can be read

  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

const FailureCase kFailureCases[] = {
    {"StandardOutputClosed", {}, ProgramOutput::Closed, {}, 101, ""},
    {"FullDevice", {}, ProgramOutput::FullDevice, {}, 101, ""},
    {"BrokenPipe", {}, ProgramOutput::BrokenPipe, {}, 101, ""},
    {"FileSizeLimit", {}, ProgramOutput::File, {100, 0}, 101, kExpectedOutput.substr(0, 100)},
    // After the prompt, the report starts a line of its own.
    {"StandardInputClosed",
     {ProgramInput::Closed, ""},
     ProgramOutput::File,
     {},
     kClosedInputError,
     kExpectedOutput + "\r\n"},
    {"StandardInputIsADirectory",
     {ProgramInput::Directory, ""},
     ProgramOutput::File,
     {},
     kUnreadableInputError,
     kExpectedOutput + "\r\n"},
};

class ProgramFailures : public testing::TestWithParam<FailureCase> {};

TEST_P(ProgramFailures, EndsWithTheErrorNumberAndReportsWhereItCan) {
  const FailureCase& c = GetParam();
  if (c.limits.fileSize != 0 && !kFileSizeLimits) {
    GTEST_SKIP() << "this system has no limit on the size of the files a process writes";
  }
  const ProgramRun run = RunProgram(c.input, c.output, c.limits);
  EXPECT_EQ(run.signal, 0) << "killed by a signal instead of reporting";
  EXPECT_EQ(run.exitCode, c.exitCode);
  if (c.output == ProgramOutput::File && c.limits.fileSize == 0) {
    ASSERT_EQ(run.output.substr(0, c.outputBeforeReport.size()), c.outputBeforeReport);
    EXPECT_TRUE(IsReport(run.output.substr(c.outputBeforeReport.size()), c.exitCode)) << run.output;
    EXPECT_NE(run.output.find("  main+0x"), std::string::npos) << "the trace names main";
  } else if (c.output == ProgramOutput::File) {
    EXPECT_EQ(run.output, c.outputBeforeReport);
  }
}

INSTANTIATE_TEST_SUITE_P(Failures, ProgramFailures, testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With no room for fiber A's stack the program stops with a report instead of crashing. The
// address-space limit is found by search: the smallest that lets the program run, less 8 MiB,
// leaves room for everything but the 16 MiB stack.
TEST(Program, NoRoomForTheFiberEndsWithARunTimeErrorAndErrno) {
  if (kAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer's shadow memory cannot live under an address-space limit";
  }
  if (!kAddressSpaceLimits) {
    GTEST_SKIP() << "the emulator does not apply address-space limits to the program";
  }
  // Plenty for the program: 4 GiB, or 3 GiB where that is more than a pointer can count.
  constexpr std::size_t kPlenty = sizeof(void*) == 4 ? std::size_t{3} << 30 : std::size_t{4} << 30;
  std::size_t fails = std::size_t{1} << 20, runs = kPlenty;
  ASSERT_EQ(RunProgram({}, ProgramOutput::File, {0, runs}).exitCode, 0);
  while (runs - fails > (std::size_t{1} << 20)) {
    const std::size_t middle = fails + (runs - fails) / 2;
    (RunProgram({}, ProgramOutput::File, {0, middle}).exitCode == 0 ? runs : fails) = middle;
  }
  const ProgramRun run = RunProgram({}, ProgramOutput::File, {0, runs - (std::size_t{8} << 20)});
  EXPECT_EQ(run.exitCode, ENOMEM);
  const std::size_t firstLine = kExpectedOutput.find("\r\n") + 2;
  ASSERT_EQ(run.output.substr(0, firstLine), kExpectedOutput.substr(0, firstLine));
  EXPECT_TRUE(IsReport(run.output.substr(firstLine), ENOMEM)) << run.output;
}

}  // namespace
