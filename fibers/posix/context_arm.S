// Fiber switch for 32-bit ARM with hardware floating point, AAPCS32 (armhf).
//
// A call preserves r4-r11, the stack pointer, d8-d15 (s16-s31) and the control bits of FPSCR
// (rounding, flush-to-zero, default NaN, trap enables); lr holds where the caller resumes. The
// rest of FPSCR, the condition and cumulative exception flags, is the caller's to lose, so the
// switch keeps FPSCR whole. The stack pointer is 8-byte aligned at every call. context.h says
// what a suspended fiber's frame must hold.
//
// The routines are Thumb-2 code, as the compiler emits for armhf. Their callers may be Thumb or
// ARM code: a return by bx goes back in the instruction set that the return address names.
// Unwind information comes twice. The ARM EHABI's (.fnstart to .fnend), which the run-time
// unwinder reads, describes the frame once for the whole routine, as a sequence of pushes: the
// d registers first, then r4-r11 and lr below them, then 4 bytes for FPSCR. DWARF's (.cfi_*, in
// .debug_frame), which debuggers prefer, says where each register is at every instruction.

#if !defined(__arm__) || defined(__aarch64__)
#error "context_arm.S is the fiber switch for 32-bit ARM only"
#endif
#if !defined(__ARM_FP) || !defined(__ARM_PCS_VFP)
#error "context_arm.S needs the hard-float ABI (armhf): configure with -DVLAKNA_UCONTEXT=ON"
#endif

#include "context_frame.inc"

// A suspended fiber's frame, from its saved stack pointer upwards (context_frame.inc).
        frame_slot fpscr, 0, 4
        frame_slot r4, 4, 4
        frame_slot r5, 8, 4
        frame_slot r6, 12, 4
        frame_slot r7, 16, 4
        frame_slot r8, 20, 4
        frame_slot r9, 24, 4
        frame_slot r10, 28, 4
        frame_slot r11, 32, 4
        frame_slot lr, 36, 4            // where the fiber resumes, its lowest bit set for Thumb
        frame_slot d8, 40, 8
        frame_slot d9, 48, 8
        frame_slot d10, 56, 8
        frame_slot d11, 64, 8
        frame_slot d12, 72, 8
        frame_slot d13, 80, 8
        frame_slot d14, 88, 8
        frame_slot d15, 96, 8
        frame_end 104
// strd and ldrd move the pairs of r registers. The EHABI's pushes below need r4-r11, lr and
// d8-d15 each right above the one before, d15 at the frame's top, and below r4 as many bytes
// as .pad says.
        frame_pair r4, r5
        frame_pair r5, r6
        frame_pair r6, r7
        frame_pair r7, r8
        frame_pair r8, r9
        frame_pair r9, r10
        frame_pair r10, r11
        frame_pair r11, lr
        frame_pair lr, d8
        frame_pair d8, d9
        frame_pair d9, d10
        frame_pair d10, d11
        frame_pair d11, d12
        frame_pair d12, d13
        frame_pair d13, d14
        frame_pair d14, d15
        .if     slot_d15 + 8 != frame_size
        .error  "d15 must be the top of the frame, as the EHABI's .vsave says"
        .endif

        .syntax unified
        .thumb
        .cfi_sections .debug_frame
        .text

// void fiber_switch(void** save /* r0 */, void* resume /* r1 */)
        .globl  fiber_switch
        .type   fiber_switch, %function
        .p2align 2
        .thumb_func
