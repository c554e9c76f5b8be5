// Fiber switch for 64-bit little-endian POWER, the ELFv2 ABI.
//
// A call preserves r14-r31, the stack pointer r1, f14-f31, v20-v31 and the condition register
// fields CR2-CR4; the link register holds where the caller resumes. FPSCR's modes (the binary
// and the decimal rounding modes, the exception enables) and VSCR's non-Java bit are
// limited-access: a call leaves them alone, so each fiber keeps its own. VRSAVE is reserved by
// the ABI and left alone. The TOC pointer r2 is the same for every caller of this routine, all
// in one program, and comes back untouched. The stack pointer is 16-byte aligned at all times,
// and 0(r1) holds the back chain, the caller's stack pointer. As every ELFv2 function, the
// switch keeps the link register and the condition register in its caller's frame header. A
// suspended fiber's stack holds, from its saved stack pointer upwards:
//
//   +0   back chain   +8-+31 this frame's header, unused: the switch calls nothing
//   +32  r14 ... +168 r31        (8 bytes each)
//   +176 f14 ... +312 f31        (8 bytes each)
//   +320 v20 ... +496 v31        (16 bytes each, 16-byte aligned for stvx and lvx)
//   +512 VSCR (a vector; VSCR in its first word)   +528 FPSCR   +536 unused
//   +544 the caller's header: +544 back chain, +552 CR, +560 LR: where the fiber resumes
//
// Both stacks have this shape on either side of the stack-pointer exchange, so the unwind
// information below holds for the whole routine. The numbers in it are the DWARF numbers of
// the ELFv2 ABI: 32+n for fn, 77+n for vn, 65 for LR, 68+n for CRn.

#if !defined(__powerpc64__) || !defined(_CALL_ELF) || _CALL_ELF != 2 || !defined(__ALTIVEC__)
#error "context_ppc64le.S is the fiber switch for 64-bit POWER with the ELFv2 ABI and AltiVec only"
#endif

// The frame's slots, for fiber_switch and fiber_prepare alike: one definition, checked below.
        .set    GPR_SLOTS, 32           // r14-r31
        .set    FPR_SLOTS, 176          // f14-f31
        .set    VR_SLOTS, 320           // v20-v31
        .set    VSCR_SLOT, 512
        .set    FPSCR_SLOT, 528
        .set    FRAME_SIZE, 544
        .set    CR_SLOT, FRAME_SIZE + 8   // in the caller's header
        .set    LR_SLOT, FRAME_SIZE + 16  // in the caller's header
        .set    ENTRY_FRAME, 32         // fiber_entry's own frame: a header only
.if FPR_SLOTS != GPR_SLOTS + 18 * 8 || VR_SLOTS < FPR_SLOTS + 18 * 8 || VR_SLOTS % 16 != 0
        .error  "the register slots of the switch's frame overlap or are misaligned"
.endif
.if VSCR_SLOT != VR_SLOTS + 12 * 16 || FPSCR_SLOT != VSCR_SLOT + 16
        .error  "the control register slots of the switch's frame are misplaced"
.endif
.if FRAME_SIZE < FPSCR_SLOT + 8 || FRAME_SIZE % 16 != 0
        .error  "the switch's frame is too small or not a multiple of 16 bytes"
.endif

        .abiversion 2
        .text

// void fiber_switch(void** save /* r3 */, void* resume /* r4 */)
// It touches no TOC, so it has one entry point for every caller.
        .globl  fiber_switch
        .type   fiber_switch, @function
        .p2align 4
