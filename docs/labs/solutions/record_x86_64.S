// The record lab's answer for x86-64, System V ABI (docs/labs/record/): the registers a call
// preserves are kept in the fiber record's context (record_x86_64.h), nothing on the stack.

#if !defined(__x86_64__)
#error "record_x86_64.S is the fiber switch for x86-64 only"
#endif

#include "record_x86_64.h"

        .text

// void fiber_switch(FiberContext* save /* rdi */, const FiberContext* resume /* rsi */)
        .globl  fiber_switch
        .type   fiber_switch, @function
        .p2align 4
fiber_switch:
        // The call pushed where it returns to: the fiber resumes there, with the stack pointer
        // as the return would leave it, 8 bytes higher.
        movq    (%rsp), %rax
        movq    %rax, RECORD_RESUME(%rdi)
        leaq    8(%rsp), %rax
        movq    %rax, RECORD_SP(%rdi)
        movq    %rbx, RECORD_RBX(%rdi)
        movq    %rbp, RECORD_RBP(%rdi)
        movq    %r12, RECORD_R12(%rdi)
        movq    %r13, RECORD_R13(%rdi)
        movq    %r14, RECORD_R14(%rdi)
        movq    %r15, RECORD_R15(%rdi)
        stmxcsr RECORD_MXCSR(%rdi)
        fnstcw  RECORD_X87CW(%rdi)

        ldmxcsr RECORD_MXCSR(%rsi)
        fldcw   RECORD_X87CW(%rsi)
        movq    RECORD_RBX(%rsi), %rbx
        movq    RECORD_RBP(%rsi), %rbp
        movq    RECORD_R12(%rsi), %r12
        movq    RECORD_R13(%rsi), %r13
        movq    RECORD_R14(%rsi), %r14
        movq    RECORD_R15(%rsi), %r15
        movq    RECORD_SP(%rsi), %rsp
        jmpq    *RECORD_RESUME(%rsi)
        .size   fiber_switch, .-fiber_switch

// void fiber_prepare(FiberContext* context /* rdi */, void* top /* rsi */,
//                    FiberStartRoutine start /* rdx */, void* parameter /* rcx */)
// The first switch into the fiber jumps to .Lfiber_first with rsp = top, 16-byte aligned, the
// start routine in r12 and its parameter in r13, with the creator's modes (MXCSR without the
// flags it has raised).
        .globl  fiber_prepare
        .type   fiber_prepare, @function
        .p2align 4
fiber_prepare:
        movq    %rsi, RECORD_SP(%rdi)
        leaq    .Lfiber_first(%rip), %rax
        movq    %rax, RECORD_RESUME(%rdi)
        movq    $0, RECORD_RBX(%rdi)
        movq    $0, RECORD_RBP(%rdi)    // rbp = 0 ends frame-pointer chains here
        movq    %rdx, RECORD_R12(%rdi)
        movq    %rcx, RECORD_R13(%rdi)
        movq    $0, RECORD_R14(%rdi)
        movq    $0, RECORD_R15(%rdi)
        stmxcsr RECORD_MXCSR(%rdi)
        andl    $0xFFC0, RECORD_MXCSR(%rdi)
        movl    $0, RECORD_X87CW(%rdi)
        fnstcw  RECORD_X87CW(%rdi)
        ret
        .size   fiber_prepare, .-fiber_prepare

// A new fiber's first frame: the call pushes its return address, so start finds rsp + 8
// aligned at its entry, as every function does.
        .type   fiber_entry, @function
        .p2align 4
fiber_entry:
        .cfi_startproc
        .cfi_undefined rip
        nop
.Lfiber_first:
        movq    %r13, %rdi
        callq   *%r12
        callq   fiber_start_returned@PLT
        ud2
        .cfi_endproc
        .size   fiber_entry, .-fiber_entry

        .section .note.GNU-stack, "", @progbits
