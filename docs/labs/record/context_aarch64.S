// Lab: the fiber switch that keeps the registers in the fiber record, AArch64, AAPCS64.
//
// Write fiber_switch and fiber_prepare below. This is all you are given; plan the instructions
// yourself.
//
// - What a call preserves. To its caller, fiber_switch is a function like any other: when the
//   call returns, x19-x28, the frame pointer x29, the stack pointer and the low 64 bits of
//   v8-v15 (d8-d15) must hold what they held before it, and so must the modes in FPCR
//   (rounding, flush-to-zero). The link register x30 holds where the call returns to. Every
//   other register the caller has saved already, if it needs it. The stack pointer must stay
//   16-byte aligned at all times.
// - What a suspended fiber is. Its context, a FiberContext in its fiber record, and nothing
//   else: the stack pointer it resumes with, the address it resumes at, and a field for every
//   register a call preserves. record_aarch64.h gives the layout: RECORD_<FIELD> is the field's
//   offset from the context's start. Nothing of the switch's goes on a fiber's stack.
// - fiber_switch(save, resume) leaves the running fiber suspended in the context *save, so that
//   a later switch to save carries on as if this call had returned, and carries on with the
//   fiber suspended in *resume.
// - fiber_prepare(context, top, start, parameter) fills the context of a fiber that never ran,
//   whose stack ends at top (16-byte aligned), so that the first switch to it makes the call
//   start(parameter) as any call would, with the floating-point modes its creator has at
//   fiber_prepare. A start routine that returns has no fiber to go back to: then
//   fiber_start_returned() must be called, which does not return.
//
// Check it with: tools/lab-check record --processor aarch64 docs/labs/record/context_aarch64.S
// Stuck? Ask for the hints one at a time: docs/labs/record/hints/1.md, 2.md, 3.md.

#if !defined(__aarch64__)
#error "context_aarch64.S is the fiber switch for AArch64 only"
#endif

#include "record_aarch64.h"

        .text

// void fiber_switch(FiberContext* save /* x0 */, const FiberContext* resume /* x1 */)
        .globl  fiber_switch
        .type   fiber_switch, %function
        .p2align 4
fiber_switch:
        // Your switch goes here.
        brk     #0
        .size   fiber_switch, .-fiber_switch

// void fiber_prepare(FiberContext* context /* x0 */, void* top /* x1 */,
//                    FiberStartRoutine start /* x2 */, void* parameter /* x3 */)
        .globl  fiber_prepare
        .type   fiber_prepare, %function
        .p2align 4
fiber_prepare:
        // Yours too.
        brk     #0
        .size   fiber_prepare, .-fiber_prepare

        .section .note.GNU-stack, "", %progbits
