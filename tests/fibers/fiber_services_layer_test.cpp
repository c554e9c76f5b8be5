// Our fiber layer's own answers where kernel32 has none to compare with: a handle that names no
// live fiber (kernel32 reads whatever memory it points at), a thread's own fiber whose stack went
// with its thread (kernel32 keeps that stack), the callbacks of a process's last thread, and what
// the memory and thread checkers must see of all that.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bare_thread.h"
#include "fiber_services.h"
#include "fiber_stack.h"
#include "target.h"

namespace {

// A handle as the layer's reports print it.
std::string Named(const void* handle) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", handle);
  return text;
}

void WINAPI BackTo(LPVOID back) {
  for (;;) SwitchToFiber(back);
}

LPVOID ThreadFiber() {
  return IsThreadAFiber() ? GetCurrentFiber() : ConvertThreadToFiber(nullptr);
}

// Handles that name no live fiber.
int notAFiber = 0;

struct DeadHandle {
  const char* what;
  LPVOID (*make)();
};

const DeadHandle deadHandles[] = {
    {"deleted before it ran",
     [] {
       LPVOID fiber = CreateFiber(0, BackTo, ThreadFiber());
       DeleteFiber(fiber);
       return fiber;
     }},
    {"deleted while suspended",
     [] {
       LPVOID fiber = CreateFiber(0, BackTo, ThreadFiber());
       SwitchToFiber(fiber);
       DeleteFiber(fiber);
       return fiber;
     }},
    {"never made", [] { return static_cast<LPVOID>(&notAFiber); }},
};

void SwitchFromThisThread(LPVOID handle) {
  ThreadFiber();
  SwitchToFiber(handle);
  std::fputs("the switch came back", stderr);
  std::_Exit(0);
}

TEST(FiberLayerDeathTest, SwitchToAHandleThatNamesNoFiberIsARunTimeError) {
  for (const DeadHandle& dead : deadHandles) {
    LPVOID handle = dead.make();
    EXPECT_EXIT(
        SwitchFromThisThread(handle), testing::ExitedWithCode(EINVAL),
        "SwitchToFiber\\(" + Named(handle) + "\\): no such fiber: it was deleted, or never made\\.")
        << dead.what;
  }
}

// A thread that is no fiber has nothing to switch from: a switch there, even to a live fiber,
// is a run-time error (kernel32 writes through the thread's empty fiber pointer: under wine, a
// page fault).
LPVOID switchedTo = nullptr;  // what the bare thread switches to
std::string saidOfSwitch;

// Named, for a pattern: the null handle is "(nil)".
std::string NamedInPattern(const void* handle) {
  std::string pattern;
  for (char c : Named(handle)) {
    if (c == '(' || c == ')') pattern += '\\';
    pattern += c;
  }
  return pattern;
}

TEST(FiberLayerDeathTest, ASwitchFromAThreadThatIsNoFiberIsARunTimeError) {
  LPVOID made = CreateFiber(0, BackTo, ThreadFiber());
  ASSERT_NE(made, nullptr);
  for (LPVOID handle : {made, static_cast<LPVOID>(nullptr)}) {
    switchedTo = handle;
    saidOfSwitch = "SwitchToFiber\\(" + NamedInPattern(handle) + "\\): this thread is not a fiber";
    // Asked on a thread that is no fiber, so that the death test's child, a copy of that thread,
    // starts none (ThreadSanitizer refuses a thread started after a fork).
    OnBareThread([] {
      EXPECT_EXIT(
          {
            SwitchToFiber(switchedTo);
            std::fputs("the switch came back", stderr);
            std::_Exit(0);
          },
          testing::ExitedWithCode(EINVAL), saidOfSwitch)
          << Named(switchedTo);
    });
  }
  DeleteFiber(made);
}

TEST(FiberLayer, ASecondDeleteIsRefused) {
  for (const DeadHandle& dead : deadHandles) {
    LPVOID handle = dead.make();
    SetLastError(ERROR_SUCCESS);
    testing::internal::CaptureStderr();
    DeleteFiber(handle);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << dead.what;
    EXPECT_EQ(said, "DeleteFiber(" + Named(handle) +
                        "): no such fiber: it was deleted already, or never made. Nothing is "
                        "deleted.\n")
        << dead.what;
    // The stack a deleted fiber gave back is handed out once.
    LPVOID first = CreateFiber(0, BackTo, ThreadFiber());
    LPVOID second = CreateFiber(0, BackTo, ThreadFiber());
    EXPECT_NE(first, second) << dead.what;
    DeleteFiber(first);
    DeleteFiber(second);
  }
}

// More live fibers than the switch's own table has slots (fiber.cpp), so that some share a slot
// and are found by the table of live handles instead: each is switched to all the same.
int entered = 0;

void WINAPI CountThenBackTo(LPVOID back) {
  for (;;) {
    ++entered;
    SwitchToFiber(back);
  }
}

TEST(FiberLayer, EachOfMoreFibersThanTheSwitchsTableHasSlotsRuns) {
  std::vector<LPVOID> fibers(300);
  for (LPVOID& fiber : fibers) {
    // The least reserve, 1 MiB: 300 default stacks would not fit a 32-bit address space.
    fiber = CreateFiberEx(0, std::size_t{1} << 20, 0, CountThenBackTo, ThreadFiber());
    ASSERT_NE(fiber, nullptr) << GetLastError();
  }
  entered = 0;
  for (int round = 0; round < 2; ++round) {
    for (LPVOID fiber : fibers) SwitchToFiber(fiber);
  }
  EXPECT_EQ(entered, 600);
  for (LPVOID fiber : fibers) DeleteFiber(fiber);
}

