// The register test's routine for 64-bit IBM Z, s390x ELF ABI (registers.h). Its slots, 8 bytes
// each, in the order of the table in registers_s390x.cpp:
//
//   +0 r6 ... +56 r13   +64 r15 (sp)   +72 f8 ... +128 f15   +136 FPC (in the slot's low word)

        .text

// void registers_switch(uint64_t* loaded /* r2 */, uint64_t* found /* r3 */,
//                       const void* switcher /* r4 */, void* first /* r5 */, void* second /* r6 */)
        .globl  registers_switch
        .type   registers_switch, @function
        .p2align 4
registers_switch:
        .cfi_startproc
        // The caller's registers first: this is a function like any other. r6-r15 in the
        // caller's register save area; the frame: +0 the register save area for the switcher,
        // +160 f8-f15, +224 FPC, +232 found.
        stmg    %r6, %r15, 48(%r15)
        .cfi_offset %r14, -48
        .cfi_offset %r15, -40
        aghi    %r15, -240
        .cfi_adjust_cfa_offset 240
        std     %f8, 160(%r15)
        std     %f9, 168(%r15)
        std     %f10, 176(%r15)
        std     %f11, 184(%r15)
        std     %f12, 192(%r15)
        std     %f13, 200(%r15)
        std     %f14, 208(%r15)
        std     %f15, 216(%r15)
        stfpc   224(%r15)
        stg     %r3, 232(%r15)

        lgr     %r1, %r2
        lgr     %r2, %r5
        lgr     %r3, %r6
        lmg     %r6, %r13, 0(%r1)
        stg     %r15, 64(%r1)
        ld      %f8, 72(%r1)
        ld      %f9, 80(%r1)
        ld      %f10, 88(%r1)
        ld      %f11, 96(%r1)
        ld      %f12, 104(%r1)
        ld      %f13, 112(%r1)
        ld      %f14, 120(%r1)
        ld      %f15, 128(%r1)
        lfpc    140(%r1)
        basr    %r14, %r4

        lg      %r1, 232(%r15)
        stmg    %r6, %r13, 0(%r1)
        stg     %r15, 64(%r1)
        std     %f8, 72(%r1)
        std     %f9, 80(%r1)
        std     %f10, 88(%r1)
        std     %f11, 96(%r1)
        std     %f12, 104(%r1)
        std     %f13, 112(%r1)
        std     %f14, 120(%r1)
        std     %f15, 128(%r1)
        lghi    %r0, 0
        st      %r0, 136(%r1)
        stfpc   140(%r1)

        lfpc    224(%r15)
        ld      %f8, 160(%r15)
        ld      %f9, 168(%r15)
        ld      %f10, 176(%r15)
        ld      %f11, 184(%r15)
        ld      %f12, 192(%r15)
        ld      %f13, 200(%r15)
        ld      %f14, 208(%r15)
        ld      %f15, 216(%r15)
        lmg     %r6, %r15, 240+48(%r15)
        .cfi_def_cfa_offset 160
        .cfi_restore %r14
        .cfi_restore %r15
        br      %r14
        .cfi_endproc
        .size   registers_switch, .-registers_switch

        .section .note.GNU-stack, "", @progbits
