// Fiber services: turn the thread into a fiber, create fibers, and switch between them.
//
// A fiber is a stack of its own plus the registers a call preserves. Control passes only inside
// SwitchToFiber, so fibers on one thread run strictly one at a time.
#pragma once

#include <cstddef>

// Names a fiber. Opaque: only these functions look inside.
using FiberHandle = void*;

// The calling convention of a fiber start routine; the default one on this platform.
#define FIBER_ROUTINE

using FiberStartRoutine = void(FIBER_ROUTINE*)(FiberHandle parameter);

// Makes the calling thread a fiber and returns its handle. Switching to that handle later resumes
// the caller inside its own pending SwitchToFiber. Calling it again returns the running fiber.
FiberHandle ConvertThreadToFiber(void* parameter);

// Creates a fiber that runs start(parameter) on a stack of its own from the first switch to it.
// Stack size 0 means the build's default (VLAKNA_DEFAULT_STACK_SIZE). The stack is reserved, not
// committed: a page costs memory only once it is touched, and an inaccessible guard region below
// it makes an overflow fault at once. When no fiber can be made the program stops with a run-time
// error report.
FiberHandle CreateFiber(std::size_t stackSize, FiberStartRoutine start, void* parameter);

// Suspends the calling fiber here and resumes fiber, where it was suspended or at the start of
// its start routine. Returns when some fiber switches back to the caller. Memory written before
// the switch is seen by the fiber that runs next.
void SwitchToFiber(FiberHandle fiber);
