// The processor-specific half of the fiber layer: one assembly file per processor provides these.
//
// A suspended fiber is nothing but its stack pointer: the switch saves every register that a
// call must preserve on the running fiber's stack, stores the stack pointer, loads the other
// fiber's and loads its registers from there. Everything else a call may clobber, the compiler has
// already saved around the call.
//
// What the switch does not save, because it belongs to the thread, not to a fiber: the signal
// mask (the ucontext switch's swapcontext does keep it, at a system call a switch), the segment
// bases (x86's fs and gs) and so the thread-local storage they point to, and the thread pointer
// of the other processors (AArch64's tpidr_el0, POWER's r13, RISC-V's tp, ...). A fiber that
// moves to another thread sees that thread's thread-local variables. Which registers each
// processor's switch does save is its entry in fibers/processors.json (callee_saved, control).
#pragma once

#include "fiber_services.h"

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
//   stack pointer is loaded, is where a suspended fiber resumes. The debugger (vlakna-gdb.py)
//   shows a suspended fiber's frames from memory alone: it unwinds from that address with the
//   fiber's saved stack pointer, and knows nothing else about the frame. As for any return
//   address, gdb takes the unwind row in force at the instruction before the label, so that row
//   must describe the frame too, as it does by the rule above. On 32-bit ARM the debugger marks
//   the resumed frame as Thumb code, which armhf's switch is; armel's is ARM code, and there gdb
//   goes by the program's mapping symbols instead.
//   With register windows (SPARC) it takes the switch frame's fp and i7 from the register save
//   area at the saved stack pointer plus the bias, where any flushed frame keeps its window: the
//   switch stores them there.
// - The first frame. fiber_entry, the first frame of every fiber, marks its return address
//   undefined, so that a backtrace ends there. While fiber_switch restores a new fiber, the
//   address it resumes at (in the link register, or the return address on its stack, or both) is
//   fiber_entry's label .Lfiber_first, and a debugger looks for the caller's code just before a
//   return address (the call itself). An instruction that never runs, a nop, stands right before
//   the label, so that this place is part of fiber_entry, with its unwind information, instead
//   of padding that belongs to no function.
// - The way out. A switch leaves with the stack pointer at the top of the frame it restored, to
//   the resume address it loaded, by the processor's plain return unless a measurement showed
//   that return mispredicted. A processor predicts a return from a stack of the call sites it
//   has seen: rightly when the switch goes back to the instruction that called it, the same one
//   in SwitchToFiber on either fiber, as on 32-bit x86 (a round trip took 29-31 ns with ret or
//   with a jump); wrongly at every switch when SwitchToFiber ends in a tail call of the switch,
//   which then returns into a different caller on each fiber. On x86-64 it does, and a round
//   trip took 25 ns with ret, 13 ns with a jump through a scratch register, which is predicted
//   from its own history: that switch jumps. SwitchToFiber tail-calls the switch on the other
//   processors whose entry in fibers/processors.json says tail_call too, but those switches
//   have run only under qemu, which times nothing a processor predicts: they keep the plain
//   return until measured on their hardware. Where tail_call is false SwitchToFiber calls the
//   switch, as on 32-bit x86.
// The ucontext switch has none of this: its registers are kept in a ucontext_t, not on the stack.
void fiber_switch(void** save, void* resume);

// Lays out a first frame at the top of a fresh stack, which spans [lowest, top), so that
// fiber_switch to the returned pointer enters start(parameter) with the alignment the ABI gives
// a function's entry, and with the floating-point modes the caller has now (its exception flags
// left out): a new fiber starts with its creator's modes, as on Windows. top must be 16-byte
// aligned. The switch routines written for a processor need only top; the portable one hands
// the whole stack to the system.
void* fiber_prepare(void* lowest, void* top, FiberStartRoutine start, void* parameter);

// Called when a start routine returns: there is no fiber to go back to. Does not return.
[[noreturn]] void fiber_start_returned();
}