fiber_switch:
        .cfi_startproc
        mflr    %r0
        mfcr    %r12
        std     %r0, 16(%r1)            // LR and CR in the caller's header, as the ABI has it
        stw     %r12, 8(%r1)
        stdu    %r1, -FRAME_SIZE(%r1)   // with the back chain
        .cfi_def_cfa_offset FRAME_SIZE
        .cfi_rel_offset 65, LR_SLOT     // LR
        .cfi_rel_offset 70, CR_SLOT     // CR2
        .cfi_rel_offset 71, CR_SLOT     // CR3
        .cfi_rel_offset 72, CR_SLOT     // CR4
        std     %r14, GPR_SLOTS+0(%r1)
        std     %r15, GPR_SLOTS+8(%r1)
        std     %r16, GPR_SLOTS+16(%r1)
        std     %r17, GPR_SLOTS+24(%r1)
        std     %r18, GPR_SLOTS+32(%r1)
        std     %r19, GPR_SLOTS+40(%r1)
        std     %r20, GPR_SLOTS+48(%r1)
        std     %r21, GPR_SLOTS+56(%r1)
        std     %r22, GPR_SLOTS+64(%r1)
        std     %r23, GPR_SLOTS+72(%r1)
        std     %r24, GPR_SLOTS+80(%r1)
        std     %r25, GPR_SLOTS+88(%r1)
        std     %r26, GPR_SLOTS+96(%r1)
        std     %r27, GPR_SLOTS+104(%r1)
        std     %r28, GPR_SLOTS+112(%r1)
        std     %r29, GPR_SLOTS+120(%r1)
        std     %r30, GPR_SLOTS+128(%r1)
        std     %r31, GPR_SLOTS+136(%r1)
        .cfi_rel_offset %r14, GPR_SLOTS+0
        .cfi_rel_offset %r15, GPR_SLOTS+8
        .cfi_rel_offset %r16, GPR_SLOTS+16
        .cfi_rel_offset %r17, GPR_SLOTS+24
        .cfi_rel_offset %r18, GPR_SLOTS+32
        .cfi_rel_offset %r19, GPR_SLOTS+40
        .cfi_rel_offset %r20, GPR_SLOTS+48
        .cfi_rel_offset %r21, GPR_SLOTS+56
        .cfi_rel_offset %r22, GPR_SLOTS+64
        .cfi_rel_offset %r23, GPR_SLOTS+72
        .cfi_rel_offset %r24, GPR_SLOTS+80
        .cfi_rel_offset %r25, GPR_SLOTS+88
        .cfi_rel_offset %r26, GPR_SLOTS+96
        .cfi_rel_offset %r27, GPR_SLOTS+104
        .cfi_rel_offset %r28, GPR_SLOTS+112
        .cfi_rel_offset %r29, GPR_SLOTS+120
        .cfi_rel_offset %r30, GPR_SLOTS+128
        .cfi_rel_offset %r31, GPR_SLOTS+136
        stfd    %f14, FPR_SLOTS+0(%r1)
        stfd    %f15, FPR_SLOTS+8(%r1)
        stfd    %f16, FPR_SLOTS+16(%r1)
        stfd    %f17, FPR_SLOTS+24(%r1)
        stfd    %f18, FPR_SLOTS+32(%r1)
        stfd    %f19, FPR_SLOTS+40(%r1)
        stfd    %f20, FPR_SLOTS+48(%r1)
        stfd    %f21, FPR_SLOTS+56(%r1)
        stfd    %f22, FPR_SLOTS+64(%r1)
        stfd    %f23, FPR_SLOTS+72(%r1)
        stfd    %f24, FPR_SLOTS+80(%r1)
        stfd    %f25, FPR_SLOTS+88(%r1)
        stfd    %f26, FPR_SLOTS+96(%r1)
        stfd    %f27, FPR_SLOTS+104(%r1)
        stfd    %f28, FPR_SLOTS+112(%r1)
        stfd    %f29, FPR_SLOTS+120(%r1)
        stfd    %f30, FPR_SLOTS+128(%r1)
        stfd    %f31, FPR_SLOTS+136(%r1)
        .cfi_rel_offset 46, FPR_SLOTS+0  // f14
        .cfi_rel_offset 47, FPR_SLOTS+8  // f15
        .cfi_rel_offset 48, FPR_SLOTS+16  // f16
        .cfi_rel_offset 49, FPR_SLOTS+24  // f17
        .cfi_rel_offset 50, FPR_SLOTS+32  // f18
        .cfi_rel_offset 51, FPR_SLOTS+40  // f19
        .cfi_rel_offset 52, FPR_SLOTS+48  // f20
        .cfi_rel_offset 53, FPR_SLOTS+56  // f21
        .cfi_rel_offset 54, FPR_SLOTS+64  // f22
        .cfi_rel_offset 55, FPR_SLOTS+72  // f23
        .cfi_rel_offset 56, FPR_SLOTS+80  // f24
        .cfi_rel_offset 57, FPR_SLOTS+88  // f25
        .cfi_rel_offset 58, FPR_SLOTS+96  // f26
        .cfi_rel_offset 59, FPR_SLOTS+104  // f27
        .cfi_rel_offset 60, FPR_SLOTS+112  // f28
        .cfi_rel_offset 61, FPR_SLOTS+120  // f29
        .cfi_rel_offset 62, FPR_SLOTS+128  // f30
        .cfi_rel_offset 63, FPR_SLOTS+136  // f31
        li      %r12, VR_SLOTS+0
        stvx    %v20, %r1, %r12
        li      %r12, VR_SLOTS+16
        stvx    %v21, %r1, %r12
        li      %r12, VR_SLOTS+32
        stvx    %v22, %r1, %r12
        li      %r12, VR_SLOTS+48
        stvx    %v23, %r1, %r12
        li      %r12, VR_SLOTS+64
        stvx    %v24, %r1, %r12
        li      %r12, VR_SLOTS+80
        stvx    %v25, %r1, %r12
        li      %r12, VR_SLOTS+96
        stvx    %v26, %r1, %r12
        li      %r12, VR_SLOTS+112
        stvx    %v27, %r1, %r12
        li      %r12, VR_SLOTS+128
        stvx    %v28, %r1, %r12
        li      %r12, VR_SLOTS+144
        stvx    %v29, %r1, %r12
        li      %r12, VR_SLOTS+160
        stvx    %v30, %r1, %r12
        li      %r12, VR_SLOTS+176
        stvx    %v31, %r1, %r12
        .cfi_rel_offset 97, VR_SLOTS+0  // v20
        .cfi_rel_offset 98, VR_SLOTS+16  // v21
        .cfi_rel_offset 99, VR_SLOTS+32  // v22
        .cfi_rel_offset 100, VR_SLOTS+48  // v23
        .cfi_rel_offset 101, VR_SLOTS+64  // v24
        .cfi_rel_offset 102, VR_SLOTS+80  // v25
        .cfi_rel_offset 103, VR_SLOTS+96  // v26
        .cfi_rel_offset 104, VR_SLOTS+112  // v27
        .cfi_rel_offset 105, VR_SLOTS+128  // v28
        .cfi_rel_offset 106, VR_SLOTS+144  // v29
        .cfi_rel_offset 107, VR_SLOTS+160  // v30
        .cfi_rel_offset 108, VR_SLOTS+176  // v31
        mfvscr  %v0
        li      %r12, VSCR_SLOT
        stvx    %v0, %r1, %r12
        mffs    %f0
        stfd    %f0, FPSCR_SLOT(%r1)

        std     %r1, 0(%r3)             // the running fiber is now suspended here
        mr      %r1, %r4                // and the other one's stack is ours
