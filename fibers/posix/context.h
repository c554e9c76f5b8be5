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
// A switch routine written for a processor (context_<processor>.S) keeps to these rules:
// - The frame. A suspended fiber's stack holds, from its saved stack pointer upwards, one frame:
//   a slot for every register a call preserves, the floating-point modes and the address where
//   the fiber resumes. The switch file defines the frame once, as a table of slots
//   (context_frame.inc) that its stores, its loads, fiber_prepare and its unwind information
//   (.cfi_rel_offset) all use, and that the assembler checks.
// - The unwind information. Both stacks have that frame's shape on either side of the
//   stack-pointer exchange, so the switch's unwind information (CFI) describes the frame at every
//   instruction: its canonical frame address from the stack pointer, and the slot of the return
//   address and of every preserved register.
// - The resume label. A global label fiber_switch_resume inside fiber_switch, right after the
//   stack pointer is loaded, is where a suspended fiber resumes. The debugger (fiber_gdb.py)
//   shows a suspended fiber's frames from memory alone: it unwinds from that address with the
//   fiber's saved stack pointer, and knows nothing else about the frame. As for any return
//   address, gdb takes the unwind row in force at the instruction before the label, so that row
//   must describe the frame too, as it does by the rule above. On 32-bit ARM the debugger takes
//   the switch to be Thumb code.
// - The first frame. fiber_entry, the first frame of every fiber, marks its return address
//   undefined, so that a backtrace ends there.
// - The way out. A switch leaves with the stack pointer at the top of the frame it restored, to
//   the resume address it loaded, by the processor's plain return unless a measurement showed
//   the return mispredicted: a processor may predict a return from a stack of the call sites it
//   has seen, and after a switch that stack names the caller on the other fiber. On x86-64 it
//   was (a round trip took twice as long with ret), so that switch jumps through a scratch
//   register, which is predicted from its own history. The other switches have been run only
//   under qemu, which times nothing a processor predicts, so they keep the plain return.
// The ucontext switch has none of this: its registers are kept in a ucontext_t, not on the stack.
void fiber_switch(void** save, void* resume);

// Lays out a first frame at the top of a fresh stack, which spans [lowest, top), so that
// fiber_switch to the returned pointer enters start(parameter) with the alignment the ABI gives
// a function's entry. top must be 16-byte aligned. The switch routines written for a processor
// need only top; the portable one hands the whole stack to the system.
void* fiber_prepare(void* lowest, void* top, FiberStartRoutine start, void* parameter);

// Called when a start routine returns: there is no fiber to go back to. Does not return.
[[noreturn]] void fiber_start_returned();
}
