// Fiber switch for 64-bit RISC-V, the RISC-V psABI (LP64D: RV64GC with double-precision
// floating-point registers).
//
// A call preserves s0-s11 (s0 is also the frame pointer), the stack pointer, fs0-fs11 and the
// rounding mode frm; ra holds where the caller resumes. The accrued exception flags (fflags)
// are the caller's to lose. The stack pointer is 16-byte aligned at all times. A suspended
// fiber's stack holds, from its saved stack pointer upwards:
//
//   +0   ra: where the fiber resumes
//   +8   s0   +16  s1   +24  s2   +32  s3   +40  s4   +48  s5
//   +56  s6   +64  s7   +72  s8   +80  s9   +88  s10  +96  s11
//   +104 fs0  +112 fs1  +120 fs2  +128 fs3  +136 fs4  +144 fs5
//   +152 fs6  +160 fs7  +168 fs8  +176 fs9  +184 fs10 +192 fs11
//   +200 frm, 8 bytes in all
//
// Both stacks have this shape on either side of the stack-pointer exchange, so the unwind
// information below holds for the whole routine.

#if !defined(__riscv) || __riscv_xlen != 64
#error "context_riscv64.S is the fiber switch for 64-bit RISC-V only"
#endif
#if !defined(__riscv_float_abi_double)
#error "context_riscv64.S needs the LP64D ABI: configure with -DVLAKNA_UCONTEXT=ON"
#endif

        .text

// void fiber_switch(void** save /* a0 */, void* resume /* a1 */)
        .globl  fiber_switch
        .type   fiber_switch, @function
        .p2align 2
fiber_switch:
        .cfi_startproc
        addi    sp, sp, -208
        .cfi_def_cfa_offset 208
        sd      ra, 0(sp)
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
        .cfi_offset ra, -208
        .cfi_offset s0, -200
        .cfi_offset s1, -192
        .cfi_offset s2, -184
        .cfi_offset s3, -176
        .cfi_offset s4, -168
        .cfi_offset s5, -160
        .cfi_offset s6, -152
        .cfi_offset s7, -144
        .cfi_offset s8, -136
        .cfi_offset s9, -128
        .cfi_offset s10, -120
        .cfi_offset s11, -112
        .cfi_offset fs0, -104
        .cfi_offset fs1, -96
        .cfi_offset fs2, -88
        .cfi_offset fs3, -80
        .cfi_offset fs4, -72
        .cfi_offset fs5, -64
        .cfi_offset fs6, -56
        .cfi_offset fs7, -48
        .cfi_offset fs8, -40
        .cfi_offset fs9, -32
        .cfi_offset fs10, -24
        .cfi_offset fs11, -16
        frrm    t0
        sd      t0, 200(sp)

        sd      sp, 0(a0)               // the running fiber is now suspended here
        mv      sp, a1                  // and the other one's stack is ours
fiber_switch_resume:                    // where a suspended fiber resumes (see the end)

        ld      t0, 200(sp)
        fsrm    t0
        ld      ra, 0(sp)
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
        addi    sp, sp, 208
        .cfi_def_cfa_offset 0
        .cfi_restore ra
        .cfi_restore s0
        .cfi_restore s1
        .cfi_restore s2
        .cfi_restore s3
        .cfi_restore s4
        .cfi_restore s5
        .cfi_restore s6
        .cfi_restore s7
        .cfi_restore s8
        .cfi_restore s9
        .cfi_restore s10
        .cfi_restore s11
        .cfi_restore fs0
        .cfi_restore fs1
        .cfi_restore fs2
        .cfi_restore fs3
        .cfi_restore fs4
        .cfi_restore fs5
        .cfi_restore fs6
        .cfi_restore fs7
        .cfi_restore fs8
        .cfi_restore fs9
        .cfi_restore fs10
        .cfi_restore fs11
        ret
        .cfi_endproc
        .size   fiber_switch, .-fiber_switch

// void* fiber_prepare(void* lowest /* a0, unused */, void* top /* a1 */,
//                     FiberStartRoutine start /* a2 */, void* parameter /* a3 */)
// Builds the frame above with ra = .Lfiber_first (inside fiber_entry), the entry routine in s1
// and the fiber record, its parameter, in s2, every other register zero and frm zero: round to
// nearest, ties to even, the mode a process starts with.
        .globl  fiber_prepare
        .type   fiber_prepare, @function
        .p2align 2
fiber_prepare:
        .cfi_startproc
        addi    a0, a1, -208            // top - 208 keeps the frame 16-byte aligned
        lla     t0, .Lfiber_first
        sd      t0, 0(a0)               // ra
        sd      zero, 8(a0)             // s0 = 0 ends frame-pointer chains here
        sd      a2, 16(a0)              // s1 = start: the entry routine
        sd      a3, 24(a0)              // s2 = parameter: the fiber record
        addi    t0, a0, 32              // everything from s3 to frm is zero
        addi    t1, a0, 208
1:      sd      zero, 0(t0)
        addi    t0, t0, 8
        bltu    t0, t1, 1b
        ret
        .cfi_endproc
        .size   fiber_prepare, .-fiber_prepare

// A new fiber begins at .Lfiber_first, reached by fiber_switch's ret with sp = top, which is
// 16-byte aligned, as at every call.
        .type   fiber_entry, @function
        .p2align 2
fiber_entry:
        .cfi_startproc
        // This is the outermost frame of the fiber: tell unwinders and debuggers there is no
        // caller to look for.
        .cfi_undefined ra
        // Never run. While fiber_switch restores a new fiber, ra is .Lfiber_first, and a
        // debugger looks for the caller's code just before a return address (the call itself).
        // This instruction makes that place part of fiber_entry, with the unwind information
        // above, instead of padding that belongs to no function.
        nop
.Lfiber_first:
        mv      a0, s2
        jalr    s1
        call    fiber_start_returned
        unimp
        .cfi_endproc
        .size   fiber_entry, .-fiber_entry

// A suspended fiber resumes at fiber_switch_resume, with its saved stack pointer: a debugger
// shows its frames by unwinding from there with that stack pointer, and the unwind information
// there says where the frame above keeps every register (context.h).
        .globl  fiber_switch_resume
        .type   fiber_switch_resume, @notype

        .section .note.GNU-stack, "", @progbits