fiber_switch:
        .fnstart
        .cfi_startproc
        sub     sp, sp, #frame_size
        .cfi_def_cfa_offset frame_size
        .vsave  {d8-d15}
        .save   {r4-r11, lr}
        .pad    #slot_r4
        vmrs    r2, fpscr
        str     r2, [sp, #slot_fpscr]
        strd    r4, r5, [sp, #slot_r4]
        strd    r6, r7, [sp, #slot_r6]
        strd    r8, r9, [sp, #slot_r8]
        strd    r10, r11, [sp, #slot_r10]
        str     lr, [sp, #slot_lr]
        vstr    d8, [sp, #slot_d8]
        vstr    d9, [sp, #slot_d9]
        vstr    d10, [sp, #slot_d10]
        vstr    d11, [sp, #slot_d11]
        vstr    d12, [sp, #slot_d12]
        vstr    d13, [sp, #slot_d13]
        vstr    d14, [sp, #slot_d14]
        vstr    d15, [sp, #slot_d15]
        .cfi_rel_offset r4, slot_r4
        .cfi_rel_offset r5, slot_r5
        .cfi_rel_offset r6, slot_r6
        .cfi_rel_offset r7, slot_r7
        .cfi_rel_offset r8, slot_r8
        .cfi_rel_offset r9, slot_r9
        .cfi_rel_offset r10, slot_r10
        .cfi_rel_offset r11, slot_r11
        .cfi_rel_offset lr, slot_lr
        .cfi_rel_offset d8, slot_d8
        .cfi_rel_offset d9, slot_d9
        .cfi_rel_offset d10, slot_d10
        .cfi_rel_offset d11, slot_d11
        .cfi_rel_offset d12, slot_d12
        .cfi_rel_offset d13, slot_d13
        .cfi_rel_offset d14, slot_d14
        .cfi_rel_offset d15, slot_d15

        str     sp, [r0]                // the running fiber is now suspended here
        mov     sp, r1                  // and the other one's stack is ours
// Where a suspended fiber resumes, for the debugger (context.h): the unwind rows here and at the
// instruction before describe its frame.
        .globl  fiber_switch_resume
        .type   fiber_switch_resume, %notype
fiber_switch_resume:
        ldr     r2, [sp, #slot_fpscr]
        vmsr    fpscr, r2
        ldrd    r4, r5, [sp, #slot_r4]
        ldrd    r6, r7, [sp, #slot_r6]
        ldrd    r8, r9, [sp, #slot_r8]
        ldrd    r10, r11, [sp, #slot_r10]
        ldr     lr, [sp, #slot_lr]
        vldr    d8, [sp, #slot_d8]
        vldr    d9, [sp, #slot_d9]
        vldr    d10, [sp, #slot_d10]
        vldr    d11, [sp, #slot_d11]
        vldr    d12, [sp, #slot_d12]
        vldr    d13, [sp, #slot_d13]
        vldr    d14, [sp, #slot_d14]
        vldr    d15, [sp, #slot_d15]
        add     sp, sp, #frame_size
        .cfi_def_cfa_offset 0
        .cfi_restore r4
        .cfi_restore r5
        .cfi_restore r6
        .cfi_restore r7
        .cfi_restore r8
        .cfi_restore r9
        .cfi_restore r10
        .cfi_restore r11
        .cfi_restore lr
        .cfi_restore d8
        .cfi_restore d9
        .cfi_restore d10
        .cfi_restore d11
        .cfi_restore d12
        .cfi_restore d13
        .cfi_restore d14
        .cfi_restore d15
        // A plain return, untimed against a jump (context.h), into Thumb or ARM code as lr's
        // lowest bit says.
        bx      lr
        .cfi_endproc
        .fnend
        .size   fiber_switch, .-fiber_switch

// void* fiber_prepare(void* lowest /* r0, unused */, void* top /* r1 */,
//                     FiberStartRoutine start /* r2 */, void* parameter /* r3 */)
// Builds the frame above with lr = .Lfiber_first (inside fiber_entry, Thumb code), the entry
// routine in r4 and the fiber record, its parameter, in r5, every other register zero and FPSCR's
// modes the caller's as they are now, without its condition and cumulative exception flags: a
// new fiber starts with the modes of the fiber that creates it, as on Windows.
        .globl  fiber_prepare
        .type   fiber_prepare, %function
        .p2align 2
        .thumb_func
fiber_prepare:
        .fnstart
        .cfi_startproc
        sub     r0, r1, #frame_size     // the frame ends at top, where fiber_entry finds sp
        vmrs    r1, fpscr
        bic     r1, r1, #0xF8000000     // NZCV and QC
        bic     r1, r1, #0x9F           // IDC, IXC, UFC, OFC, DZC, IOC
        str     r1, [r0, #slot_fpscr]
        movs    r1, #0
        strd    r2, r3, [r0, #slot_r4]  // r4 = start, r5 = parameter: entry routine, record
        strd    r1, r1, [r0, #slot_r6]  // r6, r7 = 0: r7 = 0 ends Thumb frame-pointer chains
        strd    r1, r1, [r0, #slot_r8]
        strd    r1, r1, [r0, #slot_r10] // r11 = 0 ends ARM frame-pointer chains
        adr     r2, .Lfiber_first
        orr     r2, r2, #1              // the Thumb bit: bx resumes it as Thumb code
        str     r2, [r0, #slot_lr]
        strd    r1, r1, [r0, #slot_d8]
        strd    r1, r1, [r0, #slot_d9]
        strd    r1, r1, [r0, #slot_d10]
        strd    r1, r1, [r0, #slot_d11]
        strd    r1, r1, [r0, #slot_d12]
        strd    r1, r1, [r0, #slot_d13]
        strd    r1, r1, [r0, #slot_d14]
        strd    r1, r1, [r0, #slot_d15]
        bx      lr
        .cfi_endproc
        .fnend
        .size   fiber_prepare, .-fiber_prepare

// A new fiber begins at .Lfiber_first, reached by fiber_switch's bx with sp = top, which is
// 16-byte aligned: more than the 8 bytes that a call needs.
        .type   fiber_entry, %function
        .p2align 2
        .thumb_func
fiber_entry:
        .fnstart
        .cfi_startproc
        // This is the outermost frame of the fiber: tell unwinders and debuggers there is no
        // caller to look for.
        .cantunwind
        .cfi_undefined lr
        // Never run: the place before .Lfiber_first is fiber_entry's (context.h, the first frame).
        nop
.Lfiber_first:
        mov     r0, r5
        blx     r4                      // EnterFiber, Thumb or ARM code as its address says
        bl      fiber_start_returned
        udf     #0
        .cfi_endproc
        .fnend
        .size   fiber_entry, .-fiber_entry

        .section .note.GNU-stack, "", %progbits
