// The system's fiber services at their limits, as the program meets them on Windows: no room for
// a stack, and a stack overflow.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "fiber.h"
#include "fiber_limits.h"

namespace {

// A stack that never fits in one piece. In a 32-bit process, almost all of its 2 GiB. A 64-bit
// process has 128 TiB, which no test may try to fill: wine spends real memory on every page it
// reserves, a byte per 4 KiB. A page reserved in the middle splits it into two parts smaller
// than 64 TiB, so that a 64 TiB stack is refused at once, with nothing reserved for it.
void CreateFiberWithoutRoom() {
  // The report, where the death test reads it.
  SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
  ThreadFiber();
  SIZE_T size = 0x7F000000;
  if constexpr (sizeof(void*) == 8) {
    size = SIZE_T{1} << 46;
    if (VirtualAlloc(reinterpret_cast<void*>(size), 1, MEM_RESERVE, PAGE_NOACCESS) == nullptr) {
      std::fputs("the middle of the address space is taken", stderr);
      ExitProcess(0);
    }
  }
  CreateFiber(size, NeverRuns, nullptr);
  std::fputs("CreateFiber returned", stderr);
  ExitProcess(0);
}

TEST(FiberLimitsDeathTest, NoRoomForAStackEndsWithARunTimeErrorAndGetLastError) {
  EXPECT_EXIT(CreateFiberWithoutRoom(), testing::ExitedWithCode(ERROR_NOT_ENOUGH_MEMORY),
              RunTimeErrorReport(ERROR_NOT_ENOUGH_MEMORY));
}

// An overflowing fiber must meet the guard page below its stack and raise a stack overflow,
// rather than run on into whatever memory lies further down.
LONG WINAPI ReportOverflow(EXCEPTION_POINTERS* exception) {
  const bool overflow = exception->ExceptionRecord->ExceptionCode == EXCEPTION_STACK_OVERFLOW;
  const char* message = overflow ? "stack overflow at the guard page\n" : "fault elsewhere\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), message, static_cast<DWORD>(std::strlen(message)),
            &written, nullptr);
  ExitProcess(3);
}

void FIBER_ROUTINE Overflow(FiberHandle) { Recurse(0); }

void OverflowWithFaultReport() {
  AddVectoredExceptionHandler(1, ReportOverflow);
  ThreadFiber();
  SwitchToFiber(CreateFiber(64 * 1024, Overflow, nullptr));
}

TEST(FiberLimitsDeathTest, StackOverflowFaultsOnTheGuardPage) {
  EXPECT_EXIT(OverflowWithFaultReport(), testing::ExitedWithCode(3),
              "stack overflow at the guard page");
}

}  // namespace
