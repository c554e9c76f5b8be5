// A GoogleTest program whose tests end in every way that gtest-run must not take for a pass, and
// two that it must take as they are (one passes, one is skipped). gtest_run_test.py runs them
// through CTest as the suite registers its tests and checks what each comes to.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fiber_services.h"

TEST(Ends, Passes) {}

// A name with characters that the copy of its report kept in VLAKNA_GTEST_REPORT_DIR replaces.
class EndsWith : public testing::TestWithParam<int> {};
TEST_P(EndsWith, APass) {}
INSTANTIATE_TEST_SUITE_P(Kept, EndsWith, testing::Values(1));

TEST(Ends, IsSkipped) { GTEST_SKIP() << "a check that cannot run here"; }

TEST(Ends, ExitsZeroMidTest) { std::exit(0); }

TEST(Ends, FailsThenAnExitHandlerExitsZero) {
  std::atexit([] { std::_Exit(0); });
  ADD_FAILURE() << "a failure that the exit status then hides";
}

TEST(Ends, SaysSkippedThenFails) {
  std::printf("[  SKIPPED ]\n");
  std::fflush(stdout);
  FAIL() << "a failure after the words of a skip";
}

TEST(Ends, SaysSkippedThenExitsZero) {
  std::printf("[  SKIPPED ]\n");
  std::fflush(stdout);
  std::exit(0);
}

TEST(Ends, WritesAPassingReportThenExitsZero) {
  std::string path = std::getenv("GTEST_OUTPUT");
  path.erase(0, std::string("xml:").size());
  std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                         "<testsuites tests=\"1\" failures=\"0\" disabled=\"0\" errors=\"0\">\n"
                         "  <testsuite name=\"Ends\" tests=\"1\" failures=\"0\">\n"
                         "    <testcase name=\"WritesAPassingReportThenExitsZero\" status=\"run\""
                         " result=\"completed\" classname=\"Ends\" />\n"
                         "  </testsuite>\n"
                         "</testsuites>\n";
  std::exit(0);
}

namespace {
void WINAPI DeleteItself(LPVOID) { DeleteFiber(GetCurrentFiber()); }
}  // namespace

TEST(Ends, DeletesTheRunningFiber) {
  ConvertThreadToFiber(nullptr);
  SwitchToFiber(CreateFiber(0, DeleteItself, nullptr));
  FAIL() << "the thread went on after DeleteFiber of its running fiber";
}

// Never reaches its body: main ends the program first when this test is asked for.
TEST(Ends, ExitsZeroBeforeItsTestRuns) {}

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // As a static constructor of a submission could: before any test has started.
  if (GTEST_FLAG_GET(filter) == "Ends.ExitsZeroBeforeItsTestRuns") std::exit(0);
  return RUN_ALL_TESTS();
}
