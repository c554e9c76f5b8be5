// The calling thread's fiber, made the first time it is asked for: the tests of an executable
// may share a process (valgrind runs them all in one, a death test forks it), and a thread
// becomes a fiber only once.
#pragma once

#include "fiber.h"

inline FiberHandle ThreadFiber() {
  return IsThreadAFiber() ? GetCurrentFiber() : ConvertThreadToFiber(nullptr);
}

