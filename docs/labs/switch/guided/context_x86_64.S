// Lab, step by step: write the fiber switch for x86-64, System V ABI.
//
// fiber_switch below exchanges the stack pointers and nothing else: the saves and restores are
// left out. Write them, so that a suspended fiber's stack holds, from its saved stack pointer
// upwards, exactly what fiber_prepare (further down, complete) lays for a new fiber: the frame
// of the table below, where slot_<name> is the offset of <name>'s slot. MXCSR is stored with
// stmxcsr (4 bytes), the x87 control word with fnstcw (2 bytes, in the low half of its slot).
//
// A call preserves rbx, rbp, r12-r15, the stack pointer, the control bits of MXCSR and the x87
// control word; everything else is the caller's to save (docs/lesson.md, section 5).
// Check it with: tools/lab-check switch docs/labs/switch/guided/context_x86_64.S
// The unwind information (.cfi_ lines) is for debuggers only; the checker does not need it.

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
        // TODO: push rbp, rbx, r12, r13, r14, r15, then make room for the two control words
        // and store MXCSR and the x87 control word there.

        movq    %rsp, (%rdi)            // the running fiber is now suspended here
        movq    %rsi, %rsp              // and the other one's stack is ours
fiber_switch_resume:

        // TODO: load the two control words, drop their 8 bytes, pop the six registers in the
        // reverse order, and return to the address on top of the stack.
        ret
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

// A new fiber begins at .Lfiber_first, reached by fiber_switch's jump with rsp = top, which is
// 16-byte aligned: the call below pushes its return address, so start sees rsp + 8 aligned at
// its entry, as every function does.
        .type   fiber_entry, @function
        .p2align 4
fiber_entry:
        .cfi_startproc
        // This is the outermost frame of the fiber: tell unwinders and debuggers there is no
        // caller to look for.
        .cfi_undefined rip
        // Never run. While fiber_switch restores a new fiber, the return address on its stack is
        // .Lfiber_first, and a debugger looks for the caller's code at the byte before a return
        // address (the call itself). This instruction makes that byte part of fiber_entry, with
        // the unwind information above, instead of padding that belongs to no function.
        nop
.Lfiber_first:
        movq    %r13, %rdi
        callq   *%r12
        callq   fiber_start_returned@PLT
        ud2
        .cfi_endproc
        .size   fiber_entry, .-fiber_entry

// A suspended fiber resumes at fiber_switch_resume, with its saved stack pointer: a debugger
// shows its frames by unwinding from there with that stack pointer, and the unwind information
// there says where the frame above keeps every register (context.h).
        .globl  fiber_switch_resume
        .type   fiber_switch_resume, @notype

        .section .note.GNU-stack, "", @progbits
