// A right answer to the AArch64 switch lab, with pushes and pops (pre- and post-indexed pairs).
// Lab: write the fiber switch for AArch64, AAPCS64.
//
// fiber_switch below exchanges the stack pointers and nothing else: the saves and restores are
// left out. Write them, so that a suspended fiber's stack holds, from its saved stack pointer
// upwards, exactly what fiber_prepare (further down, complete) lays for a new fiber:
//
//   +0   x19 x20   +16  x21 x22   +32  x23 x24   +48  x25 x26   +64  x27 x28
//   +80  x29 x30 (x30: where the fiber resumes)
//   +96  d8 d9     +112 d10 d11   +128 d12 d13   +144 d14 d15
//   +160 FPCR (mrs/msr through a scratch register such as x9), 8 bytes unused
//
// A call preserves x19-x28, the frame pointer x29, the stack pointer and the low 64 bits of
// v8-v15 (d8-d15); the link register x30 holds where the caller resumes, and FPCR's modes
// belong to the fiber too. The stack pointer must stay 16-byte aligned at all times.
// Check it with: tools/lab-check switch docs/labs/switch/context_aarch64.S
// The unwind information (.cfi_ lines) is for debuggers only; the checker does not need it.

#if !defined(__aarch64__)
#error "context_aarch64.S is the fiber switch for AArch64 only"
#endif

        .text

// void fiber_switch(void** save /* x0 */, void* resume /* x1 */)
        .globl  fiber_switch
        .type   fiber_switch, %function
        .p2align 4
fiber_switch:
        mrs     x9, fpcr
        str     x9, [sp, #-16]!
        stp     d14, d15, [sp, #-16]!
        stp     d12, d13, [sp, #-16]!
        stp     d10, d11, [sp, #-16]!
        stp     d8, d9, [sp, #-16]!
        stp     x29, x30, [sp, #-16]!
        stp     x27, x28, [sp, #-16]!
        stp     x25, x26, [sp, #-16]!
        stp     x23, x24, [sp, #-16]!
        stp     x21, x22, [sp, #-16]!
        stp     x19, x20, [sp, #-16]!

        mov     x9, sp
        str     x9, [x0]
        mov     sp, x1
fiber_switch_resume:
        ldp     x19, x20, [sp], #16
        ldp     x21, x22, [sp], #16
        ldp     x23, x24, [sp], #16
        ldp     x25, x26, [sp], #16
        ldp     x27, x28, [sp], #16
        ldp     x29, x30, [sp], #16
        ldp     d8, d9, [sp], #16
        ldp     d10, d11, [sp], #16
        ldp     d12, d13, [sp], #16
        ldp     d14, d15, [sp], #16
        ldr     x9, [sp], #16
        msr     fpcr, x9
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
        sub     x0, x1, #176            // top - 176 keeps the frame 16-byte aligned
        stp     x2, x3, [x0, #0]        // x19 = start, x20 = parameter: entry routine, record
        stp     xzr, xzr, [x0, #16]
        stp     xzr, xzr, [x0, #32]
        stp     xzr, xzr, [x0, #48]
        stp     xzr, xzr, [x0, #64]
        adr     x9, .Lfiber_first
        stp     xzr, x9, [x0, #80]      // x29 = 0 ends frame-pointer chains here
        stp     xzr, xzr, [x0, #96]
        stp     xzr, xzr, [x0, #112]
        stp     xzr, xzr, [x0, #128]
        stp     xzr, xzr, [x0, #144]
        mrs     x9, fpcr
        stp     x9, xzr, [x0, #160]     // FPCR and the unused 8 bytes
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
