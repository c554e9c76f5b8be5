// Lab: the fiber switch that keeps the registers in the fiber record, x86-64, System V ABI.
//
// Write fiber_switch and fiber_prepare below. This is all you are given; plan the instructions
// yourself.
//
// - What a call preserves. To its caller, fiber_switch is a function like any other: when the
//   call returns, rbx, rbp, r12-r15 and the stack pointer must hold what they held before it,
//   and so must the control bits of MXCSR and the x87 control word (the floating-point modes).
//   Every other register the caller has saved already, if it needs it.
// - What a suspended fiber is. Its context, a FiberContext in its fiber record, and nothing
//   else: the stack pointer it resumes with, the address it resumes at, and a field for every
//   register a call preserves. record_x86_64.h gives the layout: RECORD_<FIELD> is the field's
//   offset from the context's start. Nothing of the switch's goes on a fiber's stack.
// - fiber_switch(save, resume) leaves the running fiber suspended in the context *save, so that
//   a later switch to save carries on as if this call had returned, and carries on with the
//   fiber suspended in *resume.
// - fiber_prepare(context, top, start, parameter) fills the context of a fiber that never ran,
//   whose stack ends at top (16-byte aligned), so that the first switch to it makes the call
//   start(parameter) as any call would: the stack aligned as the ABI has it at a function's
//   first instruction, with the floating-point modes its creator has at fiber_prepare (MXCSR's
//   control bits, not the flags it has raised). A start routine that returns has no fiber to
//   go back to: then fiber_start_returned() must be called, which does not return.
//
// Check it with: tools/lab-check record docs/labs/record/context_x86_64.S
// Stuck? Ask for the hints one at a time: docs/labs/record/hints/1.md, 2.md, 3.md.

#if !defined(__x86_64__)
#error "context_x86_64.S is the fiber switch for x86-64 only"
#endif

#include "record_x86_64.h"

        .text

// void fiber_switch(FiberContext* save /* rdi */, const FiberContext* resume /* rsi */)
        .globl  fiber_switch
        .type   fiber_switch, @function
        .p2align 4
fiber_switch:
        // Your switch goes here.
        ud2
        .size   fiber_switch, .-fiber_switch

// void fiber_prepare(FiberContext* context /* rdi */, void* top /* rsi */,
//                    FiberStartRoutine start /* rdx */, void* parameter /* rcx */)
        .globl  fiber_prepare
        .type   fiber_prepare, @function
        .p2align 4
fiber_prepare:
        // Yours too.
        ud2
        .size   fiber_prepare, .-fiber_prepare

        .section .note.GNU-stack, "", @progbits
