// Where the record lab's probe (record_probe.cpp) has the switch under test resume the context it
// filled: stores every register a call preserves in record_probe_found, in the slots of the
// register test's table (tests/fibers/registers_x86_64.S: rbx, rbp, r12-r15, rsp, MXCSR, the
// x87 control word), then reports from C++ on a stack aligned for the call.

        .text

        .globl  record_probe_landing
        .type   record_probe_landing, @function
        .p2align 4
record_probe_landing:
        leaq    record_probe_found(%rip), %rax
        movq    %rbx, 0(%rax)
        movq    %rbp, 8(%rax)
        movq    %r12, 16(%rax)
        movq    %r13, 24(%rax)
        movq    %r14, 32(%rax)
        movq    %r15, 40(%rax)
        movq    %rsp, 48(%rax)
        movq    $0, 56(%rax)
        stmxcsr 56(%rax)
        movq    $0, 64(%rax)
        fnstcw  64(%rax)
        andq    $-16, %rsp
        callq   record_probe_resumed@PLT
        ud2
        .size   record_probe_landing, .-record_probe_landing

        .section .note.GNU-stack, "", @progbits
