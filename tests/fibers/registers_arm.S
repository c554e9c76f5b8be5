// The register test's routine for 32-bit ARM with hardware floating point, AAPCS32
// (registers.h). Its slots, 8 bytes each (a core register fills the low 4), in the order of the
// table in registers_arm.cpp:
//
//   +0 r4 ... +56 r11   +64 sp   +72 d8 ... +128 d15   +136 FPSCR

#if !defined(__arm__) || defined(__aarch64__)
#error "registers_arm.S is the register test for 32-bit ARM only"
#endif

        .syntax unified
        .thumb
        .text

// void registers_switch(uint64_t* loaded /* r0 */, uint64_t* found /* r1 */,
//                       const void* switcher /* r2 */, void* first /* r3 */,
//                       void* second /* on the stack */)
        .globl  registers_switch
        .type   registers_switch, %function
        .p2align 2
        .thumb_func
registers_switch:
        .fnstart
        // The caller's registers first: this is a function like any other. The frame:
        // +0 FPSCR, +4 found, 4 bytes unused, +12 d8-d15, +76 r4-r11, lr; 112 bytes in all.
        push    {r4-r11, lr}
        .save   {r4-r11, lr}
        vpush   {d8-d15}
        .vsave  {d8-d15}
        sub     sp, sp, #12
        .pad    #12
        vmrs    r12, fpscr
        str     r12, [sp, #0]
        str     r1, [sp, #4]

        ldr     r4, [r0, #0]
        ldr     r5, [r0, #8]
        ldr     r6, [r0, #16]
        ldr     r7, [r0, #24]
        ldr     r8, [r0, #32]
        ldr     r9, [r0, #40]
        ldr     r10, [r0, #48]
        ldr     r11, [r0, #56]
        vldr    d8, [r0, #72]
        vldr    d9, [r0, #80]
        vldr    d10, [r0, #88]
        vldr    d11, [r0, #96]
        vldr    d12, [r0, #104]
        vldr    d13, [r0, #112]
        vldr    d14, [r0, #120]
        vldr    d15, [r0, #128]
        ldr     r12, [r0, #136]
        vmsr    fpscr, r12
        str     sp, [r0, #64]
        mov     r12, r2
        mov     r0, r3
        ldr     r1, [sp, #112]          // second, where the caller left it
        blx     r12

        ldr     r12, [sp, #4]
        str     r4, [r12, #0]
        str     r5, [r12, #8]
        str     r6, [r12, #16]
        str     r7, [r12, #24]
        str     r8, [r12, #32]
        str     r9, [r12, #40]
        str     r10, [r12, #48]
        str     r11, [r12, #56]
        str     sp, [r12, #64]
        vstr    d8, [r12, #72]
        vstr    d9, [r12, #80]
        vstr    d10, [r12, #88]
        vstr    d11, [r12, #96]
        vstr    d12, [r12, #104]
        vstr    d13, [r12, #112]
        vstr    d14, [r12, #120]
        vstr    d15, [r12, #128]
        vmrs    r0, fpscr
        str     r0, [r12, #136]

        ldr     r0, [sp, #0]
        vmsr    fpscr, r0
        add     sp, sp, #12
        vpop    {d8-d15}
        pop     {r4-r11, pc}
        .fnend
        .size   registers_switch, .-registers_switch

        .section .note.GNU-stack, "", %progbits
