// Fiber switch for 64-bit MIPS, the n64 ABI (little- or big-endian: every slot is a doubleword).
//
// A call preserves s0-s7, gp (the global pointer, which n64 makes the callee's to keep), the
// stack pointer, fp (s8) and f24-f31, the floating-point registers being 64 bits wide; ra holds
// where the caller resumes. FCSR's modes (rounding, flush to zero, the exception enables) belong
// to the fiber too. The stack pointer is 16-byte aligned at all times. Branch delay slots are
// filled by hand (noreorder). context.h says what a suspended fiber's frame must hold. gas takes
// no $f names in unwind directives: the floating-point registers go by their DWARF numbers
// there, 32 + n for fn.

#if !defined(__mips64) || !defined(_MIPS_SIM) || _MIPS_SIM != _ABI64 || !defined(__mips_hard_float)
#error "context_mips64.S is the fiber switch for 64-bit MIPS with the n64 hard-float ABI only"
#endif

#include "context_frame.inc"

// A suspended fiber's frame, from its saved stack pointer upwards (context_frame.inc).
        frame_slot s0, 0, 8
        frame_slot s1, 8, 8
        frame_slot s2, 16, 8
        frame_slot s3, 24, 8
        frame_slot s4, 32, 8
        frame_slot s5, 40, 8
        frame_slot s6, 48, 8
        frame_slot s7, 56, 8
        frame_slot gp, 64, 8
        frame_slot fp, 72, 8
        frame_slot ra, 80, 8            // where the fiber resumes
        frame_slot fcsr, 88, 8          // a word
        frame_slot f24, 96, 8
        frame_slot f25, 104, 8
        frame_slot f26, 112, 8
        frame_slot f27, 120, 8
        frame_slot f28, 128, 8
        frame_slot f29, 136, 8
        frame_slot f30, 144, 8
        frame_slot f31, 152, 8
        frame_end 160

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
        daddiu  $sp, $sp, -frame_size
        .cfi_def_cfa_offset frame_size
        sd      $s0, slot_s0($sp)
        sd      $s1, slot_s1($sp)
        sd      $s2, slot_s2($sp)
        sd      $s3, slot_s3($sp)
        sd      $s4, slot_s4($sp)
        sd      $s5, slot_s5($sp)
        sd      $s6, slot_s6($sp)
        sd      $s7, slot_s7($sp)
        sd      $gp, slot_gp($sp)
        sd      $fp, slot_fp($sp)
        sd      $ra, slot_ra($sp)
        .cfi_rel_offset $s0, slot_s0
        .cfi_rel_offset $s1, slot_s1
        .cfi_rel_offset $s2, slot_s2
        .cfi_rel_offset $s3, slot_s3
        .cfi_rel_offset $s4, slot_s4
        .cfi_rel_offset $s5, slot_s5
        .cfi_rel_offset $s6, slot_s6
        .cfi_rel_offset $s7, slot_s7
        .cfi_rel_offset $gp, slot_gp
        .cfi_rel_offset $fp, slot_fp
        .cfi_rel_offset $ra, slot_ra
        sdc1    $f24, slot_f24($sp)
        sdc1    $f25, slot_f25($sp)
        sdc1    $f26, slot_f26($sp)
        sdc1    $f27, slot_f27($sp)
        sdc1    $f28, slot_f28($sp)
        sdc1    $f29, slot_f29($sp)
        sdc1    $f30, slot_f30($sp)
        sdc1    $f31, slot_f31($sp)
        .cfi_rel_offset 56, slot_f24  // f24
        .cfi_rel_offset 57, slot_f25  // f25
        .cfi_rel_offset 58, slot_f26  // f26
        .cfi_rel_offset 59, slot_f27  // f27
        .cfi_rel_offset 60, slot_f28  // f28
        .cfi_rel_offset 61, slot_f29  // f29
        .cfi_rel_offset 62, slot_f30  // f30
        .cfi_rel_offset 63, slot_f31  // f31
        cfc1    $t0, $31
        sw      $t0, slot_fcsr($sp)

        sd      $sp, 0($a0)             // the running fiber is now suspended here
        move    $sp, $a1                // and the other one's stack is ours
// Where a suspended fiber resumes, for the debugger (context.h): the unwind rows here and at the
// instruction before describe its frame.
        .globl  fiber_switch_resume
        .type   fiber_switch_resume, @notype
fiber_switch_resume:
        lw      $t0, slot_fcsr($sp)
        ctc1    $t0, $31
        ld      $s0, slot_s0($sp)
        ld      $s1, slot_s1($sp)
        ld      $s2, slot_s2($sp)
        ld      $s3, slot_s3($sp)
        ld      $s4, slot_s4($sp)
        ld      $s5, slot_s5($sp)
        ld      $s6, slot_s6($sp)
        ld      $s7, slot_s7($sp)
        ld      $gp, slot_gp($sp)
        ld      $fp, slot_fp($sp)
        ldc1    $f24, slot_f24($sp)
        ldc1    $f25, slot_f25($sp)
        ldc1    $f26, slot_f26($sp)
        ldc1    $f27, slot_f27($sp)
        ldc1    $f28, slot_f28($sp)
        ldc1    $f29, slot_f29($sp)
        ldc1    $f30, slot_f30($sp)
        ldc1    $f31, slot_f31($sp)
        ld      $ra, slot_ra($sp)
        jr      $ra                     // a plain return: SwitchToFiber calls us (context.h)
        daddiu  $sp, $sp, frame_size    // (delay slot) its row has the frame still in place
        .cfi_endproc
        .size   fiber_switch, .-fiber_switch

// void* fiber_prepare(void* lowest /* a0, unused */, void* top /* a1 */,
//                     FiberStartRoutine start /* a2 */, void* parameter /* a3 */)
// Builds the frame above with ra = .Lfiber_first (inside fiber_entry), the entry routine in s0
// and the fiber record, its parameter, in s1, gp the creator's (one for the whole program),
// every other register zero and FCSR's modes (the rounding mode, the exception enables, flush
// to zero) the caller's as they are now, without its flags, causes and condition codes: a new
// fiber starts with the modes of the fiber that creates it, as on Windows.
        .globl  fiber_prepare
        .type   fiber_prepare, @function
        .p2align 3
fiber_prepare:
        .cfi_startproc
        daddiu  $v0, $a1, -frame_size   // the frame ends at top, where fiber_entry finds sp
        move    $t0, $v0
1:      daddiu  $t0, $t0, 8
        bne     $t0, $a1, 1b
        sd      $zero, -8($t0)          // (delay slot) all zero first
        cfc1    $t2, $31
        lui     $t3, 0x017C             // FS and FCSR's bits 18-22
        ori     $t3, $t3, 0x0F83        // the enables and the rounding mode
        and     $t2, $t2, $t3
        sw      $t2, slot_fcsr($v0)
        sd      $a2, slot_s0($v0)       // s0 = start: the entry routine
        sd      $a3, slot_s1($v0)       // s1 = parameter: the fiber record
        sd      $gp, slot_gp($v0)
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
        sd      $t0, slot_ra($v0)       // (delay slot)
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
        // Never run: the place before .Lfiber_first is fiber_entry's (context.h, the first frame).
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
