// Fiber switch for 64-bit RISC-V, the RISC-V psABI (LP64D: RV64GC with double-precision
// floating-point registers).
//
// A call preserves s0-s11 (s0 is also the frame pointer), the stack pointer, fs0-fs11 and the
// rounding mode frm; ra holds where the caller resumes. The accrued exception flags (fflags)
// are the caller's to lose. The stack pointer is 16-byte aligned at all times. context.h says
// what a suspended fiber's frame must hold.

#if !defined(__riscv) || __riscv_xlen != 64
#error "context_riscv64.S is the fiber switch for 64-bit RISC-V only"
#endif
#if !defined(__riscv_float_abi_double)
#error "context_riscv64.S needs the LP64D ABI: configure with -DVLAKNA_UCONTEXT=ON"
#endif

#include "context_frame.inc"

// A suspended fiber's frame, from its saved stack pointer upwards (context_frame.inc).
        frame_slot ra, 0, 8             // where the fiber resumes
        frame_slot s0, 8, 8
        frame_slot s1, 16, 8
        frame_slot s2, 24, 8
        frame_slot s3, 32, 8
        frame_slot s4, 40, 8
        frame_slot s5, 48, 8
        frame_slot s6, 56, 8
        frame_slot s7, 64, 8
        frame_slot s8, 72, 8
        frame_slot s9, 80, 8
        frame_slot s10, 88, 8
        frame_slot s11, 96, 8
        frame_slot fs0, 104, 8
        frame_slot fs1, 112, 8
        frame_slot fs2, 120, 8
        frame_slot fs3, 128, 8
        frame_slot fs4, 136, 8
        frame_slot fs5, 144, 8
        frame_slot fs6, 152, 8
        frame_slot fs7, 160, 8
        frame_slot fs8, 168, 8
        frame_slot fs9, 176, 8
        frame_slot fs10, 184, 8
        frame_slot fs11, 192, 8
        frame_slot frm, 200, 8
        frame_end 208

        .text

// void fiber_switch(void** save /* a0 */, void* resume /* a1 */)
        .globl  fiber_switch
        .type   fiber_switch, @function
        .p2align 2
fiber_switch:
        .cfi_startproc
        addi    sp, sp, -frame_size
        .cfi_def_cfa_offset frame_size
        sd      ra, slot_ra(sp)
        sd      s0, slot_s0(sp)
        sd      s1, slot_s1(sp)
        sd      s2, slot_s2(sp)
        sd      s3, slot_s3(sp)
        sd      s4, slot_s4(sp)
        sd      s5, slot_s5(sp)
        sd      s6, slot_s6(sp)
        sd      s7, slot_s7(sp)
        sd      s8, slot_s8(sp)
        sd      s9, slot_s9(sp)
        sd      s10, slot_s10(sp)
        sd      s11, slot_s11(sp)
        fsd     fs0, slot_fs0(sp)
        fsd     fs1, slot_fs1(sp)
        fsd     fs2, slot_fs2(sp)
        fsd     fs3, slot_fs3(sp)
        fsd     fs4, slot_fs4(sp)
        fsd     fs5, slot_fs5(sp)
        fsd     fs6, slot_fs6(sp)
        fsd     fs7, slot_fs7(sp)
        fsd     fs8, slot_fs8(sp)
        fsd     fs9, slot_fs9(sp)
        fsd     fs10, slot_fs10(sp)
        fsd     fs11, slot_fs11(sp)
        .cfi_rel_offset ra, slot_ra
        .cfi_rel_offset s0, slot_s0
        .cfi_rel_offset s1, slot_s1
        .cfi_rel_offset s2, slot_s2
        .cfi_rel_offset s3, slot_s3
        .cfi_rel_offset s4, slot_s4
        .cfi_rel_offset s5, slot_s5
        .cfi_rel_offset s6, slot_s6
        .cfi_rel_offset s7, slot_s7
        .cfi_rel_offset s8, slot_s8
        .cfi_rel_offset s9, slot_s9
        .cfi_rel_offset s10, slot_s10
        .cfi_rel_offset s11, slot_s11
        .cfi_rel_offset fs0, slot_fs0
        .cfi_rel_offset fs1, slot_fs1
        .cfi_rel_offset fs2, slot_fs2
        .cfi_rel_offset fs3, slot_fs3
        .cfi_rel_offset fs4, slot_fs4
        .cfi_rel_offset fs5, slot_fs5
        .cfi_rel_offset fs6, slot_fs6
        .cfi_rel_offset fs7, slot_fs7
        .cfi_rel_offset fs8, slot_fs8
        .cfi_rel_offset fs9, slot_fs9
        .cfi_rel_offset fs10, slot_fs10
        .cfi_rel_offset fs11, slot_fs11
        frrm    t0
        sd      t0, slot_frm(sp)

        sd      sp, 0(a0)               // the running fiber is now suspended here
        mv      sp, a1                  // and the other one's stack is ours