// Where a suspended fiber resumes, the stack pointer just loaded: the unwind information in
// force here describes the frame above (context.h).
        .globl  fiber_switch_resume
        .type   fiber_switch_resume, @notype
fiber_switch_resume:

        // L=1 writes all of FPSCR, the decimal rounding mode in its upper half included.
        lfd     %f0, FPSCR_SLOT(%r1)
        mtfsf   0xff, %f0, 1, 0
        li      %r12, VSCR_SLOT
        lvx     %v0, %r1, %r12
        mtvscr  %v0
        ld      %r14, GPR_SLOTS+0(%r1)
        ld      %r15, GPR_SLOTS+8(%r1)
        ld      %r16, GPR_SLOTS+16(%r1)
        ld      %r17, GPR_SLOTS+24(%r1)
        ld      %r18, GPR_SLOTS+32(%r1)
        ld      %r19, GPR_SLOTS+40(%r1)
        ld      %r20, GPR_SLOTS+48(%r1)
        ld      %r21, GPR_SLOTS+56(%r1)
        ld      %r22, GPR_SLOTS+64(%r1)
        ld      %r23, GPR_SLOTS+72(%r1)
        ld      %r24, GPR_SLOTS+80(%r1)
        ld      %r25, GPR_SLOTS+88(%r1)
        ld      %r26, GPR_SLOTS+96(%r1)
        ld      %r27, GPR_SLOTS+104(%r1)
        ld      %r28, GPR_SLOTS+112(%r1)
        ld      %r29, GPR_SLOTS+120(%r1)
        ld      %r30, GPR_SLOTS+128(%r1)
        ld      %r31, GPR_SLOTS+136(%r1)
        lfd     %f14, FPR_SLOTS+0(%r1)
        lfd     %f15, FPR_SLOTS+8(%r1)
        lfd     %f16, FPR_SLOTS+16(%r1)
        lfd     %f17, FPR_SLOTS+24(%r1)
        lfd     %f18, FPR_SLOTS+32(%r1)
        lfd     %f19, FPR_SLOTS+40(%r1)
        lfd     %f20, FPR_SLOTS+48(%r1)
        lfd     %f21, FPR_SLOTS+56(%r1)
        lfd     %f22, FPR_SLOTS+64(%r1)
        lfd     %f23, FPR_SLOTS+72(%r1)
        lfd     %f24, FPR_SLOTS+80(%r1)
        lfd     %f25, FPR_SLOTS+88(%r1)
        lfd     %f26, FPR_SLOTS+96(%r1)
        lfd     %f27, FPR_SLOTS+104(%r1)
        lfd     %f28, FPR_SLOTS+112(%r1)
        lfd     %f29, FPR_SLOTS+120(%r1)
        lfd     %f30, FPR_SLOTS+128(%r1)
        lfd     %f31, FPR_SLOTS+136(%r1)
        li      %r12, VR_SLOTS+0
        lvx     %v20, %r1, %r12
        li      %r12, VR_SLOTS+16
        lvx     %v21, %r1, %r12
        li      %r12, VR_SLOTS+32
        lvx     %v22, %r1, %r12
        li      %r12, VR_SLOTS+48
        lvx     %v23, %r1, %r12
        li      %r12, VR_SLOTS+64
        lvx     %v24, %r1, %r12
        li      %r12, VR_SLOTS+80
        lvx     %v25, %r1, %r12
        li      %r12, VR_SLOTS+96
        lvx     %v26, %r1, %r12
        li      %r12, VR_SLOTS+112
        lvx     %v27, %r1, %r12
        li      %r12, VR_SLOTS+128
        lvx     %v28, %r1, %r12
        li      %r12, VR_SLOTS+144
        lvx     %v29, %r1, %r12
        li      %r12, VR_SLOTS+160
        lvx     %v30, %r1, %r12
        li      %r12, VR_SLOTS+176
        lvx     %v31, %r1, %r12
        lwz     %r12, CR_SLOT(%r1)
        mtcrf   0x38, %r12              // CR2, CR3 and CR4 only
        ld      %r0, LR_SLOT(%r1)
        mtlr    %r0
        addi    %r1, %r1, FRAME_SIZE
        .cfi_def_cfa_offset 0
        .cfi_restore 65
        .cfi_restore 70
        .cfi_restore 71
        .cfi_restore 72
        .cfi_restore %r14
        .cfi_restore %r15
        .cfi_restore %r16
        .cfi_restore %r17
        .cfi_restore %r18
        .cfi_restore %r19
        .cfi_restore %r20
        .cfi_restore %r21
        .cfi_restore %r22
        .cfi_restore %r23
        .cfi_restore %r24
        .cfi_restore %r25
        .cfi_restore %r26
        .cfi_restore %r27
        .cfi_restore %r28
        .cfi_restore %r29
        .cfi_restore %r30
        .cfi_restore %r31
        .cfi_restore 46
        .cfi_restore 47
        .cfi_restore 48
        .cfi_restore 49
        .cfi_restore 50
        .cfi_restore 51
        .cfi_restore 52
        .cfi_restore 53
        .cfi_restore 54
        .cfi_restore 55
        .cfi_restore 56
        .cfi_restore 57
        .cfi_restore 58
        .cfi_restore 59
        .cfi_restore 60
        .cfi_restore 61
        .cfi_restore 62
        .cfi_restore 63
        .cfi_restore 97
        .cfi_restore 98
        .cfi_restore 99
        .cfi_restore 100
        .cfi_restore 101
        .cfi_restore 102
        .cfi_restore 103
        .cfi_restore 104
        .cfi_restore 105
        .cfi_restore 106
        .cfi_restore 107
        .cfi_restore 108
        // A return through the link register just loaded: the resumed fiber's caller, or
        // fiber_entry for a new fiber.
        blr
        .cfi_endproc
        .size   fiber_switch, .-fiber_switch

