// The register test's routine for 64-bit POWER, ELFv2 (registers.h). Its slots, 8 bytes each,
// in the order of the table in registers_ppc64le.cpp; each vector register takes two:
//
//   +0 r14 ... +136 r31   +144 r1 (sp)   +152 f14 ... +288 f31   +296 v20 ... +472 v31
//   +488 CR   +496 FPSCR   +504 VSCR
//
// The slots need not be 16-byte aligned: the vector registers go through lxvd2x and stxvd2x
// (as vs52-vs63), which take any address.

        .abiversion 2
        .text

// void registers_switch(uint64_t* loaded /* r3 */, uint64_t* found /* r4 */,
//                       const void* switcher /* r5 */, void* first /* r6 */, void* second /* r7 */)
        .globl  registers_switch
        .type   registers_switch, @function
        .p2align 4
registers_switch:
        .cfi_startproc
        // The caller's registers first: this is a function like any other. The frame: +24
        // the TOC pointer across the call, +32 found, +40 FPSCR, +48 r14-r31, +192 f14-f31,
        // +336 v20-v31, +528 VSCR, +544 a vector to move VSCR through; LR and CR in the
        // caller's header.
        mflr    %r0
        mfcr    %r12
        std     %r0, 16(%r1)
        stw     %r12, 8(%r1)
        stdu    %r1, -560(%r1)
        .cfi_def_cfa_offset 560
        .cfi_offset 65, 16
        std     %r4, 32(%r1)
        std     %r14, 48(%r1)
        std     %r15, 56(%r1)
        std     %r16, 64(%r1)
        std     %r17, 72(%r1)
        std     %r18, 80(%r1)
        std     %r19, 88(%r1)
        std     %r20, 96(%r1)
        std     %r21, 104(%r1)
        std     %r22, 112(%r1)
        std     %r23, 120(%r1)
        std     %r24, 128(%r1)
        std     %r25, 136(%r1)
        std     %r26, 144(%r1)
        std     %r27, 152(%r1)
        std     %r28, 160(%r1)
        std     %r29, 168(%r1)
        std     %r30, 176(%r1)
        std     %r31, 184(%r1)
        stfd    %f14, 192(%r1)
        stfd    %f15, 200(%r1)
        stfd    %f16, 208(%r1)
        stfd    %f17, 216(%r1)
        stfd    %f18, 224(%r1)
        stfd    %f19, 232(%r1)
        stfd    %f20, 240(%r1)
        stfd    %f21, 248(%r1)
        stfd    %f22, 256(%r1)
        stfd    %f23, 264(%r1)
        stfd    %f24, 272(%r1)
        stfd    %f25, 280(%r1)
        stfd    %f26, 288(%r1)
        stfd    %f27, 296(%r1)
        stfd    %f28, 304(%r1)
        stfd    %f29, 312(%r1)
        stfd    %f30, 320(%r1)
        stfd    %f31, 328(%r1)
        li      %r12, 336
        stvx    %v20, %r1, %r12
        li      %r12, 352
        stvx    %v21, %r1, %r12
        li      %r12, 368
        stvx    %v22, %r1, %r12
        li      %r12, 384
        stvx    %v23, %r1, %r12
        li      %r12, 400
        stvx    %v24, %r1, %r12
        li      %r12, 416
        stvx    %v25, %r1, %r12
        li      %r12, 432
        stvx    %v26, %r1, %r12
        li      %r12, 448
        stvx    %v27, %r1, %r12
        li      %r12, 464
        stvx    %v28, %r1, %r12
        li      %r12, 480
        stvx    %v29, %r1, %r12
        li      %r12, 496
        stvx    %v30, %r1, %r12
        li      %r12, 512
        stvx    %v31, %r1, %r12
        mfvscr  %v0
        li      %r12, 528
        stvx    %v0, %r1, %r12
        mffs    %f0
        stfd    %f0, 40(%r1)

        ld      %r14, 0(%r3)
        ld      %r15, 8(%r3)
        ld      %r16, 16(%r3)
        ld      %r17, 24(%r3)
        ld      %r18, 32(%r3)
        ld      %r19, 40(%r3)
        ld      %r20, 48(%r3)
        ld      %r21, 56(%r3)
        ld      %r22, 64(%r3)
        ld      %r23, 72(%r3)
        ld      %r24, 80(%r3)
        ld      %r25, 88(%r3)
        ld      %r26, 96(%r3)
        ld      %r27, 104(%r3)
        ld      %r28, 112(%r3)
        ld      %r29, 120(%r3)
        ld      %r30, 128(%r3)
        ld      %r31, 136(%r3)
        lfd     %f14, 152(%r3)
        lfd     %f15, 160(%r3)
        lfd     %f16, 168(%r3)
        lfd     %f17, 176(%r3)
        lfd     %f18, 184(%r3)
        lfd     %f19, 192(%r3)
        lfd     %f20, 200(%r3)
        lfd     %f21, 208(%r3)
        lfd     %f22, 216(%r3)
        lfd     %f23, 224(%r3)
        lfd     %f24, 232(%r3)
        lfd     %f25, 240(%r3)
        lfd     %f26, 248(%r3)
        lfd     %f27, 256(%r3)
        lfd     %f28, 264(%r3)
        lfd     %f29, 272(%r3)
        lfd     %f30, 280(%r3)
        lfd     %f31, 288(%r3)
        li      %r12, 296
        lxvd2x  52, %r3, %r12        // v20
        li      %r12, 312
        lxvd2x  53, %r3, %r12        // v21
        li      %r12, 328
        lxvd2x  54, %r3, %r12        // v22
        li      %r12, 344
        lxvd2x  55, %r3, %r12        // v23
        li      %r12, 360
        lxvd2x  56, %r3, %r12        // v24
        li      %r12, 376
        lxvd2x  57, %r3, %r12        // v25
        li      %r12, 392
        lxvd2x  58, %r3, %r12        // v26
        li      %r12, 408
        lxvd2x  59, %r3, %r12        // v27
        li      %r12, 424
        lxvd2x  60, %r3, %r12        // v28
        li      %r12, 440
        lxvd2x  61, %r3, %r12        // v29
        li      %r12, 456
        lxvd2x  62, %r3, %r12        // v30
        li      %r12, 472
        lxvd2x  63, %r3, %r12        // v31
        ld      %r12, 488(%r3)
        mtcrf   0x38, %r12
        lfd     %f0, 496(%r3)
        mtfsf   0xff, %f0, 1, 0
        lwz     %r12, 504(%r3)
        stw     %r12, 544(%r1)
        li      %r12, 544
        lvx     %v0, %r1, %r12
        mtvscr  %v0
        std     %r1, 144(%r3)
        std     %r2, 24(%r1)
        mr      %r12, %r5
        mtctr   %r12
        mr      %r3, %r6
        mr      %r4, %r7
        bctrl
        ld      %r2, 24(%r1)

        ld      %r4, 32(%r1)
        std     %r14, 0(%r4)
        std     %r15, 8(%r4)
        std     %r16, 16(%r4)
        std     %r17, 24(%r4)
        std     %r18, 32(%r4)
        std     %r19, 40(%r4)
        std     %r20, 48(%r4)
        std     %r21, 56(%r4)
        std     %r22, 64(%r4)
        std     %r23, 72(%r4)
        std     %r24, 80(%r4)
        std     %r25, 88(%r4)
        std     %r26, 96(%r4)
        std     %r27, 104(%r4)
        std     %r28, 112(%r4)
        std     %r29, 120(%r4)
        std     %r30, 128(%r4)
        std     %r31, 136(%r4)
        stfd    %f14, 152(%r4)
        stfd    %f15, 160(%r4)
        stfd    %f16, 168(%r4)
        stfd    %f17, 176(%r4)
        stfd    %f18, 184(%r4)
        stfd    %f19, 192(%r4)
        stfd    %f20, 200(%r4)
        stfd    %f21, 208(%r4)
        stfd    %f22, 216(%r4)
        stfd    %f23, 224(%r4)
        stfd    %f24, 232(%r4)
        stfd    %f25, 240(%r4)
        stfd    %f26, 248(%r4)
        stfd    %f27, 256(%r4)
        stfd    %f28, 264(%r4)
        stfd    %f29, 272(%r4)
        stfd    %f30, 280(%r4)
        stfd    %f31, 288(%r4)
        li      %r12, 296
        stxvd2x 52, %r4, %r12        // v20
        li      %r12, 312
        stxvd2x 53, %r4, %r12        // v21
        li      %r12, 328
        stxvd2x 54, %r4, %r12        // v22
        li      %r12, 344
        stxvd2x 55, %r4, %r12        // v23
        li      %r12, 360
        stxvd2x 56, %r4, %r12        // v24
        li      %r12, 376
        stxvd2x 57, %r4, %r12        // v25
        li      %r12, 392
        stxvd2x 58, %r4, %r12        // v26
        li      %r12, 408
        stxvd2x 59, %r4, %r12        // v27
        li      %r12, 424
        stxvd2x 60, %r4, %r12        // v28
        li      %r12, 440
        stxvd2x 61, %r4, %r12        // v29
        li      %r12, 456
        stxvd2x 62, %r4, %r12        // v30
        li      %r12, 472
        stxvd2x 63, %r4, %r12        // v31
        std     %r1, 144(%r4)
        mfcr    %r12
        std     %r12, 488(%r4)
        mffs    %f0
        stfd    %f0, 496(%r4)
        mfvscr  %v0
        li      %r12, 544
        stvx    %v0, %r1, %r12
        lwz     %r12, 544(%r1)
        std     %r12, 504(%r4)

        lfd     %f0, 40(%r1)
        mtfsf   0xff, %f0, 1, 0
        li      %r12, 528
        lvx     %v0, %r1, %r12
        mtvscr  %v0
        ld      %r14, 48(%r1)
        ld      %r15, 56(%r1)
        ld      %r16, 64(%r1)
        ld      %r17, 72(%r1)
        ld      %r18, 80(%r1)
        ld      %r19, 88(%r1)
        ld      %r20, 96(%r1)
        ld      %r21, 104(%r1)
        ld      %r22, 112(%r1)
        ld      %r23, 120(%r1)
        ld      %r24, 128(%r1)
        ld      %r25, 136(%r1)
        ld      %r26, 144(%r1)
        ld      %r27, 152(%r1)
        ld      %r28, 160(%r1)
        ld      %r29, 168(%r1)
        ld      %r30, 176(%r1)
        ld      %r31, 184(%r1)
        lfd     %f14, 192(%r1)
        lfd     %f15, 200(%r1)
        lfd     %f16, 208(%r1)
        lfd     %f17, 216(%r1)
        lfd     %f18, 224(%r1)
        lfd     %f19, 232(%r1)
        lfd     %f20, 240(%r1)
        lfd     %f21, 248(%r1)
        lfd     %f22, 256(%r1)
        lfd     %f23, 264(%r1)
        lfd     %f24, 272(%r1)
        lfd     %f25, 280(%r1)
        lfd     %f26, 288(%r1)
        lfd     %f27, 296(%r1)
        lfd     %f28, 304(%r1)
        lfd     %f29, 312(%r1)
        lfd     %f30, 320(%r1)
        lfd     %f31, 328(%r1)
        li      %r12, 336
        lvx     %v20, %r1, %r12
        li      %r12, 352
        lvx     %v21, %r1, %r12
        li      %r12, 368
        lvx     %v22, %r1, %r12
        li      %r12, 384
        lvx     %v23, %r1, %r12
        li      %r12, 400
        lvx     %v24, %r1, %r12
        li      %r12, 416
        lvx     %v25, %r1, %r12
        li      %r12, 432
        lvx     %v26, %r1, %r12
        li      %r12, 448
        lvx     %v27, %r1, %r12
        li      %r12, 464
        lvx     %v28, %r1, %r12
        li      %r12, 480
        lvx     %v29, %r1, %r12
        li      %r12, 496
        lvx     %v30, %r1, %r12
        li      %r12, 512
        lvx     %v31, %r1, %r12
        lwz     %r12, 568(%r1)
        mtcrf   0x38, %r12
        ld      %r0, 576(%r1)
        mtlr    %r0
        addi    %r1, %r1, 560
        .cfi_def_cfa_offset 0
        .cfi_restore 65
        blr
        .cfi_endproc
        .size   registers_switch, .-registers_switch

        .section .note.GNU-stack, "", @progbits
