// Fiber switch for AArch64, AAPCS64.
//
// A call preserves x19-x28, the frame pointer x29, the stack pointer and the low 64 bits of
// v8-v15 (d8-d15); the link register x30 holds where the caller resumes. The modes in FPCR
// (rounding, flush-to-zero) belong to the fiber too. The stack pointer must stay 16-byte
// aligned at all times, not only at calls, so the frame is padded to a multiple of 16.
// context.h says what a suspended fiber's frame must hold.

#if !defined(__aarch64__)
#error "context_aarch64.S is the fiber switch for AArch64 only"
#endif

#include "context_frame.inc"

// A suspended fiber's frame, from its saved stack pointer upwards (context_frame.inc).
        frame_slot x19, 0, 8
        frame_slot x20, 8, 8
        frame_slot x21, 16, 8
        frame_slot x22, 24, 8
        frame_slot x23, 32, 8
        frame_slot x24, 40, 8
        frame_slot x25, 48, 8
        frame_slot x26, 56, 8
        frame_slot x27, 64, 8
        frame_slot x28, 72, 8
        frame_slot x29, 80, 8
        frame_slot x30, 88, 8           // where the fiber resumes
        frame_slot d8, 96, 8
        frame_slot d9, 104, 8
        frame_slot d10, 112, 8
        frame_slot d11, 120, 8
        frame_slot d12, 128, 8
        frame_slot d13, 136, 8
        frame_slot d14, 144, 8
        frame_slot d15, 152, 8
        frame_slot fpcr, 160, 8
        frame_end 176                   // 8 bytes unused
// stp and ldp move these pairs.
        frame_pair x19, x20
        frame_pair x21, x22
        frame_pair x23, x24
        frame_pair x25, x26
        frame_pair x27, x28
        frame_pair x29, x30
        frame_pair d8, d9
        frame_pair d10, d11
        frame_pair d12, d13
        frame_pair d14, d15

        .text

// void fiber_switch(void** save /* x0 */, void* resume /* x1 */)
        .globl  fiber_switch
        .type   fiber_switch, %function
        .p2align 4
