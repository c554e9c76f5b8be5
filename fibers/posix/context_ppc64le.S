// Fiber switch for 64-bit little-endian POWER, the ELFv2 ABI.
//
// A call preserves r14-r31, the stack pointer r1, f14-f31, v20-v31 and the condition register
// fields CR2-CR4; the link register holds where the caller resumes. FPSCR's modes (the binary
// and the decimal rounding modes, the exception enables) and VSCR's non-Java bit are
// limited-access: a call leaves them alone, so each fiber keeps its own. VRSAVE is reserved by
// the ABI and left alone. The TOC pointer r2 is the same for every caller of this routine, all
// in one program, and comes back untouched. The stack pointer is 16-byte aligned at all times,
// and 0(r1) holds the back chain, the caller's stack pointer. As every ELFv2 function does, the
// switch keeps the link register and the condition register in its caller's frame header.
// context.h says what a suspended fiber's frame must hold. The unwind information names
// registers by their DWARF numbers: 32+n for fn, 77+n for vn, 65 for LR, 68+n for CRn.

#if !defined(__powerpc64__) || !defined(_CALL_ELF) || _CALL_ELF != 2 || !defined(__ALTIVEC__)
#error "context_ppc64le.S is the fiber switch for 64-bit POWER with the ELFv2 ABI and AltiVec only"
#endif

#include "context_frame.inc"

// A suspended fiber's frame, from its saved stack pointer upwards (context_frame.inc).
        frame_slot back_chain, 0, 8     // the caller's stack pointer, by stdu
        frame_slot header, 8, 24        // the rest of this frame's header: the switch calls nothing
        frame_slot r14, 32, 8
        frame_slot r15, 40, 8
        frame_slot r16, 48, 8
        frame_slot r17, 56, 8
        frame_slot r18, 64, 8
        frame_slot r19, 72, 8
        frame_slot r20, 80, 8
        frame_slot r21, 88, 8
        frame_slot r22, 96, 8
        frame_slot r23, 104, 8
        frame_slot r24, 112, 8
        frame_slot r25, 120, 8
        frame_slot r26, 128, 8
        frame_slot r27, 136, 8
        frame_slot r28, 144, 8
        frame_slot r29, 152, 8
        frame_slot r30, 160, 8
        frame_slot r31, 168, 8
        frame_slot f14, 176, 8
        frame_slot f15, 184, 8
        frame_slot f16, 192, 8
        frame_slot f17, 200, 8
        frame_slot f18, 208, 8
        frame_slot f19, 216, 8
        frame_slot f20, 224, 8
        frame_slot f21, 232, 8
        frame_slot f22, 240, 8
        frame_slot f23, 248, 8
        frame_slot f24, 256, 8
        frame_slot f25, 264, 8
        frame_slot f26, 272, 8
        frame_slot f27, 280, 8
        frame_slot f28, 288, 8
        frame_slot f29, 296, 8
        frame_slot f30, 304, 8
        frame_slot f31, 312, 8
        frame_slot v20, 320, 16
        frame_slot v21, 336, 16
        frame_slot v22, 352, 16
        frame_slot v23, 368, 16
        frame_slot v24, 384, 16
        frame_slot v25, 400, 16
        frame_slot v26, 416, 16
        frame_slot v27, 432, 16
        frame_slot v28, 448, 16
        frame_slot v29, 464, 16
        frame_slot v30, 480, 16
        frame_slot v31, 496, 16
        frame_slot vscr, 512, 16        // a vector, VSCR in its first word
        frame_slot fpscr, 528, 8
        frame_slot unused, 536, 8       // keeps the frame a multiple of 16 bytes
        frame_end 544
// Above it, the caller's frame header, where the ABI has a function keep LR and CR; for a new
// fiber, fiber_entry's own frame, a header only.
        frame_slot caller_back_chain, 544, 8
        frame_slot cr, 552, 8           // a word
        frame_slot lr, 560, 8           // where the fiber resumes
        frame_slot caller_toc, 568, 8
        .set    entry_frame_size, slot_caller_toc + 8 - frame_size