// void* fiber_prepare(void* lowest /* r3, unused */, void* top /* r4 */,
//                     FiberStartRoutine start /* r5 */, void* parameter /* r6 */)
// Builds the frame above under fiber_entry's own frame at the top of the stack, with LR =
// .Lfiber_first (inside fiber_entry), the entry routine in r14 and the fiber record, its
// parameter, in r15, every other register and CR zero, FPSCR zero (round to nearest, no
// exceptions enabled) and VSCR non-Java: the modes a process starts with. fiber_entry's back
// chain is zero, which ends the chain.
        .globl  fiber_prepare
        .type   fiber_prepare, @function
        .p2align 4
fiber_prepare:
        .cfi_startproc
        addi    %r3, %r4, -(ENTRY_FRAME + FRAME_SIZE)  // 16-byte aligned, as top is
        li      %r0, 0
        li      %r7, (ENTRY_FRAME + FRAME_SIZE) / 8
        mtctr   %r7
        mr      %r7, %r3
1:      std     %r0, 0(%r7)             // everything zero, fiber_entry's frame too
        addi    %r7, %r7, 8
        bdnz    1b
        addi    %r7, %r4, -ENTRY_FRAME
        std     %r7, 0(%r3)             // the back chain: fiber_entry's frame
        std     %r5, GPR_SLOTS+0(%r3)   // r14 = start
        std     %r6, GPR_SLOTS+8(%r3)   // r15 = parameter
        lis     %r7, 1
        stw     %r7, VSCR_SLOT(%r3)     // VSCR: NJ, non-Java mode
        // The address of .Lfiber_first without a TOC: from the link register of a branch to
        // the next instruction, the caller's link register kept in r8 meanwhile.
        mflr    %r8
        .cfi_register 65, 8
        bcl     20, 31, 2f