fiber_switch:
        .cfi_startproc
        sub     sp, sp, #frame_size
        .cfi_def_cfa_offset frame_size
        stp     x19, x20, [sp, #slot_x19]
        stp     x21, x22, [sp, #slot_x21]
        stp     x23, x24, [sp, #slot_x23]
        stp     x25, x26, [sp, #slot_x25]
        stp     x27, x28, [sp, #slot_x27]
        stp     x29, x30, [sp, #slot_x29]
        stp     d8, d9, [sp, #slot_d8]
        stp     d10, d11, [sp, #slot_d10]
        stp     d12, d13, [sp, #slot_d12]
        stp     d14, d15, [sp, #slot_d14]
        .cfi_rel_offset x19, slot_x19
        .cfi_rel_offset x20, slot_x20
        .cfi_rel_offset x21, slot_x21
        .cfi_rel_offset x22, slot_x22
        .cfi_rel_offset x23, slot_x23
        .cfi_rel_offset x24, slot_x24
        .cfi_rel_offset x25, slot_x25
        .cfi_rel_offset x26, slot_x26
        .cfi_rel_offset x27, slot_x27
        .cfi_rel_offset x28, slot_x28
        .cfi_rel_offset x29, slot_x29
        .cfi_rel_offset x30, slot_x30
        .cfi_rel_offset d8, slot_d8
        .cfi_rel_offset d9, slot_d9
        .cfi_rel_offset d10, slot_d10
        .cfi_rel_offset d11, slot_d11
        .cfi_rel_offset d12, slot_d12
        .cfi_rel_offset d13, slot_d13
        .cfi_rel_offset d14, slot_d14
        .cfi_rel_offset d15, slot_d15
        mrs     x9, fpcr
        str     x9, [sp, #slot_fpcr]

        mov     x9, sp
        str     x9, [x0]                // the running fiber is now suspended here
        mov     sp, x1                  // and the other one's stack is ours
// Where a suspended fiber resumes, for the debugger (context.h): the unwind rows here and at the
// instruction before describe its frame.
        .globl  fiber_switch_resume
        .type   fiber_switch_resume, %notype
fiber_switch_resume:
        ldr     x9, [sp, #slot_fpcr]
        msr     fpcr, x9
        ldp     x19, x20, [sp, #slot_x19]
        ldp     x21, x22, [sp, #slot_x21]
        ldp     x23, x24, [sp, #slot_x23]
        ldp     x25, x26, [sp, #slot_x25]
        ldp     x27, x28, [sp, #slot_x27]
        ldp     x29, x30, [sp, #slot_x29]
        ldp     d8, d9, [sp, #slot_d8]
        ldp     d10, d11, [sp, #slot_d10]
        ldp     d12, d13, [sp, #slot_d12]
        ldp     d14, d15, [sp, #slot_d14]
        add     sp, sp, #frame_size
        .cfi_def_cfa_offset 0
        .cfi_restore x19
        .cfi_restore x20
        .cfi_restore x21
        .cfi_restore x22
        .cfi_restore x23
        .cfi_restore x24
        .cfi_restore x25
        .cfi_restore x26
        .cfi_restore x27
        .cfi_restore x28
        .cfi_restore x29
        .cfi_restore x30
        .cfi_restore d8
        .cfi_restore d9
        .cfi_restore d10
        .cfi_restore d11
        .cfi_restore d12
        .cfi_restore d13
        .cfi_restore d14
        .cfi_restore d15
        ret                             // a plain return, untimed against a jump (context.h)
        .cfi_endproc
        .size   fiber_switch, .-fiber_switch

// void* fiber_prepare(void* lowest /* x0, unused */, void* top /* x1 */,
//                     FiberStartRoutine start /* x2 */, void* parameter /* x3 */)
// Builds the frame above with x30 = .Lfiber_first (inside fiber_entry), the entry routine in x19
// and the fiber record, its parameter, in x20, every other register zero and FPCR the caller's
// as it is now: a new fiber starts with the modes of the fiber that creates it, as on Windows.
        .globl  fiber_prepare
        .type   fiber_prepare, %function
        .p2align 4
fiber_prepare:
        .cfi_startproc
        sub     x0, x1, #frame_size     // the frame ends at top, where fiber_entry finds sp
        stp     x2, x3, [x0, #slot_x19] // x19 = start, x20 = parameter: entry routine, record
        stp     xzr, xzr, [x0, #slot_x21]
        stp     xzr, xzr, [x0, #slot_x23]
        stp     xzr, xzr, [x0, #slot_x25]
        stp     xzr, xzr, [x0, #slot_x27]
        adr     x9, .Lfiber_first
        stp     xzr, x9, [x0, #slot_x29] // x29 = 0 ends frame-pointer chains here
        stp     xzr, xzr, [x0, #slot_d8]
        stp     xzr, xzr, [x0, #slot_d10]
        stp     xzr, xzr, [x0, #slot_d12]
        stp     xzr, xzr, [x0, #slot_d14]
        mrs     x9, fpcr
        stp     x9, xzr, [x0, #slot_fpcr] // FPCR and the unused 8 bytes
        ret
        .cfi_endproc
        .size   fiber_prepare, .-fiber_prepare

// A new fiber begins at .Lfiber_first, reached by fiber_switch's ret with sp = top.
        .type   fiber_entry, %function
        .p2align 4
fiber_entry:
        .cfi_startproc
        // This is the outermost frame of the fiber: tell unwinders and debuggers there is no
        // caller to look for.
        .cfi_undefined x30
        // Never run: the place before .Lfiber_first is fiber_entry's (context.h, the first frame).
        nop
.Lfiber_first:
        mov     x0, x20
        blr     x19
        bl      fiber_start_returned
        brk     #0
        .cfi_endproc
        .size   fiber_entry, .-fiber_entry

        .section .note.GNU-stack, "", %progbits
