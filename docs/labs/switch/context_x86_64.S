// Lab: write the fiber switch for x86-64, System V ABI.
//
// fiber_switch(save, resume) suspends the running fiber and resumes another. Write its body.
// This is all you are given; plan the instructions yourself.
//
// - What a call preserves. To its caller, fiber_switch is a function like any other: when the
//   call returns, rbx, rbp, r12-r15 and the stack pointer must hold what they held before it,
//   and so must the control bits of MXCSR and the x87 control word (the floating-point modes).
//   Every other register the caller has saved already, if it needs it.
// - What a suspended fiber is. Nothing but its stack pointer, stored in *save: everything the
//   fiber needs to go on lies on its own stack, from there upwards, in the frame the table
//   below defines (slot_<name> is the offset of <name>'s slot, frame_size the frame's size).
// - What fiber_prepare lays. For a fiber that never ran, fiber_prepare (further down, complete)
//   builds that same frame at the top of the new stack and returns its address, which is the
//   resume of the first switch into the fiber: whatever your switch does with a frame it left,
//   it must do with this one too.
// - What the first switch into a new fiber must find, and leave. The frame's return slot holds
//   .Lfiber_first, r12 the routine to start and r13 its parameter; the stack pointer must be
//   exactly the top of the frame (resume + frame_size), 16-byte aligned, when the switch
//   arrives there, as it must be at the caller of a suspended fiber's fiber_switch.
// - The resume label. fiber_switch_resume must label the first instruction after the stack
//   pointer becomes the resumed fiber's: the debugger shows a suspended fiber from there
//   (context.h). The checker does not need it, nor the unwind information (.cfi_ lines).
//
// Check it with: tools/lab-check switch docs/labs/switch/context_x86_64.S
// Stuck? Ask for the hints one at a time: docs/labs/switch/hints/1.md, 2.md, ...

#if !defined(__x86_64__)
#error "context_x86_64.S is the fiber switch for x86-64 only"
#endif

#include "context_frame.inc"

// A suspended fiber's frame, from its saved stack pointer upwards (context_frame.inc).
        frame_slot mxcsr, 0, 4
        frame_slot x87cw, 4, 4          // the x87 control word, in the low 2 bytes
        frame_slot r15, 8, 8
        frame_slot r14, 16, 8
        frame_slot r13, 24, 8
        frame_slot r12, 32, 8
        frame_slot rbx, 40, 8
        frame_slot rbp, 48, 8
        frame_slot return, 56, 8        // where the fiber resumes
        frame_end 64

        .text

// void fiber_switch(void** save /* rdi */, void* resume /* rsi */)
        .globl  fiber_switch
        .type   fiber_switch, @function
        .p2align 4
fiber_switch:
        // Your switch goes here, with the label fiber_switch_resume in it.
        ud2
        .globl  fiber_switch_resume
        .type   fiber_switch_resume, @notype
fiber_switch_resume:
        ud2
        .size   fiber_switch, .-fiber_switch

// void* fiber_prepare(void* lowest /* rdi, unused */, void* top /* rsi */,
//                     FiberStartRoutine start /* rdx */, void* parameter /* rcx */)
// Builds the frame above with the return address .Lfiber_first (inside fiber_entry), the entry
// routine in r12 and the fiber record, its parameter, in r13, and the caller's MXCSR (without
// the flags it has raised) and x87 control word: a new fiber starts with the modes of the fiber
// that creates it, as on Windows.
        .globl  fiber_prepare
        .type   fiber_prepare, @function
        .p2align 4
fiber_prepare:
        .cfi_startproc
        leaq    -frame_size(%rsi), %rax // the frame ends at top, where fiber_entry finds rsp
        stmxcsr slot_mxcsr(%rax)
        andl    $0xFFC0, slot_mxcsr(%rax) // MXCSR's control bits, not the flags it has raised
        movl    $0, slot_x87cw(%rax)    // fnstcw writes the low 2 bytes
        fnstcw  slot_x87cw(%rax)
        movq    $0, slot_r15(%rax)
        movq    $0, slot_r14(%rax)
        movq    %rcx, slot_r13(%rax)    // r13 = parameter (the fiber record)
        movq    %rdx, slot_r12(%rax)    // r12 = start (the entry routine)
        movq    $0, slot_rbx(%rax)
        movq    $0, slot_rbp(%rax)      // rbp = 0 ends frame-pointer chains here
        leaq    .Lfiber_first(%rip), %rdx
        movq    %rdx, slot_return(%rax)
        ret
        .cfi_endproc
        .size   fiber_prepare, .-fiber_prepare

// A new fiber begins at .Lfiber_first with rsp = top, which is 16-byte aligned: the call below
// pushes its return address, so start sees rsp + 8 aligned at its entry, as every function
// does.
        .type   fiber_entry, @function
        .p2align 4
fiber_entry:
        .cfi_startproc
        // This is the outermost frame of the fiber: tell unwinders and debuggers there is no
        // caller to look for.
        .cfi_undefined rip
        // Never run: the place before .Lfiber_first is fiber_entry's (context.h, the first frame).
        nop
.Lfiber_first:
        movq    %r13, %rdi
        callq   *%r12
        callq   fiber_start_returned@PLT
        ud2
        .cfi_endproc
        .size   fiber_entry, .-fiber_entry

        .section .note.GNU-stack, "", @progbits
