// Lab, step by step: write the fiber switch for AArch64, AAPCS64.
//
// fiber_switch below exchanges the stack pointers and nothing else: the saves and restores are
// left out. Write them, so that a suspended fiber's stack holds, from its saved stack pointer
// upwards, exactly what fiber_prepare (further down, complete) lays for a new fiber: the frame
// of the table below, where slot_<name> is the offset of <name>'s slot and frame_pair names
// the pairs that stp and ldp move. FPCR goes through a scratch register such as x9 (mrs, msr).
//
// A call preserves x19-x28, the frame pointer x29, the stack pointer and the low 64 bits of
// v8-v15 (d8-d15); the link register x30 holds where the caller resumes, and FPCR's modes
// belong to the fiber too. The stack pointer must stay 16-byte aligned at all times.
// Check it with:
//   tools/lab-check switch --processor aarch64 docs/labs/switch/guided/context_aarch64.S
// The unwind information (.cfi_ lines) is for debuggers only; the checker does not need it.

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
        // TODO: make room for the frame, store the registers a call preserves and x30 with
        // stp, and FPCR in its slot.

        mov     x9, sp
        str     x9, [x0]                // the running fiber is now suspended here
        mov     sp, x1                  // and the other one's stack is ours
fiber_switch_resume:

        // TODO: load FPCR and the registers from the other stack with ldp, drop the frame, and
        // return to the x30 you loaded.
        ret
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
        // Never run. While fiber_switch restores a new fiber, x30 and the return address on its
        // stack are .Lfiber_first, and a debugger looks for the caller's code at the byte before
        // a return address (the call itself). This instruction makes that byte part of
        // fiber_entry, with the unwind information above, instead of padding that belongs to no
        // function.
        nop
.Lfiber_first:
        mov     x0, x20
        blr     x19
        bl      fiber_start_returned
        brk     #0
        .cfi_endproc
        .size   fiber_entry, .-fiber_entry

// A suspended fiber resumes at fiber_switch_resume, with its saved stack pointer: a debugger
// shows its frames by unwinding from there with that stack pointer, and the unwind information
// there says where the frame above keeps every register (context.h).
        .globl  fiber_switch_resume
        .type   fiber_switch_resume, %notype

        .section .note.GNU-stack, "", %progbits
