// Fiber switch for 64-bit MIPS, the n64 ABI (little- or big-endian: every slot is a doubleword).
//
// A call preserves s0-s7, gp (the global pointer, which n64 makes the callee's to keep), the
// stack pointer, fp (s8) and f24-f31, the floating-point registers being 64 bits wide; ra holds
// where the caller resumes. FCSR's modes (rounding, flush to zero, the exception enables) belong
// to the fiber too. The stack pointer is 16-byte aligned at all times. Branch delay slots are
// filled by hand (noreorder). A suspended fiber's stack holds, from its saved stack pointer
// upwards:
//
//   +0   s0 ... +56 s7    +64  gp   +72 fp   +80 ra: where the fiber resumes
//   +88  FCSR, 4 bytes unused   +96 f24 ... +152 f31
//
// Both stacks have this shape on either side of the stack-pointer exchange, so the unwind
// information below holds for the whole routine. gas takes no $f names in unwind directives:
// the floating-point registers go by their DWARF numbers, 32 + n for fn.

#if !defined(__mips64) || !defined(_MIPS_SIM) || _MIPS_SIM != _ABI64 || !defined(__mips_hard_float)
#error "context_mips64.S is the fiber switch for 64-bit MIPS with the n64 hard-float ABI only"
#endif

// The frame's slots, for fiber_switch and fiber_prepare alike: one definition, checked below.
        .set    GPR_SLOTS, 0            // s0-s7
        .set    GP_SLOT, 64
        .set    FP_SLOT, 72
        .set    RA_SLOT, 80
        .set    FCSR_SLOT, 88
        .set    FPR_SLOTS, 96           // f24-f31
        .set    FRAME_SIZE, 160
.if GP_SLOT != GPR_SLOTS + 8 * 8 || FP_SLOT != GP_SLOT + 8 || RA_SLOT != FP_SLOT + 8
        .error  "the general-register slots of the switch's frame overlap"
.endif
.if FCSR_SLOT != RA_SLOT + 8 || FPR_SLOTS != FCSR_SLOT + 8
        .error  "the control and floating-point slots of the switch's frame overlap"
.endif
.if FRAME_SIZE < FPR_SLOTS + 8 * 8 || FRAME_SIZE % 16 != 0
        .error  "the switch's frame is too small or not a multiple of 16 bytes"
.endif

        .abicalls
        .set    noreorder
        .set    nomacro
        .text

// void fiber_switch(void** save /* a0 */, void* resume /* a1 */)
        .globl  fiber_switch
        .type   fiber_switch, @function
        .p2align 3
fiber_switch:
        .cfi_startproc
        daddiu  $sp, $sp, -FRAME_SIZE
        .cfi_def_cfa_offset FRAME_SIZE
        sd      $s0, GPR_SLOTS+0($sp)
        sd      $s1, GPR_SLOTS+8($sp)
        sd      $s2, GPR_SLOTS+16($sp)
        sd      $s3, GPR_SLOTS+24($sp)
        sd      $s4, GPR_SLOTS+32($sp)
        sd      $s5, GPR_SLOTS+40($sp)
        sd      $s6, GPR_SLOTS+48($sp)
        sd      $s7, GPR_SLOTS+56($sp)
        sd      $gp, GP_SLOT($sp)
        sd      $fp, FP_SLOT($sp)
        sd      $ra, RA_SLOT($sp)
        .cfi_rel_offset $s0, GPR_SLOTS+0
        .cfi_rel_offset $s1, GPR_SLOTS+8
        .cfi_rel_offset $s2, GPR_SLOTS+16
        .cfi_rel_offset $s3, GPR_SLOTS+24
        .cfi_rel_offset $s4, GPR_SLOTS+32
        .cfi_rel_offset $s5, GPR_SLOTS+40
        .cfi_rel_offset $s6, GPR_SLOTS+48
        .cfi_rel_offset $s7, GPR_SLOTS+56
        .cfi_rel_offset $gp, GP_SLOT
        .cfi_rel_offset $fp, FP_SLOT
        .cfi_rel_offset $ra, RA_SLOT
        sdc1    $f24, FPR_SLOTS+0($sp)
        sdc1    $f25, FPR_SLOTS+8($sp)
        sdc1    $f26, FPR_SLOTS+16($sp)
        sdc1    $f27, FPR_SLOTS+24($sp)
        sdc1    $f28, FPR_SLOTS+32($sp)
        sdc1    $f29, FPR_SLOTS+40($sp)
        sdc1    $f30, FPR_SLOTS+48($sp)
        sdc1    $f31, FPR_SLOTS+56($sp)
        .cfi_rel_offset 56, FPR_SLOTS+0   // f24
        .cfi_rel_offset 57, FPR_SLOTS+8   // f25
        .cfi_rel_offset 58, FPR_SLOTS+16  // f26
        .cfi_rel_offset 59, FPR_SLOTS+24  // f27
        .cfi_rel_offset 60, FPR_SLOTS+32  // f28
        .cfi_rel_offset 61, FPR_SLOTS+40  // f29
        .cfi_rel_offset 62, FPR_SLOTS+48  // f30
        .cfi_rel_offset 63, FPR_SLOTS+56  // f31
        cfc1    $t0, $31
        sw      $t0, FCSR_SLOT($sp)

        sd      $sp, 0($a0)             // the running fiber is now suspended here
        move    $sp, $a1                // and the other one's stack is ours