2:      mflr    %r7
        mtlr    %r8
        .cfi_restore 65
        addi    %r7, %r7, .Lfiber_first - 2b
        std     %r7, LR_SLOT(%r3)
        blr
        .cfi_endproc
        .size   fiber_prepare, .-fiber_prepare

// A new fiber begins at .Lfiber_first, reached by fiber_switch's blr with r1 = top - 32: a frame
// with a header of its own, whose LR and CR words the start routine may write, as any callee.
        .type   fiber_entry, @function
        .p2align 4
fiber_entry:
        .cfi_startproc
        // This is the outermost frame of the fiber: tell unwinders and debuggers there is no
        // caller to look for.
        .cfi_undefined 65
        // Never run. While fiber_switch restores a new fiber, LR and the return address on its
        // stack are .Lfiber_first, and a debugger looks for the caller's code just before a
        // return address (the call itself). This instruction makes that place part of
        // fiber_entry, with the unwind information above, instead of padding that belongs to no
        // function.
        nop
.Lfiber_first:
        // An indirect call as the ABI has it: the callee's global entry point in r12, and the
        // TOC pointer kept in the header across it.
        std     %r2, 24(%r1)
        mr      %r3, %r15
        mr      %r12, %r14
        mtctr   %r12
        bctrl
        ld      %r2, 24(%r1)
        bl      fiber_start_returned
        nop
        trap
        .cfi_endproc
        .size   fiber_entry, .-fiber_entry

        .section .note.GNU-stack, "", @progbits
