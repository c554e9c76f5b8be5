// Fiber switch for IBM Z, 64-bit (s390x), the s390x ELF ABI.
//
// A call preserves r6-r13, the stack pointer r15 and f8-f15; r14 holds where the caller
// resumes. The ABI says nothing of the floating-point control register FPC (its rounding mode
// and exception masks): each fiber keeps its own, as the C library's context functions do.
// The stack pointer is 8-byte aligned, and every caller leaves a 160-byte register save area
// at 0(r15) whose general-register slots are the callee's to use, as compiled code does with
// stmg: the switch keeps r6-r15 there and f8-f15 and FPC in a frame of its own below. A
// suspended fiber's stack holds, from its saved stack pointer upwards:
//
//   +0   f8 ... +56 f15   (8 bytes each)   +64 FPC, 4 bytes unused
//   +72  the caller's register save area: +120 r6 ... +176 r13, +184 r14 (where the fiber
//        resumes), +192 r15 (the caller's stack pointer, 72 above the saved one)
//
// Both stacks have this shape on either side of the stack-pointer exchange, so the unwind
// information below holds for the whole routine. The canonical frame address is the caller's
// stack pointer plus 160, as on entry to any function. The floating-point registers go by
// their DWARF numbers, which do not follow their names (f8 24, f9 28, f10 25, f11 29, f12 26,
// f13 30, f14 27, f15 31): binutils' %f names number them in name order, which gdb does not.

#if !defined(__s390x__)
#error "context_s390x.S is the fiber switch for 64-bit IBM Z only"
#endif

// The frame's slots, for fiber_switch and fiber_prepare alike: one definition, checked below.
        .set    FPR_SLOTS, 0            // f8-f15
        .set    FPC_SLOT, 64
        .set    FRAME_SIZE, 72
        .set    GPR_SLOTS, 48           // r6-r15, in the caller's register save area
        .set    SAVE_AREA, 160          // the register save area every caller provides
.if FPC_SLOT != FPR_SLOTS + 8 * 8 || FRAME_SIZE < FPC_SLOT + 4 || FRAME_SIZE % 8 != 0
        .error  "the slots of the switch's frame overlap or are misaligned"
.endif
.if GPR_SLOTS != 16 + 4 * 8 || GPR_SLOTS + 10 * 8 > SAVE_AREA - 32
        .error  "r6-r15 are not where the register save area keeps them"
.endif

        .text

// void fiber_switch(void** save /* r2 */, void* resume /* r3 */)
        .globl  fiber_switch
        .type   fiber_switch, @function
        .p2align 4
fiber_switch:
        .cfi_startproc
        stmg    %r6, %r15, GPR_SLOTS(%r15)
        .cfi_rel_offset %r6, GPR_SLOTS+0
        .cfi_rel_offset %r7, GPR_SLOTS+8
        .cfi_rel_offset %r8, GPR_SLOTS+16
        .cfi_rel_offset %r9, GPR_SLOTS+24
        .cfi_rel_offset %r10, GPR_SLOTS+32
        .cfi_rel_offset %r11, GPR_SLOTS+40
        .cfi_rel_offset %r12, GPR_SLOTS+48
        .cfi_rel_offset %r13, GPR_SLOTS+56
        .cfi_rel_offset %r14, GPR_SLOTS+64
        .cfi_rel_offset %r15, GPR_SLOTS+72
        aghi    %r15, -FRAME_SIZE
        .cfi_adjust_cfa_offset FRAME_SIZE
        std     %f8, FPR_SLOTS+0(%r15)
        std     %f9, FPR_SLOTS+8(%r15)
        std     %f10, FPR_SLOTS+16(%r15)
        std     %f11, FPR_SLOTS+24(%r15)
        std     %f12, FPR_SLOTS+32(%r15)
        std     %f13, FPR_SLOTS+40(%r15)
        std     %f14, FPR_SLOTS+48(%r15)
        std     %f15, FPR_SLOTS+56(%r15)
        .cfi_rel_offset 24, FPR_SLOTS+0   // f8
        .cfi_rel_offset 28, FPR_SLOTS+8   // f9
        .cfi_rel_offset 25, FPR_SLOTS+16  // f10
        .cfi_rel_offset 29, FPR_SLOTS+24  // f11
        .cfi_rel_offset 26, FPR_SLOTS+32  // f12
        .cfi_rel_offset 30, FPR_SLOTS+40  // f13
        .cfi_rel_offset 27, FPR_SLOTS+48  // f14
        .cfi_rel_offset 31, FPR_SLOTS+56  // f15
        stfpc   FPC_SLOT(%r15)

        stg     %r15, 0(%r2)            // the running fiber is now suspended here
        lgr     %r15, %r3               // and the other one's stack is ours
