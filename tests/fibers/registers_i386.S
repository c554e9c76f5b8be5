// The register test's routine for 32-bit x86 (registers.h), for both ABIs it is built for: the
// System V i386 ABI on Linux, with our switch, and 32-bit Windows, with kernel32's. Its slots,
// 8 bytes each (a register fills the low 4), in the order of the table in registers_i386.cpp:
//
//   +0 ebx  +8 esi  +16 edi  +24 ebp  +32 esp  +40 MXCSR  +48 x87 control word
//
// Windows differs in three things: C names carry a leading underscore, its objects are not ELF,
// and kernel32's SwitchToFiber is stdcall, taking its argument off the stack as it returns.

#define CONCATENATE(a, b) a##b
#define NAME(prefix, name) CONCATENATE(prefix, name)
#define registers_switch NAME(__USER_LABEL_PREFIX__, registers_switch)

        .text

// void registers_switch(uint64_t* loaded /* 4(%esp) */, uint64_t* found /* 8(%esp) */,
//                       const void* switcher /* 12(%esp) */, void* first /* 16(%esp) */,
//                       void* second /* 20(%esp) */)
        .globl  registers_switch
#if defined(__ELF__)
        .type   registers_switch, @function
#endif
        .p2align 4
registers_switch:
        .cfi_startproc
        // The caller's registers first: this is a function like any other.
        pushl   %ebp
        .cfi_adjust_cfa_offset 4
        pushl   %ebx
        .cfi_adjust_cfa_offset 4
        pushl   %esi
        .cfi_adjust_cfa_offset 4
        pushl   %edi
        .cfi_adjust_cfa_offset 4
        // +0 and +4 the switch's arguments, +8 MXCSR, +12 x87 control word, +16 found; esp
        // aligned.
        subl    $28, %esp
        .cfi_adjust_cfa_offset 28
        stmxcsr 8(%esp)
        fnstcw  12(%esp)
        movl    52(%esp), %eax          // found
        movl    %eax, 16(%esp)
        movl    60(%esp), %eax          // first
        movl    %eax, (%esp)
        movl    64(%esp), %eax          // second
        movl    %eax, 4(%esp)
        movl    56(%esp), %edx          // switcher
        movl    48(%esp), %eax          // loaded

        movl    0(%eax), %ebx
        movl    8(%eax), %esi
        movl    16(%eax), %edi
        movl    24(%eax), %ebp
        ldmxcsr 40(%eax)
        fldcw   48(%eax)
        movl    %esp, 32(%eax)
        call    *%edx
#if defined(_WIN32)
        subl    $4, %esp                // SwitchToFiber's argument back, which stdcall took
#endif

        movl    16(%esp), %eax
        movl    %ebx, 0(%eax)
        movl    %esi, 8(%eax)
        movl    %edi, 16(%eax)
        movl    %ebp, 24(%eax)
        movl    %esp, 32(%eax)
        stmxcsr 40(%eax)
        fnstcw  48(%eax)

        ldmxcsr 8(%esp)
        fldcw   12(%esp)
        addl    $28, %esp
        .cfi_adjust_cfa_offset -28
        popl    %edi
        .cfi_adjust_cfa_offset -4
        popl    %esi
        .cfi_adjust_cfa_offset -4
        popl    %ebx
        .cfi_adjust_cfa_offset -4
        popl    %ebp
        .cfi_adjust_cfa_offset -4
        ret
        .cfi_endproc
#if defined(__ELF__)
        .size   registers_switch, .-registers_switch

        .section .note.GNU-stack, "", @progbits
#endif
