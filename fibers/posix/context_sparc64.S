// Fiber switch for 64-bit SPARC (SPARC V9, the 64-bit ABI), a processor with register windows.
//
// A call preserves the caller's window, its locals l0-l7 and its ins i0-i7 (i6 is its frame
// pointer fp, i7 its own return address), and the stack pointer sp (o6); o7 holds the address of
// the call, and the caller resumes 8 bytes after it. No floating-point register outlives a call;
// FSR's modes (the rounding direction, the trap enables, nonstandard mode) belong to the fiber.
// The global registers are the caller's to save or the system's (g7 is the thread pointer).
//
// The windows are why this switch stores so little: a save gives it a window of its own, whose
// ins are the caller's outs, and flushw writes every other window, the caller's included, to the
// register save area of the frame that owns it, the 16 doublewords at that frame's stack pointer
// plus the stack bias of 2047 (sp and fp are kept 2047 below the addresses they stand for). What
// is left in registers is this routine's own window: fp, the caller's stack pointer, and i7, the
// return address, which the frame below keeps. The way back is restore, which finds no window
// left in the registers and fills the caller's from the save area at the fp loaded: the resumed
// fiber's. Nothing between flushw and that restore makes a window, so none can be filled from
// the suspended fiber's registers. Branch delay slots are filled by hand. context.h says what a
// suspended fiber's frame must hold.

#if !defined(__sparc__) || !defined(__arch64__)
#error "context_sparc64.S is the fiber switch for 64-bit SPARC only"
#endif

#include "context_frame.inc"

        .set    bias, 2047              // the stack bias: sp + bias is the frame's address

// A suspended fiber's frame, from its saved stack pointer plus the bias upwards
// (context_frame.inc): the register save area of the switch's own window, of which only fp and
// i7 are kept, each where a spill of the window puts it (so a spill at any moment writes what is
// there already, and a debugger finds them as in any flushed frame), and FSR above it.
        frame_slot locals, 0, 64        // l0-l7: the switch's own, not kept
        frame_slot ins, 64, 48          // i0-i5: its arguments, not kept
        frame_slot fp, 112, 8           // the caller's stack pointer
        frame_slot i7, 120, 8           // the call's address: the fiber resumes 8 bytes above it
        frame_slot fsr, 128, 8
        frame_end 144
        .if     slot_fp <> 14 * 8 || slot_i7 <> 15 * 8
        .error  "fp and i7 must lie where a spill of the window puts them"
        .endif
// fiber_entry's frame above it, for a new fiber: the save area its window is filled from, with
// room for the six argument doublewords a callee may store in it.
        .set    entry_frame_size, 176
        .set    entry_l0, 0             // its l0: the entry routine
        .set    entry_l1, 8             // its l1: the fiber record, the routine's parameter
// FSR's modes: RD (bits 31-30), TEM (27-23) and NS (22); the rest is status.
        .set    fsr_modes, 0xcfc00000

        .text

// void fiber_switch(void** save /* o0 */, void* resume /* o1 */)
        .globl  fiber_switch
        .type   fiber_switch, @function
        .p2align 5
fiber_switch:
        .cfi_startproc
        save    %sp, -frame_size, %sp
        // The caller's frame from sp, so that the rows hold on either stack: its outs are our
        // ins (its sp our fp, its return address our i7) and its window is in its save area at
        // the frame's address once flushed.
        .cfi_def_cfa %sp, bias + frame_size
        .cfi_window_save
        flushw
        stx     %fp, [%sp + bias + slot_fp]
        stx     %i7, [%sp + bias + slot_i7]
        stx     %fsr, [%sp + bias + slot_fsr]

        stx     %sp, [%i0]              // the running fiber is now suspended here
        // The other fiber's fp and i7 are read before its stack is ours: from then on a spill
        // of this window may overwrite them there. They wait in l0 and l1.
        ldx     [%i1 + bias + slot_fp], %l0
        ldx     [%i1 + bias + slot_i7], %l1
        mov     %i1, %sp                // and the other one's stack is ours
// Where a suspended fiber resumes, for the debugger (context.h): the row before it has the
// caller's sp and return address in fp and i7, as the frame's save area has them; the rows from
// here on, in l0 and l1, until they are moved.
        .globl  fiber_switch_resume
        .type   fiber_switch_resume, @notype
fiber_switch_resume:
        .cfi_register 14, 16            // the caller's sp, in l0
        .cfi_register 15, 17            // the return address, in l1
        ldx     [%sp + bias + slot_fsr], %fsr
        mov     %l0, %fp
        mov     %l1, %i7
        .cfi_register 14, 30
        .cfi_register 15, 31
        ret                             // a plain return, to i7 + 8
        restore                         // (delay slot) the caller's window, from its stack
        .cfi_endproc
        .size   fiber_switch, .-fiber_switch

// void* fiber_prepare(void* lowest /* o0, unused */, void* top /* o1 */,
//                     FiberStartRoutine start /* o2 */, void* parameter /* o3 */)
// Builds the frame above under fiber_entry's frame at the top of the stack: fp is fiber_entry's
// stack pointer, i7 the place before .Lfiber_first (inside fiber_entry), FSR the modes in force
// now, at the fiber's creation, and fiber_entry's window all zero but l0 = start and l1 =
// parameter. A leaf: it keeps its caller's window.
        .globl  fiber_prepare
        .type   fiber_prepare, @function
        .p2align 5
fiber_prepare:
        .cfi_startproc
        sub     %o1, entry_frame_size + frame_size + bias, %o0  // the new fiber's sp
        add     %o0, bias, %o4
1:      stx     %g0, [%o4]              // all zero first, fiber_entry's frame too
        add     %o4, 8, %o4
        cmp     %o4, %o1
        blu,pt  %xcc, 1b
        nop
        sub     %o1, entry_frame_size, %o4  // fiber_entry's frame
        stx     %o2, [%o4 + entry_l0]
        stx     %o3, [%o4 + entry_l1]
        sub     %o4, bias, %o4          // its stack pointer
        stx     %o4, [%o0 + bias + slot_fp]
        // The place before .Lfiber_first without the global offset table: from this
        // instruction's own address.
2:      rd      %pc, %o4
        add     %o4, .Lfiber_first - 8 - 2b, %o4
        stx     %o4, [%o0 + bias + slot_i7]
        stx     %fsr, [%o0 + bias + slot_fsr]
        ldx     [%o0 + bias + slot_fsr], %o4
        sethi   %hi(fsr_modes), %o5
        and     %o4, %o5, %o4
        retl
        stx     %o4, [%o0 + bias + slot_fsr]  // (delay slot)
        .cfi_endproc
        .size   fiber_prepare, .-fiber_prepare

// A new fiber begins at .Lfiber_first, reached by fiber_switch's return, whose restore filled
// fiber_entry's window from the save area fiber_prepare laid out: sp is fiber_entry's stack
// pointer, 16-byte aligned with the bias added, as at every call.
        .type   fiber_entry, @function
        .p2align 5
fiber_entry:
        .cfi_startproc
        // This is the outermost frame of the fiber: tell unwinders and debuggers there is no
        // caller to look for.
        .cfi_undefined 15
        // Never run: a call and its delay slot would stand here, where i7 points (context.h, the
        // first frame).
        nop
        nop
.Lfiber_first:
        call    %l0
        mov     %l1, %o0                // (delay slot)
        call    fiber_start_returned
        nop
        illtrap 0
        .cfi_endproc
        .size   fiber_entry, .-fiber_entry

        .section .note.GNU-stack, "", @progbits