// stvx and lvx take 16-byte aligned vectors only.
        .if     slot_v20 % 16 != 0 || slot_vscr % 16 != 0 || frame_size % 16 != 0
        .error  "the vector slots of the switch's frame are not 16-byte aligned"
        .endif

        .abiversion 2
        .text

// void fiber_switch(void** save /* r3 */, void* resume /* r4 */)
// It uses no TOC, so it has one entry point for every caller.
        .globl  fiber_switch
        .type   fiber_switch, @function
        .p2align 4
fiber_switch:
        .cfi_startproc
        mflr    %r0
        mfcr    %r12
        stdu    %r1, -frame_size(%r1)   // with the back chain
        .cfi_def_cfa_offset frame_size
        std     %r0, slot_lr(%r1)
        stw     %r12, slot_cr(%r1)
        .cfi_rel_offset 65, slot_lr     // LR
        .cfi_rel_offset 70, slot_cr     // CR2
        .cfi_rel_offset 71, slot_cr     // CR3
        .cfi_rel_offset 72, slot_cr     // CR4
        std     %r14, slot_r14(%r1)
        std     %r15, slot_r15(%r1)
        std     %r16, slot_r16(%r1)
        std     %r17, slot_r17(%r1)
        std     %r18, slot_r18(%r1)
        std     %r19, slot_r19(%r1)
        std     %r20, slot_r20(%r1)
        std     %r21, slot_r21(%r1)
        std     %r22, slot_r22(%r1)
        std     %r23, slot_r23(%r1)
        std     %r24, slot_r24(%r1)
        std     %r25, slot_r25(%r1)
        std     %r26, slot_r26(%r1)
        std     %r27, slot_r27(%r1)
        std     %r28, slot_r28(%r1)
        std     %r29, slot_r29(%r1)
        std     %r30, slot_r30(%r1)
        std     %r31, slot_r31(%r1)
        stfd    %f14, slot_f14(%r1)
        stfd    %f15, slot_f15(%r1)
        stfd    %f16, slot_f16(%r1)
        stfd    %f17, slot_f17(%r1)
        stfd    %f18, slot_f18(%r1)
        stfd    %f19, slot_f19(%r1)
        stfd    %f20, slot_f20(%r1)
        stfd    %f21, slot_f21(%r1)
        stfd    %f22, slot_f22(%r1)
        stfd    %f23, slot_f23(%r1)
        stfd    %f24, slot_f24(%r1)
        stfd    %f25, slot_f25(%r1)
        stfd    %f26, slot_f26(%r1)
        stfd    %f27, slot_f27(%r1)
        stfd    %f28, slot_f28(%r1)
        stfd    %f29, slot_f29(%r1)
        stfd    %f30, slot_f30(%r1)
        stfd    %f31, slot_f31(%r1)
        li      %r12, slot_v20
        stvx    %v20, %r1, %r12
        li      %r12, slot_v21
        stvx    %v21, %r1, %r12
        li      %r12, slot_v22
        stvx    %v22, %r1, %r12
        li      %r12, slot_v23
        stvx    %v23, %r1, %r12
        li      %r12, slot_v24
        stvx    %v24, %r1, %r12
        li      %r12, slot_v25
        stvx    %v25, %r1, %r12
        li      %r12, slot_v26
        stvx    %v26, %r1, %r12
        li      %r12, slot_v27
        stvx    %v27, %r1, %r12
        li      %r12, slot_v28
        stvx    %v28, %r1, %r12
        li      %r12, slot_v29
        stvx    %v29, %r1, %r12
        li      %r12, slot_v30
        stvx    %v30, %r1, %r12
        li      %r12, slot_v31
        stvx    %v31, %r1, %r12
        .cfi_rel_offset %r14, slot_r14
        .cfi_rel_offset %r15, slot_r15
        .cfi_rel_offset %r16, slot_r16
        .cfi_rel_offset %r17, slot_r17
        .cfi_rel_offset %r18, slot_r18
        .cfi_rel_offset %r19, slot_r19
        .cfi_rel_offset %r20, slot_r20
        .cfi_rel_offset %r21, slot_r21
        .cfi_rel_offset %r22, slot_r22
        .cfi_rel_offset %r23, slot_r23
        .cfi_rel_offset %r24, slot_r24
        .cfi_rel_offset %r25, slot_r25
        .cfi_rel_offset %r26, slot_r26
        .cfi_rel_offset %r27, slot_r27
        .cfi_rel_offset %r28, slot_r28
        .cfi_rel_offset %r29, slot_r29
        .cfi_rel_offset %r30, slot_r30
        .cfi_rel_offset %r31, slot_r31
        .cfi_rel_offset 46, slot_f14
        .cfi_rel_offset 47, slot_f15
        .cfi_rel_offset 48, slot_f16
        .cfi_rel_offset 49, slot_f17
        .cfi_rel_offset 50, slot_f18
        .cfi_rel_offset 51, slot_f19
        .cfi_rel_offset 52, slot_f20
        .cfi_rel_offset 53, slot_f21
        .cfi_rel_offset 54, slot_f22
        .cfi_rel_offset 55, slot_f23
        .cfi_rel_offset 56, slot_f24
        .cfi_rel_offset 57, slot_f25
        .cfi_rel_offset 58, slot_f26
        .cfi_rel_offset 59, slot_f27
        .cfi_rel_offset 60, slot_f28
        .cfi_rel_offset 61, slot_f29
        .cfi_rel_offset 62, slot_f30
        .cfi_rel_offset 63, slot_f31
        .cfi_rel_offset 97, slot_v20
        .cfi_rel_offset 98, slot_v21
        .cfi_rel_offset 99, slot_v22
        .cfi_rel_offset 100, slot_v23
        .cfi_rel_offset 101, slot_v24
        .cfi_rel_offset 102, slot_v25
        .cfi_rel_offset 103, slot_v26
        .cfi_rel_offset 104, slot_v27
        .cfi_rel_offset 105, slot_v28
        .cfi_rel_offset 106, slot_v29
        .cfi_rel_offset 107, slot_v30
        .cfi_rel_offset 108, slot_v31
        mfvscr  %v0
        li      %r12, slot_vscr
        stvx    %v0, %r1, %r12
        mffs    %f0
        stfd    %f0, slot_fpscr(%r1)

        std     %r1, 0(%r3)             // the running fiber is now suspended here
        mr      %r1, %r4                // and the other one's stack is ours
