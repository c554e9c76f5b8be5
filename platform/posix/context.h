// The processor-specific half of the fiber layer: one assembly file per processor provides these.
//
// A suspended fiber is nothing but its stack pointer: the switch pushes every register that a
// call must preserve onto the running fiber's stack, stores the stack pointer, loads the other
// fiber's and pops its registers. Everything else a call may clobber, the compiler has already
// saved around the call.
#pragma once

#include "fiber.h"

extern "C" {

// Saves the running fiber's registers on its stack, stores its stack pointer in *save, and
// resumes the fiber whose stack pointer is resume. Returns when a switch resumes *save.
void fiber_switch(void** save, void* resume);

// Lays out a first frame at the top of a fresh stack, which spans [lowest, top), so that
// fiber_switch to the returned pointer enters start(parameter) with the alignment the ABI gives
// a function's entry. top must be 16-byte aligned. The switch routines written for a processor
// need only top; the portable one hands the whole stack to the system.
void* fiber_prepare(void* lowest, void* top, FiberStartRoutine start, void* parameter);

// Called when a start routine returns: there is no fiber to go back to. Does not return.
[[noreturn]] void fiber_start_returned();
}