// Where a suspended fiber resumes, the stack pointer just loaded: the unwind information in
// force here describes the frame above (context.h).
        .globl  fiber_switch_resume
        .type   fiber_switch_resume, @notype
fiber_switch_resume:

        lfpc    FPC_SLOT(%r15)
        ld      %f8, FPR_SLOTS+0(%r15)
        ld      %f9, FPR_SLOTS+8(%r15)
        ld      %f10, FPR_SLOTS+16(%r15)
        ld      %f11, FPR_SLOTS+24(%r15)
        ld      %f12, FPR_SLOTS+32(%r15)
        ld      %f13, FPR_SLOTS+40(%r15)
        ld      %f14, FPR_SLOTS+48(%r15)
        ld      %f15, FPR_SLOTS+56(%r15)
        // The stack pointer comes back with the others, from its slot: the caller's.
        lmg     %r6, %r15, FRAME_SIZE+GPR_SLOTS(%r15)
        .cfi_def_cfa_offset SAVE_AREA
        .cfi_restore %r6
        .cfi_restore %r7
        .cfi_restore %r8
        .cfi_restore %r9
        .cfi_restore %r10
        .cfi_restore %r11
        .cfi_restore %r12
        .cfi_restore %r13
        .cfi_restore %r14
        .cfi_restore %r15
        .cfi_restore 24
        .cfi_restore 28
        .cfi_restore 25
        .cfi_restore 29
        .cfi_restore 26
        .cfi_restore 30
        .cfi_restore 27
        .cfi_restore 31
        // A return through r14 just loaded: the resumed fiber's caller, or fiber_entry for a
        // new fiber.
        br      %r14
        .cfi_endproc
        .size   fiber_switch, .-fiber_switch

// void* fiber_prepare(void* lowest /* r2, unused */, void* top /* r3 */,
//                     FiberStartRoutine start /* r4 */, void* parameter /* r5 */)
// Builds the frame above under fiber_entry's own register save area at the top of the stack,
// with r14 = .Lfiber_first (inside fiber_entry), r15 = the start of that save area, the entry
// routine in r6 and the fiber record, its parameter, in r7, every other register zero and FPC
// zero: round to nearest, no exceptions enabled, the modes a process starts with.
        .globl  fiber_prepare
        .type   fiber_prepare, @function
        .p2align 4
fiber_prepare:
        .cfi_startproc
        lay     %r2, -(SAVE_AREA + FRAME_SIZE)(%r3)
        xc      0(SAVE_AREA + FRAME_SIZE, %r2), 0(%r2)  // everything zero, the save area too
        stg     %r4, FRAME_SIZE+GPR_SLOTS+0(%r2)   // r6 = start
        stg     %r5, FRAME_SIZE+GPR_SLOTS+8(%r2)   // r7 = parameter
        larl    %r1, .Lfiber_first
        stg     %r1, FRAME_SIZE+GPR_SLOTS+64(%r2)  // r14
        la      %r1, FRAME_SIZE(%r2)
        stg     %r1, FRAME_SIZE+GPR_SLOTS+72(%r2)  // r15 = top - 160
        br      %r14
        .cfi_endproc
        .size   fiber_prepare, .-fiber_prepare

// A new fiber begins at .Lfiber_first, reached by fiber_switch's br with r15 = top - 160: the
// register save area the start routine may use, as any callee.
        .type   fiber_entry, @function
        .p2align 4
fiber_entry:
        .cfi_startproc
        // This is the outermost frame of the fiber: tell unwinders and debuggers there is no
        // caller to look for.
        .cfi_undefined %r14
        // Never run. While fiber_switch restores a new fiber, r14 and the return address on its
        // stack are .Lfiber_first, and a debugger looks for the caller's code just before a
        // return address (the call itself). This instruction makes that place part of
        // fiber_entry, with the unwind information above, instead of padding that belongs to no
        // function.
        nopr    %r7
.Lfiber_first:
        lgr     %r2, %r7
        basr    %r14, %r6
        brasl   %r14, fiber_start_returned@PLT
        .word   0                       // not an instruction: a fault, should it ever return
        .cfi_endproc
        .size   fiber_entry, .-fiber_entry

        .section .note.GNU-stack, "", @progbits