// Where a suspended fiber resumes, for the debugger (context.h): the unwind rows here and at the
// instruction before describe its frame.
        .globl  fiber_switch_resume
        .type   fiber_switch_resume, @notype
fiber_switch_resume:
        // L=1 writes all of FPSCR, the decimal rounding mode in its upper half included.
        lfd     %f0, slot_fpscr(%r1)
        mtfsf   0xff, %f0, 1, 0
        li      %r12, slot_vscr
        lvx     %v0, %r1, %r12
        mtvscr  %v0
        ld      %r14, slot_r14(%r1)
        ld      %r15, slot_r15(%r1)
        ld      %r16, slot_r16(%r1)
        ld      %r17, slot_r17(%r1)
        ld      %r18, slot_r18(%r1)
        ld      %r19, slot_r19(%r1)
        ld      %r20, slot_r20(%r1)
        ld      %r21, slot_r21(%r1)
        ld      %r22, slot_r22(%r1)
        ld      %r23, slot_r23(%r1)
        ld      %r24, slot_r24(%r1)
        ld      %r25, slot_r25(%r1)
        ld      %r26, slot_r26(%r1)
        ld      %r27, slot_r27(%r1)
        ld      %r28, slot_r28(%r1)
        ld      %r29, slot_r29(%r1)
        ld      %r30, slot_r30(%r1)
        ld      %r31, slot_r31(%r1)
        lfd     %f14, slot_f14(%r1)
        lfd     %f15, slot_f15(%r1)
        lfd     %f16, slot_f16(%r1)
        lfd     %f17, slot_f17(%r1)
        lfd     %f18, slot_f18(%r1)
        lfd     %f19, slot_f19(%r1)
        lfd     %f20, slot_f20(%r1)
        lfd     %f21, slot_f21(%r1)
        lfd     %f22, slot_f22(%r1)
        lfd     %f23, slot_f23(%r1)
        lfd     %f24, slot_f24(%r1)
        lfd     %f25, slot_f25(%r1)
        lfd     %f26, slot_f26(%r1)
        lfd     %f27, slot_f27(%r1)
        lfd     %f28, slot_f28(%r1)
        lfd     %f29, slot_f29(%r1)
        lfd     %f30, slot_f30(%r1)
        lfd     %f31, slot_f31(%r1)
        li      %r12, slot_v20
        lvx     %v20, %r1, %r12
        li      %r12, slot_v21
        lvx     %v21, %r1, %r12
        li      %r12, slot_v22
        lvx     %v22, %r1, %r12
        li      %r12, slot_v23
        lvx     %v23, %r1, %r12
        li      %r12, slot_v24
        lvx     %v24, %r1, %r12
        li      %r12, slot_v25
        lvx     %v25, %r1, %r12
        li      %r12, slot_v26
        lvx     %v26, %r1, %r12
        li      %r12, slot_v27
        lvx     %v27, %r1, %r12
        li      %r12, slot_v28
        lvx     %v28, %r1, %r12
        li      %r12, slot_v29
        lvx     %v29, %r1, %r12
        li      %r12, slot_v30
        lvx     %v30, %r1, %r12
        li      %r12, slot_v31
        lvx     %v31, %r1, %r12
        lwz     %r12, slot_cr(%r1)
        mtcrf   0x38, %r12              // CR2, CR3 and CR4 only
        ld      %r0, slot_lr(%r1)
        mtlr    %r0
        addi    %r1, %r1, frame_size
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
        blr                             // a plain return: SwitchToFiber calls us (context.h)
        .cfi_endproc
        .size   fiber_switch, .-fiber_switch

