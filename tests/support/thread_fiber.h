// The calling thread's fiber, made the first time it is asked for: the tests of an executable
// may share a process (valgrind runs them all in one, a death test forks it), and a thread
// becomes a fiber only once.
#pragma once

#include "fiber.h"

// GetCurrentFiber reads the thread's information block through fs on Windows, which GCC 12 takes
// for an access to an empty array.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
inline FiberHandle ThreadFiber() {
  return IsThreadAFiber() ? GetCurrentFiber() : ConvertThreadToFiber(nullptr);
}
#pragma GCC diagnostic pop
