// The register test's routine for AArch64, AAPCS64 (registers.h). Its slots, 8 bytes each, in
// the order of the table in registers_aarch64.cpp:
//
//   +0 x19 ... +72 x28   +80 x29   +88 sp   +96 d8 ... +152 d15   +160 FPCR

        .text

// void registers_switch(uint64_t* loaded /* x0 */, uint64_t* found /* x1 */,
//                       const void* switcher /* x2 */, void* first /* x3 */, void* second /* x4 */)
        .globl  registers_switch
        .type   registers_switch, %function
        .p2align 4
registers_switch:
        .cfi_startproc
        // The caller's registers first: this is a function like any other. The frame:
        // +0 x29 x30, +16 x19-x28, +96 d8-d15, +160 FPCR, +168 found.
        stp     x29, x30, [sp, #-176]!
        .cfi_def_cfa_offset 176
        .cfi_offset x29, -176
        .cfi_offset x30, -168
        stp     x19, x20, [sp, #16]
        stp     x21, x22, [sp, #32]
        stp     x23, x24, [sp, #48]
        stp     x25, x26, [sp, #64]
        stp     x27, x28, [sp, #80]
        stp     d8, d9, [sp, #96]
        stp     d10, d11, [sp, #112]
        stp     d12, d13, [sp, #128]
        stp     d14, d15, [sp, #144]
        mrs     x9, fpcr
        stp     x9, x1, [sp, #160]

        ldp     x19, x20, [x0, #0]
        ldp     x21, x22, [x0, #16]
        ldp     x23, x24, [x0, #32]
        ldp     x25, x26, [x0, #48]
        ldp     x27, x28, [x0, #64]
        ldr     x29, [x0, #80]
        ldp     d8, d9, [x0, #96]
        ldp     d10, d11, [x0, #112]
        ldp     d12, d13, [x0, #128]
        ldp     d14, d15, [x0, #144]
        ldr     x9, [x0, #160]
        msr     fpcr, x9
        mov     x9, sp
        str     x9, [x0, #88]
        mov     x0, x3
        mov     x1, x4
        blr     x2

        ldr     x0, [sp, #168]
        stp     x19, x20, [x0, #0]
        stp     x21, x22, [x0, #16]
        stp     x23, x24, [x0, #32]
        stp     x25, x26, [x0, #48]
        stp     x27, x28, [x0, #64]
        mov     x9, sp
        stp     x29, x9, [x0, #80]
        stp     d8, d9, [x0, #96]
        stp     d10, d11, [x0, #112]
        stp     d12, d13, [x0, #128]
        stp     d14, d15, [x0, #144]
        mrs     x9, fpcr
        str     x9, [x0, #160]

        ldr     x9, [sp, #160]
        msr     fpcr, x9
        ldp     x19, x20, [sp, #16]
        ldp     x21, x22, [sp, #32]
        ldp     x23, x24, [sp, #48]
        ldp     x25, x26, [sp, #64]
        ldp     x27, x28, [sp, #80]
        ldp     d8, d9, [sp, #96]
        ldp     d10, d11, [sp, #112]
        ldp     d12, d13, [sp, #128]
        ldp     d14, d15, [sp, #144]
        ldp     x29, x30, [sp], #176
        .cfi_def_cfa_offset 0
        .cfi_restore x29
        .cfi_restore x30
        ret
        .cfi_endproc
        .size   registers_switch, .-registers_switch

        .section .note.GNU-stack, "", %progbits