// Where a suspended fiber resumes, the stack pointer just loaded: the unwind information in
// force here describes the frame above (context.h).
        .globl  fiber_switch_resume
        .type   fiber_switch_resume, @notype
fiber_switch_resume:

        lw      $t0, FCSR_SLOT($sp)
        ctc1    $t0, $31
        ld      $s0, GPR_SLOTS+0($sp)
        ld      $s1, GPR_SLOTS+8($sp)
        ld      $s2, GPR_SLOTS+16($sp)
        ld      $s3, GPR_SLOTS+24($sp)
        ld      $s4, GPR_SLOTS+32($sp)
        ld      $s5, GPR_SLOTS+40($sp)
        ld      $s6, GPR_SLOTS+48($sp)
        ld      $s7, GPR_SLOTS+56($sp)
        ld      $gp, GP_SLOT($sp)
        ld      $fp, FP_SLOT($sp)
        ldc1    $f24, FPR_SLOTS+0($sp)
        ldc1    $f25, FPR_SLOTS+8($sp)
        ldc1    $f26, FPR_SLOTS+16($sp)
        ldc1    $f27, FPR_SLOTS+24($sp)
        ldc1    $f28, FPR_SLOTS+32($sp)
        ldc1    $f29, FPR_SLOTS+40($sp)
        ldc1    $f30, FPR_SLOTS+48($sp)
        ldc1    $f31, FPR_SLOTS+56($sp)
        ld      $ra, RA_SLOT($sp)
        // A return through ra just loaded: the resumed fiber's caller, or fiber_entry for a
        // new fiber. The frame goes in the delay slot, still described as in place: the row
        // for the instruction that runs there.
        jr      $ra
        daddiu  $sp, $sp, FRAME_SIZE
        .cfi_endproc
        .size   fiber_switch, .-fiber_switch

// void* fiber_prepare(void* lowest /* a0, unused */, void* top /* a1 */,
//                     FiberStartRoutine start /* a2 */, void* parameter /* a3 */)
// Builds the frame above with ra = .Lfiber_first (inside fiber_entry), the entry routine in s0
// and the fiber record, its parameter, in s1, gp the creator's (one for the whole program),
// every other register zero and FCSR zero: round to nearest, no exceptions enabled, no flush to
// zero, the modes a process starts with.
        .globl  fiber_prepare
        .type   fiber_prepare, @function
        .p2align 3
fiber_prepare:
        .cfi_startproc
        daddiu  $v0, $a1, -FRAME_SIZE   // top - FRAME_SIZE keeps the frame 16-byte aligned
        move    $t0, $v0
1:      daddiu  $t0, $t0, 8
        bne     $t0, $a1, 1b
        sd      $zero, -8($t0)          // (delay slot) everything zero
        sd      $a2, GPR_SLOTS+0($v0)   // s0 = start
        sd      $a3, GPR_SLOTS+8($v0)   // s1 = parameter
        sd      $gp, GP_SLOT($v0)
        // The address of .Lfiber_first without the global offset table: from the ra of a
        // branch-and-link to the next instruction, the caller's ra kept in t1 meanwhile.
        move    $t1, $ra
        .cfi_register $ra, $t1
        bal     2f
        nop
2:      daddiu  $t0, $ra, .Lfiber_first - 2b
        move    $ra, $t1
        .cfi_restore $ra
        jr      $ra
        sd      $t0, RA_SLOT($v0)       // (delay slot)
        .cfi_endproc
        .size   fiber_prepare, .-fiber_prepare

// A new fiber begins at .Lfiber_first, reached by fiber_switch's jr with sp = top, which is
// 16-byte aligned, as at every call.
        .type   fiber_entry, @function
        .p2align 3
fiber_entry:
        .cfi_startproc
        // This is the outermost frame of the fiber: tell unwinders and debuggers there is no
        // caller to look for.
        .cfi_undefined $ra
        // Never run. While fiber_switch restores a new fiber, ra and the return address on its
        // stack are .Lfiber_first, and a debugger looks for the caller's code just before a
        // return address (the call itself). This instruction makes that place part of
        // fiber_entry, with the unwind information above, instead of padding that belongs to no
        // function.
        nop
.Lfiber_first:
        // Calls as the ABI has them: the callee's address in t9, from which it finds its gp.
        move    $t9, $s0
        jalr    $t9
        move    $a0, $s1                // (delay slot)
        ld      $t9, %call16(fiber_start_returned)($gp)
        jalr    $t9
        nop
        break
        .cfi_endproc
        .size   fiber_entry, .-fiber_entry

        .section .note.GNU-stack, "", @progbits
