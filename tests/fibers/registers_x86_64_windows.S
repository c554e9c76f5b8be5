// The register test's routine for 64-bit Windows, the Windows x64 calling convention
// (registers.h), with kernel32's SwitchToFiber. It preserves more than System V's: rdi, rsi and
// xmm6-xmm15 too. Its slots, 8 bytes each, in the order of the table in
// registers_x86_64_windows.cpp, an xmm register in two (its low half first):
//
//   +0 rbx  +8 rbp  +16 rdi  +24 rsi  +32 r12  +40 r13  +48 r14  +56 r15  +64 rsp
//   +72 MXCSR  +80 x87 control word  +88 xmm6 ... +232 xmm15

#if !defined(__x86_64__) || !defined(_WIN64)
#error "registers_x86_64_windows.S is the register test for 64-bit Windows only"
#endif

        .text

// void registers_switch(uint64_t* loaded /* rcx */, uint64_t* found /* rdx */,
//                       const void* switcher /* r8 */, void* first /* r9 */,
//                       void* second /* 40(%rsp) */)
        .globl  registers_switch
        .p2align 4
registers_switch:
        // The caller's registers first: this is a function like any other. Below the pushes:
        // +0 the 32 bytes a callee may use, +32 MXCSR, +36 x87 control word, +40 found,
        // +48 xmm6-xmm15, 8 bytes unused; rsp is 16-byte aligned at the call.
        pushq   %rbp
        pushq   %rbx
        pushq   %rdi
        pushq   %rsi
        pushq   %r12
        pushq   %r13
        pushq   %r14
        pushq   %r15
        subq    $216, %rsp
        stmxcsr 32(%rsp)
        fnstcw  36(%rsp)
        movq    %rdx, 40(%rsp)
        movdqu  %xmm6, 48(%rsp)
        movdqu  %xmm7, 64(%rsp)
        movdqu  %xmm8, 80(%rsp)
        movdqu  %xmm9, 96(%rsp)
        movdqu  %xmm10, 112(%rsp)
        movdqu  %xmm11, 128(%rsp)
        movdqu  %xmm12, 144(%rsp)
        movdqu  %xmm13, 160(%rsp)
        movdqu  %xmm14, 176(%rsp)
        movdqu  %xmm15, 192(%rsp)

        movq    %rcx, %rax
        movq    %r8, %r10
        movq    0(%rax), %rbx
        movq    8(%rax), %rbp
        movq    16(%rax), %rdi
        movq    24(%rax), %rsi
        movq    32(%rax), %r12
        movq    40(%rax), %r13
        movq    48(%rax), %r14
        movq    56(%rax), %r15
        ldmxcsr 72(%rax)
        fldcw   80(%rax)
        movdqu  88(%rax), %xmm6
        movdqu  104(%rax), %xmm7
        movdqu  120(%rax), %xmm8
        movdqu  136(%rax), %xmm9
        movdqu  152(%rax), %xmm10
        movdqu  168(%rax), %xmm11
        movdqu  184(%rax), %xmm12
        movdqu  200(%rax), %xmm13
        movdqu  216(%rax), %xmm14
        movdqu  232(%rax), %xmm15
        movq    %rsp, 64(%rax)
        movq    %r9, %rcx
        movq    320(%rsp), %rdx         // second: 40 bytes above the return address
        callq   *%r10

        movq    40(%rsp), %rax
        movq    %rbx, 0(%rax)
        movq    %rbp, 8(%rax)
        movq    %rdi, 16(%rax)
        movq    %rsi, 24(%rax)
        movq    %r12, 32(%rax)
        movq    %r13, 40(%rax)
        movq    %r14, 48(%rax)
        movq    %r15, 56(%rax)
        movq    %rsp, 64(%rax)
        stmxcsr 72(%rax)
        fnstcw  80(%rax)
        movdqu  %xmm6, 88(%rax)
        movdqu  %xmm7, 104(%rax)
        movdqu  %xmm8, 120(%rax)
        movdqu  %xmm9, 136(%rax)
        movdqu  %xmm10, 152(%rax)
        movdqu  %xmm11, 168(%rax)
        movdqu  %xmm12, 184(%rax)
        movdqu  %xmm13, 200(%rax)
        movdqu  %xmm14, 216(%rax)
        movdqu  %xmm15, 232(%rax)

        ldmxcsr 32(%rsp)
        fldcw   36(%rsp)
        movdqu  48(%rsp), %xmm6
        movdqu  64(%rsp), %xmm7
        movdqu  80(%rsp), %xmm8
        movdqu  96(%rsp), %xmm9
        movdqu  112(%rsp), %xmm10
        movdqu  128(%rsp), %xmm11
        movdqu  144(%rsp), %xmm12
        movdqu  160(%rsp), %xmm13
        movdqu  176(%rsp), %xmm14
        movdqu  192(%rsp), %xmm15
        addq    $216, %rsp
        popq    %r15
        popq    %r14
        popq    %r13
        popq    %r12
        popq    %rsi
        popq    %rdi
        popq    %rbx
        popq    %rbp
        ret
