// The register test's routine for 64-bit SPARC (registers.h). Its slots, 8 bytes each, in the
// order of the table in registers_sparc64.cpp:
//
//   +0 l0 ... +56 l7   +64 i0 ... +104 i5   +112 fp (i6)   +120 i7   +128 sp   +136 FSR
//
// The locals and ins loaded are this routine's own window, which the switch it calls must keep
// as a caller's: flushed to the save area at sp and filled back from there. Its own fp and i7,
// which its return needs, wait in its frame meanwhile, and its caller's window, which fp
// locates, is on the stack before fp is loaded.

        .set    bias, 2047
        .set    frame, 176 + 32         // a frame that calls, and four doublewords:
        .set    found, 176              // the found slots' address
        .set    own_fp, 184             // the caller's stack pointer
        .set    own_i7, 192             // the return address
        .set    own_fsr, 200            // the caller's FSR

        .text

// void registers_switch(uint64_t* loaded /* i0 */, uint64_t* found /* i1 */,
//                       const void* switcher /* i2 */, void* first /* i3 */, void* second /* i4 */)
        .globl  registers_switch
        .type   registers_switch, @function
        .p2align 5
registers_switch:
        .cfi_startproc
        save    %sp, -frame, %sp
        // From sp: fp and i7 hold patterns during the call.
        .cfi_def_cfa %sp, bias + frame
        .cfi_window_save
        // The caller's window is spilled, when it is, at its stack pointer, which is our fp: to
        // the stack now, before fp holds a pattern.
        flushw
        stx     %fp, [%sp + bias + own_fp]
        stx     %i7, [%sp + bias + own_i7]
        .cfi_rel_offset 14, bias + own_fp
        .cfi_rel_offset 15, bias + own_i7
        stx     %fsr, [%sp + bias + own_fsr]
        stx     %i1, [%sp + bias + found]

        mov     %i0, %o4
        mov     %i2, %o5
        mov     %i3, %o0
        mov     %i4, %o1
        stx     %sp, [%o4 + 128]
        ldx     [%o4 + 136], %fsr
        ldx     [%o4 + 0], %l0
        ldx     [%o4 + 8], %l1
        ldx     [%o4 + 16], %l2
        ldx     [%o4 + 24], %l3
        ldx     [%o4 + 32], %l4
        ldx     [%o4 + 40], %l5
        ldx     [%o4 + 48], %l6
        ldx     [%o4 + 56], %l7
        ldx     [%o4 + 64], %i0
        ldx     [%o4 + 72], %i1
        ldx     [%o4 + 80], %i2
        ldx     [%o4 + 88], %i3
        ldx     [%o4 + 96], %i4
        ldx     [%o4 + 104], %i5
        ldx     [%o4 + 112], %fp
        ldx     [%o4 + 120], %i7
        call    %o5
        nop

        ldx     [%sp + bias + found], %o4
        stx     %l0, [%o4 + 0]
        stx     %l1, [%o4 + 8]
        stx     %l2, [%o4 + 16]
        stx     %l3, [%o4 + 24]
        stx     %l4, [%o4 + 32]
        stx     %l5, [%o4 + 40]
        stx     %l6, [%o4 + 48]
        stx     %l7, [%o4 + 56]
        stx     %i0, [%o4 + 64]
        stx     %i1, [%o4 + 72]
        stx     %i2, [%o4 + 80]
        stx     %i3, [%o4 + 88]
        stx     %i4, [%o4 + 96]
        stx     %i5, [%o4 + 104]
        stx     %fp, [%o4 + 112]
        stx     %i7, [%o4 + 120]
        stx     %sp, [%o4 + 128]
        stx     %fsr, [%o4 + 136]

        ldx     [%sp + bias + own_fsr], %fsr
        ldx     [%sp + bias + own_fp], %fp
        ldx     [%sp + bias + own_i7], %i7
        ret
        restore                         // (delay slot)
        .cfi_endproc
        .size   registers_switch, .-registers_switch

        .section .note.GNU-stack, "", @progbits
