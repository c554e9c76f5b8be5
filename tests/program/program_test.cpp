// The whole program, run as a user runs it: from files, pipes and a terminal, and with each of
// the failures its surroundings can cause.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "line_end.h"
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
  EXPECT_EQ(run.output.size(), sizeof(VLAKNA_DIALOGUE) - 1);  // nothing after the prompt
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
    {"LoneCarriageReturnInAPipe", {ProgramInput::Pipe, "a\rXrest"}, "Xrest"},
    // Handed over non-blocking, and empty when the program starts: it waits all the same.
    {"NonBlockingPipe", {ProgramInput::NonBlockingPipe, "a\nb\n"}, "b\n"},
    {"NonBlockingPipeClosedEmpty", {ProgramInput::NonBlockingPipe, ""}, ""},
    // Three packets: the first ends the line, after its CR, and is taken whole.
    {"PacketPipe", {ProgramInput::PacketPipe, "a\rb\n", 3}, "a\rb\na\rb\n"},
};

class ProgramInputs : public testing::TestWithParam<InputCase> {};

TEST_P(ProgramInputs, TakesOneLineAndLeavesTheRest) {
  const InputCase& c = GetParam();
  if (c.input.kind == ProgramInput::NonBlockingPipe && !kNonBlockingDescriptors) {
    GTEST_SKIP() << "no non-blocking pipes here";
  }
  if (c.input.kind == ProgramInput::PacketPipe && !kPacketPipes) {
    GTEST_SKIP() << "no pipes in packet mode here";
  }
  const ProgramRun run = RunProgram(c.input, ProgramOutput::File);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, kExpectedOutput);
  EXPECT_EQ(run.unread, c.unread);
}

INSTANTIATE_TEST_SUITE_P(Inputs, ProgramInputs, testing::ValuesIn(kInputCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Program, WritesAllOfItsOutputToAFullNonBlockingPipeOnceItIsDrained) {
  if (!kNonBlockingDescriptors) {
    GTEST_SKIP() << "no non-blocking pipes here";
  }
  const ProgramRun run = RunProgram({}, ProgramOutput::FullNonBlockingPipe);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, kExpectedOutput);
}

// A 3 GiB file, mostly a hole: its size does not fit a 32-bit file offset.
TEST(Program, ReadsALineFromAFileLargerThanTwoGiB) {
  const ProgramRun run = RunProgram({ProgramInput::File, "line\nrest", 1, std::uint64_t{3} << 30},
                                    ProgramOutput::File);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, kExpectedOutput);
  EXPECT_EQ(run.inputOffset, 5u);
}

struct TerminalCase {
  const char* name;
  bool raw;
  std::string keys;
  std::string unread;
  bool outputToPipe = false;  // the prompt must reach the pipe before Enter as well

  friend void PrintTo(const TerminalCase& c, std::ostream* os) { *os << c.name; }
};

// A terminal as it starts turns Enter's CR into LF; in raw mode Enter sends a lone CR, which ends
// the line at once. What comes after it is left for the next reader.
const TerminalCase kTerminalCases[] = {
    {"Enter", false, "\r", ""},
    {"EnterOnARawTerminal", true, "\r", ""},
    {"EnterAndAKeyOnARawTerminal", true, "\rX", "X"},
    {"EnterAsCarriageReturnLineFeedOnARawTerminal", true, "\r\n", "\n"},
    {"EnterWithTheOutputToAPipe", false, "\r", "", true},
    {"EnterAndAKeyOnARawTerminalWithTheOutputToAPipe", true, "\rX", "X", true},
};

class ProgramOnATerminal : public testing::TestWithParam<TerminalCase> {};

TEST_P(ProgramOnATerminal, ShowsThePromptAndEndsAtEnter) {
  const TerminalCase& c = GetParam();
  if (!kTerminal) {
    GTEST_SKIP() << "no pseudo-terminal to run the program on here";
  }
  const TerminalRun run = RunOnTerminal(c.raw, c.keys, c.outputToPipe);
  EXPECT_NE(run.shown.find(VLAKNA_PROMPT), std::string::npos)
      << "shown before Enter: " << run.shown;
  EXPECT_EQ(run.exitCode, 0) << "-1: still waiting after Enter";
  EXPECT_EQ(run.unread, c.unread);
  if (c.outputToPipe) {
    EXPECT_EQ(run.output, kExpectedOutput) << "the same bytes, in the same order";
  }
}

