// The register test's routine for 64-bit RISC-V, the psABI with LP64D (registers.h). Its slots,
// 8 bytes each, in the order of the table in registers_riscv64.cpp:
//
//   +0 s0 ... +88 s11   +96 sp   +104 fs0 ... +192 fs11   +200 frm

#if !defined(__riscv) || __riscv_xlen != 64
#error "registers_riscv64.S is the register test for 64-bit RISC-V only"
#endif

        .text

// void registers_switch(uint64_t* loaded /* a0 */, uint64_t* found /* a1 */,
//                       const void* switcher /* a2 */, void* first /* a3 */, void* second /* a4 */)
        .globl  registers_switch
        .type   registers_switch, @function
        .p2align 2
registers_switch:
        .cfi_startproc
        // The caller's registers first: this is a function like any other. The frame:
        // +0 ra, +8 s0-s11, +104 fs0-fs11, +200 frm, +208 found; 224 bytes, 16-byte aligned.
        addi    sp, sp, -224
        .cfi_def_cfa_offset 224
        sd      ra, 0(sp)
        .cfi_offset ra, -224
        sd      s0, 8(sp)
        sd      s1, 16(sp)
        sd      s2, 24(sp)
        sd      s3, 32(sp)
        sd      s4, 40(sp)
        sd      s5, 48(sp)
        sd      s6, 56(sp)
        sd      s7, 64(sp)
        sd      s8, 72(sp)
        sd      s9, 80(sp)
        sd      s10, 88(sp)
        sd      s11, 96(sp)
        fsd     fs0, 104(sp)
        fsd     fs1, 112(sp)
        fsd     fs2, 120(sp)
        fsd     fs3, 128(sp)
        fsd     fs4, 136(sp)
        fsd     fs5, 144(sp)
        fsd     fs6, 152(sp)
        fsd     fs7, 160(sp)
        fsd     fs8, 168(sp)
        fsd     fs9, 176(sp)
        fsd     fs10, 184(sp)
        fsd     fs11, 192(sp)
        frrm    t0
        sd      t0, 200(sp)
        sd      a1, 208(sp)

        ld      s0, 0(a0)
        ld      s1, 8(a0)
        ld      s2, 16(a0)
        ld      s3, 24(a0)
        ld      s4, 32(a0)
        ld      s5, 40(a0)
        ld      s6, 48(a0)
        ld      s7, 56(a0)
        ld      s8, 64(a0)
        ld      s9, 72(a0)
        ld      s10, 80(a0)
        ld      s11, 88(a0)
        fld     fs0, 104(a0)
        fld     fs1, 112(a0)
        fld     fs2, 120(a0)
        fld     fs3, 128(a0)
        fld     fs4, 136(a0)
        fld     fs5, 144(a0)
        fld     fs6, 152(a0)
        fld     fs7, 160(a0)
        fld     fs8, 168(a0)
        fld     fs9, 176(a0)
        fld     fs10, 184(a0)
        fld     fs11, 192(a0)
        ld      t0, 200(a0)
        fsrm    t0
        sd      sp, 96(a0)
        mv      t1, a2
        mv      a0, a3
        mv      a1, a4
        jalr    t1

        ld      t0, 208(sp)
        sd      s0, 0(t0)
        sd      s1, 8(t0)
        sd      s2, 16(t0)
        sd      s3, 24(t0)
        sd      s4, 32(t0)
        sd      s5, 40(t0)
        sd      s6, 48(t0)
        sd      s7, 56(t0)
        sd      s8, 64(t0)
        sd      s9, 72(t0)
        sd      s10, 80(t0)
        sd      s11, 88(t0)
        sd      sp, 96(t0)
        fsd     fs0, 104(t0)
        fsd     fs1, 112(t0)
        fsd     fs2, 120(t0)
        fsd     fs3, 128(t0)
        fsd     fs4, 136(t0)
        fsd     fs5, 144(t0)
        fsd     fs6, 152(t0)
        fsd     fs7, 160(t0)
        fsd     fs8, 168(t0)
        fsd     fs9, 176(t0)
        fsd     fs10, 184(t0)
        fsd     fs11, 192(t0)
        frrm    t1
        sd      t1, 200(t0)

        ld      t0, 200(sp)
        fsrm    t0
        ld      s0, 8(sp)
        ld      s1, 16(sp)
        ld      s2, 24(sp)
        ld      s3, 32(sp)
        ld      s4, 40(sp)
        ld      s5, 48(sp)
        ld      s6, 56(sp)
        ld      s7, 64(sp)
        ld      s8, 72(sp)
        ld      s9, 80(sp)
        ld      s10, 88(sp)
        ld      s11, 96(sp)
        fld     fs0, 104(sp)
        fld     fs1, 112(sp)
        fld     fs2, 120(sp)
        fld     fs3, 128(sp)
        fld     fs4, 136(sp)
        fld     fs5, 144(sp)
        fld     fs6, 152(sp)
        fld     fs7, 160(sp)
        fld     fs8, 168(sp)
        fld     fs9, 176(sp)
        fld     fs10, 184(sp)
        fld     fs11, 192(sp)
        ld      ra, 0(sp)
        .cfi_restore ra
        addi    sp, sp, 224
        .cfi_def_cfa_offset 0
        ret
        .cfi_endproc
        .size   registers_switch, .-registers_switch

        .section .note.GNU-stack, "", @progbits