// Where a suspended fiber resumes, for the debugger (context.h): the unwind rows here and at the
// instruction before describe its frame.
        .globl  fiber_switch_resume
        .type   fiber_switch_resume, @notype
fiber_switch_resume:
        ld      t0, slot_frm(sp)
        fsrm    t0
        ld      ra, slot_ra(sp)
        ld      s0, slot_s0(sp)
        ld      s1, slot_s1(sp)
        ld      s2, slot_s2(sp)
        ld      s3, slot_s3(sp)
        ld      s4, slot_s4(sp)
        ld      s5, slot_s5(sp)
        ld      s6, slot_s6(sp)
        ld      s7, slot_s7(sp)
        ld      s8, slot_s8(sp)
        ld      s9, slot_s9(sp)
        ld      s10, slot_s10(sp)
        ld      s11, slot_s11(sp)
        fld     fs0, slot_fs0(sp)
        fld     fs1, slot_fs1(sp)
        fld     fs2, slot_fs2(sp)
        fld     fs3, slot_fs3(sp)
        fld     fs4, slot_fs4(sp)
        fld     fs5, slot_fs5(sp)
        fld     fs6, slot_fs6(sp)
        fld     fs7, slot_fs7(sp)
        fld     fs8, slot_fs8(sp)
        fld     fs9, slot_fs9(sp)
        fld     fs10, slot_fs10(sp)
        fld     fs11, slot_fs11(sp)
        addi    sp, sp, frame_size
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
        ret                             // a plain return, untimed against a jump (context.h)
        .cfi_endproc
        .size   fiber_switch, .-fiber_switch

// void* fiber_prepare(void* lowest /* a0, unused */, void* top /* a1 */,
//                     FiberStartRoutine start /* a2 */, void* parameter /* a3 */)
// Builds the frame above with ra = .Lfiber_first (inside fiber_entry), the entry routine in s1
// and the fiber record, its parameter, in s2, every other register zero and frm the caller's as
// it is now: a new fiber starts with the rounding mode of the fiber that creates it, as on
// Windows.
        .globl  fiber_prepare
        .type   fiber_prepare, @function
        .p2align 2
fiber_prepare:
        .cfi_startproc
        addi    a0, a1, -frame_size     // the frame ends at top, where fiber_entry finds sp
        mv      t0, a0                  // all zero first: s0 = 0 ends frame-pointer chains here
1:      sd      zero, 0(t0)
        addi    t0, t0, 8
        bltu    t0, a1, 1b
        frrm    t0
        sd      t0, slot_frm(a0)
        lla     t0, .Lfiber_first
        sd      t0, slot_ra(a0)
        sd      a2, slot_s1(a0)         // s1 = start: the entry routine
        sd      a3, slot_s2(a0)         // s2 = parameter: the fiber record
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
        // Never run: the place before .Lfiber_first is fiber_entry's (context.h, the first frame).
        nop
.Lfiber_first:
        mv      a0, s2
        jalr    s1
        call    fiber_start_returned
        unimp
        .cfi_endproc
        .size   fiber_entry, .-fiber_entry

        .section .note.GNU-stack, "", @progbits
