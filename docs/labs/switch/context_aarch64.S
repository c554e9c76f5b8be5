// Lab: write the fiber switch for AArch64, AAPCS64.
//
// fiber_switch(save, resume) suspends the running fiber and resumes another. Write its body.
// This is all you are given; plan the instructions yourself.
//
// - What a call preserves. To its caller, fiber_switch is a function like any other: when the
//   call returns, x19-x28, the frame pointer x29, the stack pointer and the low 64 bits of
//   v8-v15 (d8-d15) must hold what they held before it, and so must the modes in FPCR
//   (rounding, flush-to-zero). The link register x30 holds where the caller resumes. Every
//   other register the caller has saved already, if it needs it. The stack pointer must stay
//   16-byte aligned at all times, not only at calls.
// - What a suspended fiber is. Nothing but its stack pointer, stored in *save: everything the
//   fiber needs to go on lies on its own stack, from there upwards, in the frame the table
//   below defines (slot_<name> is the offset of <name>'s slot, frame_size the frame's size;
//   frame_pair names two slots, one right above the other, as stp and ldp need them).
// - What fiber_prepare lays. For a fiber that never ran, fiber_prepare (further down, complete)
//   builds that same frame at the top of the new stack and returns its address, which is the
//   resume of the first switch into the fiber: whatever your switch does with a frame it left,
//   it must do with this one too.
// - What the first switch into a new fiber must find, and leave. The frame's x30 slot holds
//   .Lfiber_first, x19 the routine to start and x20 its parameter; the stack pointer must be
//   exactly the top of the frame (resume + frame_size) when the switch arrives there, as it
//   must be at the caller of a suspended fiber's fiber_switch.
// - The resume label. fiber_switch_resume must label the first instruction after the stack
//   pointer becomes the resumed fiber's: the debugger shows a suspended fiber from there
//   (context.h). The checker does not need it, nor the unwind information (.cfi_ lines).
//
// Check it with: tools/lab-check switch --processor aarch64 docs/labs/switch/context_aarch64.S
// Stuck? Ask for the hints one at a time: docs/labs/switch/hints/1.md, 2.md, ...

#if !defined(__aarch64__)
#error "context_aarch64.S is the fiber switch for AArch64 only"
#endif

#include "context_frame.inc"

// A suspended fiber's frame, from its saved stack pointer upwards (context_frame.inc).
        frame_slot x19, 0, 8
        frame_slot x20, 8, 8
        frame_slot x21, 16, 8
        frame_slot x22, 24, 8
        frame_slot x23, 32, 8
        frame_slot x24, 40, 8
        frame_slot x25, 48, 8
        frame_slot x26, 56, 8
        frame_slot x27, 64, 8
        frame_slot x28, 72, 8
        frame_slot x29, 80, 8
        frame_slot x30, 88, 8           // where the fiber resumes
        frame_slot d8, 96, 8
        frame_slot d9, 104, 8
        frame_slot d10, 112, 8
        frame_slot d11, 120, 8
        frame_slot d12, 128, 8
        frame_slot d13, 136, 8
        frame_slot d14, 144, 8
        frame_slot d15, 152, 8
        frame_slot fpcr, 160, 8
        frame_end 176                   // 8 bytes unused
// stp and ldp move these pairs.
        frame_pair x19, x20
        frame_pair x21, x22
        frame_pair x23, x24
        frame_pair x25, x26
        frame_pair x27, x28
        frame_pair x29, x30
        frame_pair d8, d9
        frame_pair d10, d11
        frame_pair d12, d13
        frame_pair d14, d15

        .text

// void fiber_switch(void** save /* x0 */, void* resume /* x1 */)
        .globl  fiber_switch
        .type   fiber_switch, %function
        .p2align 4
fiber_switch:
        // Your switch goes here, with the label fiber_switch_resume in it.
        brk     #0
        .globl  fiber_switch_resume
        .type   fiber_switch_resume, %notype
fiber_switch_resume:
        brk     #0
        .size   fiber_switch, .-fiber_switch

// void* fiber_prepare(void* lowest /* x0, unused */, void* top /* x1 */,
//                     FiberStartRoutine start /* x2 */, void* parameter /* x3 */)
// Builds the frame above with x30 = .Lfiber_first (inside fiber_entry), the entry routine in x19
// and the fiber record, its parameter, in x20, every other register zero and FPCR the caller's
// as it is now: a new fiber starts with the modes of the fiber that creates it, as on Windows.
        .globl  fiber_prepare
        .type   fiber_prepare, %function
        .p2align 4
fiber_prepare:
        .cfi_startproc
        sub     x0, x1, #frame_size     // the frame ends at top, where fiber_entry finds sp
        stp     x2, x3, [x0, #slot_x19] // x19 = start, x20 = parameter: entry routine, record
        stp     xzr, xzr, [x0, #slot_x21]
        stp     xzr, xzr, [x0, #slot_x23]
        stp     xzr, xzr, [x0, #slot_x25]
        stp     xzr, xzr, [x0, #slot_x27]
        adr     x9, .Lfiber_first
        stp     xzr, x9, [x0, #slot_x29] // x29 = 0 ends frame-pointer chains here
        stp     xzr, xzr, [x0, #slot_d8]
        stp     xzr, xzr, [x0, #slot_d10]
        stp     xzr, xzr, [x0, #slot_d12]
        stp     xzr, xzr, [x0, #slot_d14]
        mrs     x9, fpcr
        stp     x9, xzr, [x0, #slot_fpcr] // FPCR and the unused 8 bytes
        ret
        .cfi_endproc
        .size   fiber_prepare, .-fiber_prepare

// A new fiber begins at .Lfiber_first, reached by fiber_switch's ret with sp = top.
        .type   fiber_entry, %function
        .p2align 4
fiber_entry:
        .cfi_startproc
        // This is the outermost frame of the fiber: tell unwinders and debuggers there is no
        // caller to look for.
        .cfi_undefined x30
        // Never run: the place before .Lfiber_first is fiber_entry's (context.h, the first frame).
        nop
.Lfiber_first:
        mov     x0, x20
        blr     x19
        bl      fiber_start_returned
        brk     #0
        .cfi_endproc
        .size   fiber_entry, .-fiber_entry

        .section .note.GNU-stack, "", %progbits
