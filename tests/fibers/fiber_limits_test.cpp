// The fiber services at their limits: no room for a stack, a stack overflow, and a start routine
// that returns.
#include "fiber_limits.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>

#include "fiber.h"
#include "fiber_stack.h"
#include "target.h"

namespace {

std::size_t AddressSpaceInUse() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

void CreateFiberWithoutRoom() {
  dup2(STDERR_FILENO, STDOUT_FILENO);  // the report, where the death test reads it
  ThreadFiber();
  const rlim_t limit = AddressSpaceInUse() + (std::size_t{4} << 20);
  const rlimit tight{limit, limit};
  setrlimit(RLIMIT_AS, &tight);
  // A size no earlier test leaves a stack of: the layer keeps a few deleted fibers' stacks for
  // the next fibers of their size, and one of those would need no room at all.
  CreateFiber(std::size_t{24} << 20, NeverRuns, nullptr);
  std::fputs("CreateFiber returned", stderr);
  _exit(0);
}

TEST(FiberLimitsDeathTest, NoRoomForAStackEndsWithARunTimeErrorAndErrno) {
  if (kAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer's shadow memory cannot live under an address-space limit";
  }
  if (!kAddressSpaceLimits) {
    GTEST_SKIP() << "the emulator does not apply address-space limits to the tests";
  }
  EXPECT_EXIT(CreateFiberWithoutRoom(), testing::ExitedWithCode(ENOMEM),
              RunTimeErrorReport(ENOMEM));
}

// The guard page: an overflowing fiber must fault right below its stack, at the guard, rather
// than run on into whatever memory lies further down.
// The smallest stack there is: kernel32 and the layer reserve at least 1 MiB.
constexpr std::size_t kSmallStack = std::size_t{1} << 20;
const char* stackTop = nullptr;
std::intptr_t pageSize = 4096;

void ReportFault(int, siginfo_t* info, void*) {
  const std::intptr_t below =
      reinterpret_cast<std::intptr_t>(stackTop) - reinterpret_cast<std::intptr_t>(info->si_addr);
  // stackTop lies below the fiber's record and its first frames, which take less than 1 KiB,
  // and below the first frame that the switch made, which for the portable switch holds a
  // whole ucontext_t; the guard is the page below the stack's lowest byte.
  const auto size = static_cast<std::intptr_t>(kSmallStack);
  const auto aboveFirstFrame = static_cast<std::intptr_t>(1024 + sizeof(ucontext_t));
  const bool atGuard = below > size - aboveFirstFrame && below <= size + pageSize;
  const char* message = atGuard ? "fault at the guard page\n" : "fault elsewhere\n";
  write(STDERR_FILENO, message, __builtin_strlen(message));
  _exit(3);
}

void FIBER_ROUTINE Overflow(FiberHandle) {
  // The frame itself, not a local: AddressSanitizer may keep locals off the stack.
  stackTop = static_cast<const char*>(__builtin_frame_address(0));
  Recurse(0);
}

// A fault on an overflowing stack can only be reported on a stack of its own.
void ReportFaultsOnAnAlternateStack(void (*report)(int, siginfo_t*, void*)) {
  static char alternate[64 * 1024];
  const stack_t signalStack{alternate, 0, sizeof alternate};
  sigaltstack(&signalStack, nullptr);
  struct sigaction action {};
  action.sa_sigaction = report;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigaction(SIGSEGV, &action, nullptr);
}

void OverflowWithFaultReport() {
  pageSize = sysconf(_SC_PAGESIZE);
  ReportFaultsOnAnAlternateStack(ReportFault);
  ThreadFiber();
  // The reserve is the stack: CreateFiber's size is only its initial commit.
  SwitchToFiber(CreateFiberEx(0, kSmallStack, 0, Overflow, nullptr));
}

TEST(FiberLimitsDeathTest, StackOverflowFaultsOnTheGuardPage) {
  if (!kFaultsOnAlternateStack) {
    GTEST_SKIP() << "the emulator delivers no fault on the alternate signal stack";
  }
  EXPECT_EXIT(OverflowWithFaultReport(), testing::ExitedWithCode(3), "fault at the guard page");
}

// A start routine that returns: the fiber's first frame calls on into the layer's report, which
// it reaches only with a first frame made as the ABI wants (on ppc64le the TOC pointer kept
// across the call, on mips64 the gp that fiber_prepare gave the fiber).
void FIBER_ROUTINE ReturnsAtOnce(FiberHandle) {}

void SwitchToAStartRoutineThatReturns() {
  ThreadFiber();
  SwitchToFiber(CreateFiber(0, ReturnsAtOnce, nullptr));
  std::fputs("the switch to the fiber came back", stderr);
  _exit(0);
}

TEST(FiberLimitsDeathTest, StartRoutineThatReturnsEndsTheProgramWithItsReport) {
  EXPECT_DEATH(SwitchToAStartRoutineThatReturns(),
               "A fiber's start routine returned: it has no fiber to go back to.");
}

// Frames larger than a page: an overflow must still fault in the fiber's own guard region, not
// jump it into the stack of the fiber made after it, which lies below, and run on there.
namespace big_frames {

constexpr std::size_t kStack = std::size_t{1} << 20;  // the smallest there is
const char* overflowingTop = nullptr;                 // the overflowing fiber's first frame
const char* neighbourTop = nullptr;                   // the neighbour's, which it left in a switch

// The first frame lies below the fiber's record and the switch's first frame (for the portable
// switch, a whole ucontext_t).
constexpr std::intptr_t kAboveFirstFrame = 1024 + sizeof(ucontext_t);

// Whether a page of the neighbour's stack below its first frames is in memory: none is, unless
// something other than the neighbour wrote there.
bool NeighbourTouched() {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto top = reinterpret_cast<std::uintptr_t>(neighbourTop);
  const std::uintptr_t from = (top - kStack + kAboveFirstFrame + page - 1) / page * page;
  const std::uintptr_t to = (top - 2 * page) / page * page;
  static unsigned char resident[kStack / 4096];
  if (mincore(reinterpret_cast<void*>(from), to - from, resident) != 0) {
    return true;
  }
  for (std::uintptr_t i = 0; i < (to - from) / page; ++i) {
    if (resident[i] & 1) return true;
  }
  return false;
}

void ReportFault(int, siginfo_t* info, void*) {
  const std::intptr_t below = reinterpret_cast<std::intptr_t>(overflowingTop) -
                              reinterpret_cast<std::intptr_t>(info->si_addr);
  const auto size = static_cast<std::intptr_t>(kStack);
  const auto guard = static_cast<std::intptr_t>(FiberGuardSize());
  const bool inOwnGuard = below > size - kAboveFirstFrame && below <= size + guard;
  const char* message = !inOwnGuard ? "fault outside its own guard region\n"
                        : NeighbourTouched()
                            ? "fault in its own guard region, neighbour written\n"
                            : "fault in its own guard region, neighbour untouched\n";
  write(STDERR_FILENO, message, __builtin_strlen(message));
  _exit(3);
}

int Recurse(int depth) {
  volatile char frame[12000];
  frame[0] = static_cast<char>(depth);
  if (depth >= depthLimit) return 0;
  return Recurse(depth + 1) + frame[0];
}

void FIBER_ROUTINE Overflow(FiberHandle) {
  overflowingTop = static_cast<const char*>(__builtin_frame_address(0));
  Recurse(0);
}

void FIBER_ROUTINE Neighbour(FiberHandle mainFiber) {
  neighbourTop = static_cast<const char*>(__builtin_frame_address(0));
  SwitchToFiber(mainFiber);
}

void OverflowInBigFrames() {
  ReportFaultsOnAnAlternateStack(ReportFault);
  const FiberHandle mainFiber = ThreadFiber();
  const FiberHandle overflowing = CreateFiberEx(0, kStack, 0, Overflow, nullptr);
  const FiberHandle neighbour = CreateFiberEx(0, kStack, 0, Neighbour, mainFiber);
  SwitchToFiber(neighbour);
  if (neighbourTop > overflowingTop) {
    std::fputs("the neighbour does not lie below\n", stderr);
  }
  SwitchToFiber(overflowing);
}

TEST(FiberLimitsDeathTest, BigFramesFaultInTheirOwnGuardRegion) {
  if (!kFaultsOnAlternateStack) {
    GTEST_SKIP() << "the emulator delivers no fault on the alternate signal stack";
  }
  EXPECT_EXIT(OverflowInBigFrames(), testing::ExitedWithCode(3),
              "fault in its own guard region, neighbour untouched");
}

}  // namespace big_frames

}  // namespace
