// The register test's routine for 64-bit MIPS, n64 (registers.h). Its slots, 8 bytes each, in
// the order of the table in registers_mips64.cpp:
//
//   +0 s0 ... +56 s7   +64 gp   +72 fp   +80 sp   +88 f24 ... +144 f31   +152 FCSR

        .abicalls
        .set    noreorder
        .set    nomacro
        .text

// void registers_switch(uint64_t* loaded /* a0 */, uint64_t* found /* a1 */,
//                       const void* switcher /* a2 */, void* first /* a3 */, void* second /* a4 */)
        .globl  registers_switch
        .type   registers_switch, @function
        .p2align 3
registers_switch:
        .cfi_startproc
        // The caller's registers first: this is a function like any other. The frame: +0 s0-s7,
        // +64 gp, +72 fp, +80 ra, +88 f24-f31, +152 FCSR, +160 found.
        daddiu  $sp, $sp, -176
        .cfi_def_cfa_offset 176
        sd      $s0, 0($sp)
        sd      $s1, 8($sp)
        sd      $s2, 16($sp)
        sd      $s3, 24($sp)
        sd      $s4, 32($sp)
        sd      $s5, 40($sp)
        sd      $s6, 48($sp)
        sd      $s7, 56($sp)
        sd      $gp, 64($sp)
        sd      $fp, 72($sp)
        sd      $ra, 80($sp)
        .cfi_rel_offset $ra, 80
        sdc1    $f24, 88($sp)
        sdc1    $f25, 96($sp)
        sdc1    $f26, 104($sp)
        sdc1    $f27, 112($sp)
        sdc1    $f28, 120($sp)
        sdc1    $f29, 128($sp)
        sdc1    $f30, 136($sp)
        sdc1    $f31, 144($sp)
        cfc1    $t0, $31
        sd      $t0, 152($sp)
        sd      $a1, 160($sp)

        ld      $s0, 0($a0)
        ld      $s1, 8($a0)
        ld      $s2, 16($a0)
        ld      $s3, 24($a0)
        ld      $s4, 32($a0)
        ld      $s5, 40($a0)
        ld      $s6, 48($a0)
        ld      $s7, 56($a0)
        ld      $gp, 64($a0)
        ld      $fp, 72($a0)
        ldc1    $f24, 88($a0)
        ldc1    $f25, 96($a0)
        ldc1    $f26, 104($a0)
        ldc1    $f27, 112($a0)
        ldc1    $f28, 120($a0)
        ldc1    $f29, 128($a0)
        ldc1    $f30, 136($a0)
        ldc1    $f31, 144($a0)
        ld      $t0, 152($a0)
        ctc1    $t0, $31
        sd      $sp, 80($a0)
        move    $t9, $a2
        move    $a0, $a3
        jalr    $t9
        move    $a1, $a4                // (delay slot)

        ld      $t0, 160($sp)
        sd      $s0, 0($t0)
        sd      $s1, 8($t0)
        sd      $s2, 16($t0)
        sd      $s3, 24($t0)
        sd      $s4, 32($t0)
        sd      $s5, 40($t0)
        sd      $s6, 48($t0)
        sd      $s7, 56($t0)
        sd      $gp, 64($t0)
        sd      $fp, 72($t0)
        sd      $sp, 80($t0)
        sdc1    $f24, 88($t0)
        sdc1    $f25, 96($t0)
        sdc1    $f26, 104($t0)
        sdc1    $f27, 112($t0)
        sdc1    $f28, 120($t0)
        sdc1    $f29, 128($t0)
        sdc1    $f30, 136($t0)
        sdc1    $f31, 144($t0)
        cfc1    $t1, $31
        sd      $t1, 152($t0)

        ld      $t0, 152($sp)
        ctc1    $t0, $31
        ld      $s0, 0($sp)
        ld      $s1, 8($sp)
        ld      $s2, 16($sp)
        ld      $s3, 24($sp)
        ld      $s4, 32($sp)
        ld      $s5, 40($sp)
        ld      $s6, 48($sp)
        ld      $s7, 56($sp)
        ld      $gp, 64($sp)
        ld      $fp, 72($sp)
        ld      $ra, 80($sp)
        ldc1    $f24, 88($sp)
        ldc1    $f25, 96($sp)
        ldc1    $f26, 104($sp)
        ldc1    $f27, 112($sp)
        ldc1    $f28, 120($sp)
        ldc1    $f29, 128($sp)
        ldc1    $f30, 136($sp)
        ldc1    $f31, 144($sp)
        jr      $ra
        daddiu  $sp, $sp, 176           // (delay slot)
        .cfi_endproc
        .size   registers_switch, .-registers_switch

        .section .note.GNU-stack, "", @progbits
