// The register test's routine for x86-64, System V ABI (registers.h). Its slots, 8 bytes each,
// in the order of the table in registers_x86_64.cpp:
//
//   +0 rbx  +8 rbp  +16 r12  +24 r13  +32 r14  +40 r15  +48 rsp  +56 MXCSR  +64 x87 control word

        .text

// void registers_switch(uint64_t* loaded /* rdi */, uint64_t* found /* rsi */,
//                       const void* switcher /* rdx */, void* first /* rcx */,
//                       void* second /* r8 */)
        .globl  registers_switch
        .type   registers_switch, @function
        .p2align 4
registers_switch:
        .cfi_startproc
        // The caller's registers first: this is a function like any other.
        pushq   %rbp
        .cfi_adjust_cfa_offset 8
        pushq   %rbx
        .cfi_adjust_cfa_offset 8
        pushq   %r12
        .cfi_adjust_cfa_offset 8
        pushq   %r13
        .cfi_adjust_cfa_offset 8
        pushq   %r14
        .cfi_adjust_cfa_offset 8
        pushq   %r15
        .cfi_adjust_cfa_offset 8
        subq    $24, %rsp               // +0 MXCSR, +4 x87 control word, +8 found; rsp aligned
        .cfi_adjust_cfa_offset 24
        stmxcsr (%rsp)
        fnstcw  4(%rsp)
        movq    %rsi, 8(%rsp)

        movq    0(%rdi), %rbx
        movq    8(%rdi), %rbp
        movq    16(%rdi), %r12
        movq    24(%rdi), %r13
        movq    32(%rdi), %r14
        movq    40(%rdi), %r15
        ldmxcsr 56(%rdi)
        fldcw   64(%rdi)
        movq    %rsp, 48(%rdi)
        movq    %rcx, %rdi
        movq    %r8, %rsi
        callq   *%rdx

        movq    8(%rsp), %rax
        movq    %rbx, 0(%rax)
        movq    %rbp, 8(%rax)
        movq    %r12, 16(%rax)
        movq    %r13, 24(%rax)
        movq    %r14, 32(%rax)
        movq    %r15, 40(%rax)
        movq    %rsp, 48(%rax)
        stmxcsr 56(%rax)
        fnstcw  64(%rax)

        ldmxcsr (%rsp)
        fldcw   4(%rsp)
        addq    $24, %rsp
        .cfi_adjust_cfa_offset -24
        popq    %r15
        .cfi_adjust_cfa_offset -8
        popq    %r14
        .cfi_adjust_cfa_offset -8
        popq    %r13
        .cfi_adjust_cfa_offset -8
        popq    %r12
        .cfi_adjust_cfa_offset -8
        popq    %rbx
        .cfi_adjust_cfa_offset -8
        popq    %rbp
        .cfi_adjust_cfa_offset -8
        ret
        .cfi_endproc
        .size   registers_switch, .-registers_switch

        .section .note.GNU-stack, "", @progbits