TEST(FiberLayer, AStackGivenBackTwiceIsKeptOnce) {
  FiberStack stack;
  ASSERT_TRUE(AllocateFiberStack(std::size_t{1} << 20, stack));
  FreeFiberStack(stack);
  FreeFiberStack(stack);
  FiberStack first, second;
  ASSERT_TRUE(AllocateFiberStack(std::size_t{1} << 20, first));
  ASSERT_TRUE(AllocateFiberStack(std::size_t{1} << 20, second));
  EXPECT_NE(first.base, second.base);
  FreeFiberStack(first);
  FreeFiberStack(second);
}

// A thread that ends while a fiber it made runs: its own fiber's stack was the thread's, gone
// with it, so that the fiber cannot run again; the record stays for DeleteFiber
// (FiberServices.AThreadsOwnFiberOutlivesItsThread).
LPVOID ownOfEnded = nullptr;

void WINAPI DeleteItself(LPVOID) { DeleteFiber(GetCurrentFiber()); }

TEST(FiberLayerDeathTest, AThreadsOwnFiberCannotRunAfterItsThreadEnded) {
  OnBareThread([] {
    ownOfEnded = ConvertThreadToFiber(nullptr);
    SwitchToFiber(CreateFiber(0, DeleteItself, nullptr));
  });
  EXPECT_EXIT(SwitchFromThisThread(ownOfEnded), testing::ExitedWithCode(EINVAL),
              "SwitchToFiber\\(" + Named(ownOfEnded) +
                  "\\): that fiber cannot run again: it was the own fiber of a thread that ended");
  DeleteFiber(ownOfEnded);
}

// The process's last thread deletes its running fiber: the fiber's callbacks run, then the
// process ends with status 1 and without the program's exit handlers (kernel32 under wine runs no
// callback there). Nothing else is reported: no checker finds fault with the thread's end on
// the process's first thread (AddressSanitizer once took the frames left on its stack for live
// ones; ThreadSanitizer never let that thread end).
DWORD lastIndex = 0;

void WINAPI SayCalled(PVOID) {
  const char said[] = "callback ran\n";
  write(STDERR_FILENO, said, sizeof said - 1);
}

void ExitHandler() { std::_Exit(3); }

void WINAPI SetAndEnd(LPVOID) {
  FlsSetValue(lastIndex, &lastIndex);
  DeleteFiber(GetCurrentFiber());
}

void EndTheLastThread(bool onAMadeFiber) {
  std::atexit(ExitHandler);
  lastIndex = FlsAlloc(SayCalled);
  ThreadFiber();
  if (onAMadeFiber) SwitchToFiber(CreateFiber(0, SetAndEnd, nullptr));
  SetAndEnd(nullptr);
}

TEST(FiberLayerDeathTest, TheLastThreadRunsItsCallbacksAndEndsWithStatus1) {
  std::thread([] {}).join();  // a thread made before, as in FiberServices
  for (const bool onAMadeFiber : {false, true}) {
    EXPECT_EXIT(EndTheLastThread(onAMadeFiber), testing::ExitedWithCode(1), "^callback ran\n$")
        << (onAMadeFiber ? "a made fiber" : "the thread's own fiber");
  }
}

// A fiber alive at the process's end keeps its values: no leak checker may take them for lost
// (the record that holds them lies on the fiber's own stack, which is no memory it scans by
// itself).
struct Holder {
  DWORD index;
  LPVOID back;
};

void WINAPI HoldAValue(LPVOID parameter) {
  auto* holder = static_cast<Holder*>(parameter);
  FlsSetValue(holder->index, std::malloc(64));
  SwitchToFiber(holder->back);
}

void EndWithAFiberHoldingAValue() {
  static Holder holder{FlsAlloc(nullptr), ThreadFiber()};
  SwitchToFiber(CreateFiber(0, HoldAValue, &holder));
  std::exit(0);
}

TEST(FiberLayerDeathTest, AFiberAliveAtTheEndLeaksNothing) {
  EXPECT_EXIT(EndWithAFiberHoldingAValue(), testing::ExitedWithCode(0), "");
}

// Many fibers alive at once, run and deleted, round after round, give back what they took: no
// checker keeps memory for the whole of every stack it has seen (AddressSanitizer's shadow of a
// 16 MiB stack is 2 MiB). An emulator keeps some of its own for each (qemu: a few hundred KiB).
long PeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(FiberLayer, ManyFibersDeletedGiveTheirMemoryBack) {
  if (kThreadSanitizer) {
    GTEST_SKIP() << "ThreadSanitizer's own state for each live fiber outweighs the stacks'";
  }
  // As many default stacks as a quarter of the address space holds, up to 2000.
  const std::size_t room = (std::size_t{1} << (sizeof(void*) * 8 - 2)) / VLAKNA_DEFAULT_STACK_SIZE;
  const std::size_t count = room < 2000 ? room : 2000;
  std::thread thread([count] {
    LPVOID self = ConvertThreadToFiber(nullptr);
    const long before = PeakKiB();
    std::vector<LPVOID> fibers;
    for (int round = 0; round < 3; ++round) {
      for (std::size_t i = 0; i < count; ++i) {
        fibers.push_back(CreateFiber(0, BackTo, self));
        ASSERT_NE(fibers.back(), nullptr) << "fiber " << i << ", error " << GetLastError();
        SwitchToFiber(fibers.back());
      }
      for (LPVOID fiber : fibers) DeleteFiber(fiber);
      fibers.clear();
    }
    EXPECT_LT(PeakKiB() - before, static_cast<long>(count) * 1024)
        << "KiB more at the peak, for " << count << " fibers";
    ConvertFiberToThread();
  });
  thread.join();
}

}  // namespace
