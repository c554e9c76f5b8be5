// What the two tests of the fiber services at their limits share (fiber_limits_test.cpp on
// POSIX, fiber_limits_windows_test.cpp on Windows): a start routine that never runs, a recursion
// that overflows any stack, and the report that ends a process whose fiber found no room.
#pragma once

#include <cstddef>
#include <string>

#include "fiber.h"
#include "thread_fiber.h"

inline void FIBER_ROUTINE NeverRuns(FiberHandle) {}

inline volatile int depthLimit = 1 << 30;  // never reached: the stack runs out first

// Half a kilobyte of stack per call, for as long as there is stack.
inline int Recurse(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth >= depthLimit) return 0;
  return Recurse(depth + 1) + frame[0];
}

// A death test's regex for the run-time error report that ends the process with code: "Runtime
// error <code> at $", the address in as many digits as a pointer has, the line's end and the
// start of the trace's first line. In the syntax that POSIX regexes and GoogleTest's own on
// Windows share, the carriage return that ends the line optional: GoogleTest's reading of the
// report drops it on Windows. The report goes to standard output, so the process under test sends
// that to standard error, where the death test looks.
inline std::string RunTimeErrorReport(int code) {
  std::string regex = "Runtime error " + std::to_string(code) + " at \\$";
  for (std::size_t digit = 0; digit < 2 * sizeof(void*); ++digit) regex += "\\w";
  return regex + "\r?\n  \\$";
}