INSTANTIATE_TEST_SUITE_P(Terminals, ProgramOnATerminal, testing::ValuesIn(kTerminalCases),
                         [](const auto& info) { return std::string(info.param.name); });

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
  std::vector<ProgramRun> runs;
  for (ProgramInput::Kind kind : {ProgramInput::File, ProgramInput::Pipe}) {
    runs.push_back(RunProgram({kind, block, 2048}, ProgramOutput::File));
    EXPECT_EQ(runs.back().exitCode, 0);
  }
  // A peak that could not be read would make the comparison pass whatever the program used.
  for (const ProgramRun& run : runs) {
    if (base == 0 || run.peakResidentKiB == 0) {
      GTEST_SKIP() << "the peak memory of an ended process cannot be read here";
    }
  }
  for (const ProgramRun& run : runs) {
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

void ExpectFailure(const FailureCase& c, const ProgramRun& run) {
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

TEST_P(ProgramFailures, EndsWithTheErrorNumberAndReportsWhereItCan) {
  const FailureCase& c = GetParam();
  if (c.limits.fileSize != 0 && !kFileSizeLimits) {
    GTEST_SKIP() << "this system has no limit on the size of the files a process writes";
  }
  ExpectFailure(c, RunProgram(c.input, c.output, c.limits));
}

INSTANTIATE_TEST_SUITE_P(Failures, ProgramFailures, testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The output collected for a file is written out when the process ends. With that write refused
// once, the report is the first thing that reaches the file: no line end before it, and a trace
// from the program's own at-exit function through the C library's exit, each frame named by the
// call it returns from.
TEST(Program, FailedWriteAtExitIsReportedFromTheProgramsAtExitFunction) {
#ifdef VLAKNA_STRACE
  const ProgramRun run =
      RunProgram({}, ProgramOutput::File, {},
                 {VLAKNA_STRACE, "-o", "/dev/null", "-e", "inject=write:error=EIO:when=1"});
  EXPECT_EQ(run.exitCode, 101);
  EXPECT_TRUE(IsReport(run.output, 101)) << run.output;
  const std::size_t firstTraceLine = run.output.find("\r\n") + 2;
  EXPECT_LT(run.output.find("FlushOutputAtExit", firstTraceLine),
            run.output.find("\r\n", firstTraceLine))
      << "the first trace line names it: " << run.output;
  EXPECT_NE(run.output.find("  exit+0x"), std::string::npos) << run.output;
#else
  GTEST_SKIP() << "no strace to make a write fail, or a program it cannot trace here";
#endif
}

// Surroundings that refuse what the reader asks for first: a sandbox that forbids tee, a kernel
// that refuses it partway through a line, a regular file that cannot seek (a tracing pipe). The
// reader goes on without looking ahead, from where it was; the one character it then takes
// past the line is the one after a lone CR. strace makes the system refuse.
struct RefusalCase {
  const char* name;
  ProgramInput input;
  const char* injection;
  std::string unread;

  friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

const RefusalCase kRefusalCases[] = {
    {"TeeRefusedWithEperm", {ProgramInput::Pipe, "a\nrest"}, "inject=tee:error=EPERM", "rest"},
    {"TeeRefusedWithEacces", {ProgramInput::Pipe, "a\nrest"}, "inject=tee:error=EACCES", "rest"},
    // The first tee takes in the CR as the last character of a block, the second is refused.
    {"TeeRefusedAtTheSecondCallWithACarriageReturnPending",
     {ProgramInput::Pipe, std::string(kLineBlockSize - 1, 'a') + "\rXrest\nnext\n"},
     "inject=tee:error=EINVAL:when=2",
     "rest\nnext\n"},
    {"RegularFileThatCannotSeek",
     {ProgramInput::File, "a\rXrest"},
     "inject=lseek:error=ESPIPE",
     "rest"},
    {"StreamSocketThatCannotBePeekedInto",
     {ProgramInput::Socket, "a\rXrest"},
     "inject=/^recv(from)?$:error=EOPNOTSUPP",
     "rest"},
    // A file that seeks once and then no more: the reader needs no second seek, and leaves the
    // rest whole.
    {"SeekAfterTheFirstRefused",
     {ProgramInput::File, "a\rXrest"},
     "inject=lseek:error=ESPIPE:when=2",
     "Xrest"},
};

class ProgramRefusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(ProgramRefusals, ReadsOnWithoutLookingAhead) {
#ifdef VLAKNA_STRACE
  const RefusalCase& c = GetParam();
  std::vector<std::string> strace = {VLAKNA_STRACE, "-o", "/dev/null", "-e", c.injection};
  if (kAddressSanitizer) {
    // LeakSanitizer cannot look for leaks under a tracer, and fails the exit instead.
    const char* options = std::getenv("ASAN_OPTIONS");
    strace.insert(strace.begin() + 1, {"-E", "ASAN_OPTIONS=" + std::string(options ? options : "") +
                                                 ":detect_leaks=0"});
  }
  const ProgramRun run = RunProgram(c.input, ProgramOutput::File, {}, strace);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, kExpectedOutput);
  EXPECT_EQ(run.unread, c.unread);
#else
  GTEST_SKIP() << "no strace to make a call fail, or a program it cannot trace here";
#endif
}

INSTANTIATE_TEST_SUITE_P(Refusals, ProgramRefusals, testing::ValuesIn(kRefusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A look ahead that fails for any other reason than a refusal is a failed read: it ends the
// program with its report and number, as a failed read does, and never reads on past it.
struct ReadErrorCase {
  const char* name;
  ProgramInput input;
  const char* injection;
  int exitCode;

  friend void PrintTo(const ReadErrorCase& c, std::ostream* os) { *os << c.name; }
};

const ReadErrorCase kReadErrorCases[] = {
    {"PeekIntoAStreamSocket",
     {ProgramInput::Socket, "a\rXrest"},
     "inject=/^recv(from)?$:error=EIO",
     EIO},
    {"PeekResetOnAStreamSocket",
     {ProgramInput::Socket, "a\rXrest"},
     "inject=/^recv(from)?$:error=ECONNRESET",
     ECONNRESET},
    {"TeeIntoAPipe", {ProgramInput::Pipe, "a\rXrest"}, "inject=tee:error=EIO", EIO},
};

class ProgramReadErrors : public testing::TestWithParam<ReadErrorCase> {};

TEST_P(ProgramReadErrors, EndWithTheReadsErrorNumber) {
#ifdef VLAKNA_STRACE
  const ReadErrorCase& c = GetParam();
  std::vector<std::string> strace = {VLAKNA_STRACE, "-o", "/dev/null", "-e", c.injection};
  if (kAddressSanitizer) {
    const char* options = std::getenv("ASAN_OPTIONS");
    strace.insert(strace.begin() + 1, {"-E", "ASAN_OPTIONS=" + std::string(options ? options : "") +
                                                 ":detect_leaks=0"});
  }
  const ProgramRun run = RunProgram(c.input, ProgramOutput::File, {}, strace);
  EXPECT_EQ(run.exitCode, c.exitCode);
  ASSERT_EQ(run.output.substr(0, kExpectedOutput.size() + 2), kExpectedOutput + "\r\n");
  EXPECT_TRUE(IsReport(run.output.substr(kExpectedOutput.size() + 2), c.exitCode)) << run.output;
  EXPECT_EQ(run.unread, c.input.text) << "nothing taken";
#else
  GTEST_SKIP() << "no strace to make a call fail, or a program it cannot trace here";
#endif
}

INSTANTIATE_TEST_SUITE_P(ReadErrors, ProgramReadErrors, testing::ValuesIn(kReadErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The error path needs no more stack than the normal one: with the least stack that a normal run
// needs, found by search a page at a time, each failure still ends with its report and status.
TEST(Program, FailsWithItsReportOnTheLeastStackANormalRunNeeds) {
  if (!kStackLimits) {
    GTEST_SKIP() << "no stack limit can be set for the program here";
  }
  constexpr std::size_t kPage = 4096;
  std::size_t fails = 1, runs = 2048;  // in pages: up to 8 MiB
  const auto normalRunSucceeds = [&](std::size_t pages) {
    return RunProgram({}, ProgramOutput::File, {0, 0, pages * kPage}).exitCode == 0;
  };
  ASSERT_TRUE(normalRunSucceeds(runs));
  while (runs - fails > 1) {
    const std::size_t middle = fails + (runs - fails) / 2;
    (normalRunSucceeds(middle) ? runs : fails) = middle;
  }
  for (FailureCase c : kFailureCases) {
    SCOPED_TRACE(c.name);
    if (c.limits.fileSize != 0 && !kFileSizeLimits) continue;
    c.limits.stack = runs * kPage;
    ExpectFailure(c, RunProgram(c.input, c.output, c.limits));
  }
}

// The smallest address-space limit, to a page, under which a normal run succeeds; 0 when none
// up to plenty does.
std::size_t LeastAddressSpaceANormalRunNeeds() {
  // Plenty for the program: 4 GiB, or 3 GiB where that is more than a pointer can count.
  constexpr std::size_t kPlenty = sizeof(void*) == 4 ? std::size_t{3} << 30 : std::size_t{4} << 30;
  std::size_t fails = std::size_t{1} << 20, runs = kPlenty;
  if (RunProgram({}, ProgramOutput::File, {0, runs}).exitCode != 0) return 0;
  while (runs - fails > 4096) {
    const std::size_t middle = (fails + (runs - fails) / 2) & ~std::size_t{4095};
    (RunProgram({}, ProgramOutput::File, {0, middle}).exitCode == 0 ? runs : fails) = middle;
  }
  return runs;
}

class ProgramAddressSpace : public testing::Test {
 protected:
  void SetUp() override {
    if (kAddressSanitizer) {
      GTEST_SKIP() << "AddressSanitizer's shadow memory cannot live under an address-space limit";
    }
    if (!kAddressSpaceLimits) {
      GTEST_SKIP() << "the emulator does not apply address-space limits to the program";
    }
    static const std::size_t least = LeastAddressSpaceANormalRunNeeds();
    ASSERT_NE(least, 0u) << "no normal run under any limit";
    least_ = least;
  }
  std::size_t least_ = 0;
};

// With no room for fiber A's stack the program stops with a report instead of crashing: the
// least limit less 8 MiB leaves room for everything but the 16 MiB stack.
TEST_F(ProgramAddressSpace, NoRoomForTheFiberEndsWithARunTimeErrorAndErrno) {
  const ProgramRun run = RunProgram({}, ProgramOutput::File, {0, least_ - (std::size_t{8} << 20)});
  EXPECT_EQ(run.exitCode, ENOMEM);
  const std::size_t firstLine = kExpectedOutput.find("\r\n") + 2;
  ASSERT_EQ(run.output.substr(0, firstLine), kExpectedOutput.substr(0, firstLine));
  EXPECT_TRUE(IsReport(run.output.substr(firstLine), ENOMEM)) << run.output;
}

// With no memory to spare, the report still traces the failed place and its callers.
TEST_F(ProgramAddressSpace, ReportOnTheLeastAddressSpaceANormalRunNeedsHasItsTrace) {
  const ProgramRun run = RunProgram({ProgramInput::Closed, ""}, ProgramOutput::File, {0, least_});
  EXPECT_EQ(run.exitCode, kClosedInputError);
  ASSERT_EQ(run.output.substr(0, kExpectedOutput.size() + 2), kExpectedOutput + "\r\n");
  EXPECT_TRUE(IsReport(run.output.substr(kExpectedOutput.size() + 2), kClosedInputError))
      << run.output;
  EXPECT_NE(run.output.find("  main+0x"), std::string::npos) << "the trace names main";
}

}  // namespace
