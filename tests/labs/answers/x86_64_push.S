// A right answer to the x86-64 switch lab, with pushes and pops.

        .text

// void fiber_switch(void** save /* rdi */, void* resume /* rsi */)
        .globl  fiber_switch
        .type   fiber_switch, @function
        .p2align 4
fiber_switch:
        pushq   %rbp
        pushq   %rbx
        pushq   %r12
        pushq   %r13
        pushq   %r14
        pushq   %r15
        subq    $8, %rsp
        stmxcsr (%rsp)
        fnstcw  4(%rsp)

        movq    %rsp, (%rdi)
        movq    %rsi, %rsp
fiber_switch_resume:
        ldmxcsr (%rsp)
        fldcw   4(%rsp)
        addq    $8, %rsp
        popq    %r15
        popq    %r14
        popq    %r13
        popq    %r12
        popq    %rbx
        popq    %rbp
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
        leaq    -64(%rsi), %rax         // top - 64 keeps the frame 16-byte aligned
        stmxcsr (%rax)
        andl    $0xFFC0, (%rax)         // MXCSR's control bits, not the flags it has raised
        fnstcw  4(%rax)                 // the x87 control word
        movw    $0, 6(%rax)
        movq    $0, 8(%rax)             // r15
        movq    $0, 16(%rax)            // r14
        movq    %rcx, 24(%rax)          // r13 = parameter (the fiber record)
        movq    %rdx, 32(%rax)          // r12 = start (the entry routine)
        movq    $0, 40(%rax)            // rbx
        movq    $0, 48(%rax)            // rbp = 0 ends frame-pointer chains here
        leaq    .Lfiber_first(%rip), %rdx
        movq    %rdx, 56(%rax)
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