// void* fiber_prepare(void* lowest /* r3, unused */, void* top /* r4 */,
//                     FiberStartRoutine start /* r5 */, void* parameter /* r6 */)
// Builds the frame above under fiber_entry's own frame at the top of the stack, with LR =
// .Lfiber_first (inside fiber_entry), the entry routine in r14 and the fiber record, its
// parameter, in r15, every other register and CR zero, and FPSCR's modes (the rounding modes
// and the exception enables) and VSCR's non-Java bit the caller's as they are now, without
// FPSCR's exception flags and VSCR's saturation bit: a new fiber starts with the modes of the
// fiber that creates it, as on Windows. fiber_entry's back chain is zero, which ends the chain.
        .globl  fiber_prepare
        .type   fiber_prepare, @function
        .p2align 4
fiber_prepare:
        .cfi_startproc
        addi    %r3, %r4, -(frame_size + entry_frame_size)  // 16-byte aligned, as top is
        li      %r0, 0
        li      %r7, (frame_size + entry_frame_size) / 8
        mtctr   %r7
        mr      %r7, %r3
1:      std     %r0, 0(%r7)             // all zero first, fiber_entry's frame too
        addi    %r7, %r7, 8
        bdnz    1b
        addi    %r7, %r3, frame_size
        std     %r7, slot_back_chain(%r3)  // fiber_entry's frame
        std     %r5, slot_r14(%r3)      // r14 = start: the entry routine
        std     %r6, slot_r15(%r3)      // r15 = parameter: the fiber record
        mffs    %f0
        stfd    %f0, slot_fpscr(%r3)
        ld      %r7, slot_fpscr(%r3)
        li      %r9, 7                  // DRN, in the upper word
        sldi    %r9, %r9, 32
        ori     %r9, %r9, 0xFF          // VE, OE, UE, ZE, XE, NI and RN
        and     %r7, %r7, %r9
        std     %r7, slot_fpscr(%r3)
        mfvscr  %v0
        li      %r9, slot_vscr
        stvx    %v0, %r3, %r9
        lwz     %r7, slot_vscr(%r3)
        andis.  %r7, %r7, 1             // NJ
        stw     %r7, slot_vscr(%r3)
        // The address of .Lfiber_first without a TOC: from the link register of a branch to
        // the next instruction, the caller's link register kept in r8 meanwhile.
        mflr    %r8
        .cfi_register 65, 8
        bcl     20, 31, 2f
2:      mflr    %r7
        mtlr    %r8
        .cfi_restore 65
        addi    %r7, %r7, .Lfiber_first - 2b
        std     %r7, slot_lr(%r3)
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
        // Never run: the place before .Lfiber_first is fiber_entry's (context.h, the first frame).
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
