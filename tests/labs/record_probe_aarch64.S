// Where the record lab's probe (record_probe.cpp) has the switch under test resume the context it
// filled: stores every register a call preserves in record_probe_found, in the slots of the
// register test's table (tests/fibers/registers_aarch64.S: x19-x28, x29, sp, d8-d15, FPCR),
// then reports from C++ on a stack aligned for the call.

        .text

        .globl  record_probe_landing
        .type   record_probe_landing, %function
        .p2align 4
record_probe_landing:
        adrp    x9, record_probe_found
        add     x9, x9, :lo12:record_probe_found
        stp     x19, x20, [x9, #0]
        stp     x21, x22, [x9, #16]
        stp     x23, x24, [x9, #32]
        stp     x25, x26, [x9, #48]
        stp     x27, x28, [x9, #64]
        mov     x10, sp
        stp     x29, x10, [x9, #80]
        stp     d8, d9, [x9, #96]
        stp     d10, d11, [x9, #112]
        stp     d12, d13, [x9, #128]
        stp     d14, d15, [x9, #144]
        mrs     x10, fpcr
        str     x10, [x9, #160]
        mov     x10, sp
        and     x10, x10, #~15
        mov     sp, x10
        bl      record_probe_resumed
        brk     #0
        .size   record_probe_landing, .-record_probe_landing

        .section .note.GNU-stack, "", %progbits
