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
//
// For the debugger (fibers/posix/fiber_gdb.py), a switch routine written for a processor
// provides two more things, so that a suspended fiber's frames can be shown from memory alone:
// - a global label fiber_switch_resume inside fiber_switch, right after the stack pointer is
//   loaded, where the unwind information (CFI) describes the frame a suspended fiber's stack
//   holds: its canonical frame address from the stack pointer, and where the return address and
//   every register a call preserves are kept. The debugger unwinds from that address with the
//   fiber's saved stack pointer, and knows nothing else about the frame. As for any return
//   address, gdb takes the unwind row in force at the instruction before the label, so that
//   row must describe the frame too (it does when both stacks have the same shape). On 32-bit
//   ARM the debugger takes the switch to be Thumb code;
// - fiber_entry, the first frame of every fiber, marking its return address undefined, so that
//   a backtrace ends there.
// The ucontext switch has neither: its registers are kept in a ucontext_t, not on the stack.
void fiber_switch(void** save, void* resume);

// Lays out a first frame at the top of a fresh stack, which spans [lowest, top), so that
// fiber_switch to the returned pointer enters start(parameter) with the alignment the ABI gives
// a function's entry. top must be 16-byte aligned. The switch routines written for a processor
// need only top; the portable one hands the whole stack to the system.
void* fiber_prepare(void* lowest, void* top, FiberStartRoutine start, void* parameter);

// Called when a start routine returns: there is no fiber to go back to. Does not return.
[[noreturn]] void fiber_start_returned();
}
