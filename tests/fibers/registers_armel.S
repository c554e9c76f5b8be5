// The register test's routine for 32-bit ARM with software floating point, armel (registers.h):
// ARM code for ARMv5TE. Its slots, 8 bytes each (a core register fills the low 4), in the order
// of the table in registers_armel.cpp:
//
//   +0 r4 ... +56 r11   +64 sp
//
// There are no floating-point registers or modes to check (context_armel.S).

#if !defined(__arm__) || defined(__aarch64__)
#error "registers_armel.S is the register test for 32-bit ARM only"
#endif

        .syntax unified
        .arm
        .text

// void registers_switch(uint64_t* loaded /* r0 */, uint64_t* found /* r1 */,
//                       const void* switcher /* r2 */, void* first /* r3 */,
//                       void* second /* on the stack */)
        .globl  registers_switch
        .type   registers_switch, %function
        .p2align 2
registers_switch:
        .fnstart
        // The caller's registers first: this is a function like any other. The frame:
        // +0 found, +4 r4-r11, lr; 40 bytes in all, keeping the stack 8-byte aligned.
        push    {r4-r11, lr}
        .save   {r4-r11, lr}
        sub     sp, sp, #4
        .pad    #4
        str     r1, [sp, #0]

        ldr     r4, [r0, #0]
        ldr     r5, [r0, #8]
        ldr     r6, [r0, #16]
        ldr     r7, [r0, #24]
        ldr     r8, [r0, #32]
        ldr     r9, [r0, #40]
        ldr     r10, [r0, #48]
        ldr     r11, [r0, #56]
        str     sp, [r0, #64]
        mov     r12, r2
        mov     r0, r3
        ldr     r1, [sp, #40]           @ second, where the caller left it
        blx     r12

        ldr     r12, [sp, #0]
        str     r4, [r12, #0]
        str     r5, [r12, #8]
        str     r6, [r12, #16]
        str     r7, [r12, #24]
        str     r8, [r12, #32]
        str     r9, [r12, #40]
        str     r10, [r12, #48]
        str     r11, [r12, #56]
        str     sp, [r12, #64]

        add     sp, sp, #4
        pop     {r4-r11, pc}
        .fnend
        .size   registers_switch, .-registers_switch

        .section .note.GNU-stack, "", %progbits
