// Fiber switch for IBM Z, 64-bit (s390x), the s390x ELF ABI.
//
// A call preserves r6-r13, the stack pointer r15 and f8-f15; r14 holds where the caller
// resumes. The ABI says nothing of the floating-point control register FPC (its rounding mode
// and exception masks): each fiber keeps its own, as the C library's context functions do.
// The stack pointer is 8-byte aligned, and every caller leaves a 160-byte register save area at
// 0(r15) whose slots for r6-r15 are the callee's to use, as compiled code does: the switch keeps
// r6-r15 there, and f8-f15 and FPC in a frame of its own below. context.h says what a suspended
// fiber's frame must hold. The canonical frame address is the caller's stack pointer plus 160,
// as on entry to any function. The unwind information names the floating-point registers by
// their DWARF numbers, which do not follow their names (f8 24, f9 28, f10 25, f11 29, f12 26,
// f13 30, f14 27, f15 31): binutils' %f names number them in name order, which gdb does not.

#if !defined(__s390x__)
#error "context_s390x.S is the fiber switch for 64-bit IBM Z only"
#endif

#include "context_frame.inc"

// A suspended fiber's frame, from its saved stack pointer upwards (context_frame.inc).
        frame_slot f8, 0, 8
        frame_slot f9, 8, 8
        frame_slot f10, 16, 8
        frame_slot f11, 24, 8
        frame_slot f12, 32, 8
        frame_slot f13, 40, 8
        frame_slot f14, 48, 8
        frame_slot f15, 56, 8
        frame_slot fpc, 64, 8           // a word
        frame_end 72
// Above it, the caller's register save area: 160 bytes, of which the switch uses the slots of
// r6-r15.
        frame_slot save_area_head, 72, 48  // back chain, a reserved word, r2-r5: left alone
        frame_slot r6, 120, 8
        frame_slot r7, 128, 8
        frame_slot r8, 136, 8
        frame_slot r9, 144, 8
        frame_slot r10, 152, 8
        frame_slot r11, 160, 8
        frame_slot r12, 168, 8
        frame_slot r13, 176, 8
        frame_slot r14, 184, 8           // where the fiber resumes
        frame_slot r15, 192, 8           // the caller's stack pointer
        frame_slot save_area_fprs, 200, 32  // f0, f2, f4, f6: left alone
        .set    save_area_size, slot_save_area_fprs + 32 - frame_size
        .if     save_area_size != 160 || slot_r6 != frame_size + 48
        .error  "r6-r15 are not where the register save area keeps them"
        .endif

        .text

// void fiber_switch(void** save /* r2 */, void* resume /* r3 */)
        .globl  fiber_switch
        .type   fiber_switch, @function
        .p2align 4
fiber_switch:
        .cfi_startproc
        aghi    %r15, -frame_size
        .cfi_adjust_cfa_offset frame_size
        .cfi_val_offset %r15, -save_area_size  // the caller's stack pointer, until its slot has it
        stmg    %r6, %r14, slot_r6(%r15)
        la      %r1, frame_size(%r15)
        stg     %r1, slot_r15(%r15)
        .cfi_rel_offset %r6, slot_r6
        .cfi_rel_offset %r7, slot_r7
        .cfi_rel_offset %r8, slot_r8
        .cfi_rel_offset %r9, slot_r9
        .cfi_rel_offset %r10, slot_r10
        .cfi_rel_offset %r11, slot_r11
        .cfi_rel_offset %r12, slot_r12
        .cfi_rel_offset %r13, slot_r13
        .cfi_rel_offset %r14, slot_r14
        .cfi_rel_offset %r15, slot_r15
        std     %f8, slot_f8(%r15)
        std     %f9, slot_f9(%r15)
        std     %f10, slot_f10(%r15)
        std     %f11, slot_f11(%r15)
        std     %f12, slot_f12(%r15)
        std     %f13, slot_f13(%r15)
        std     %f14, slot_f14(%r15)
        std     %f15, slot_f15(%r15)
        .cfi_rel_offset 24, slot_f8  // f8
        .cfi_rel_offset 28, slot_f9  // f9
        .cfi_rel_offset 25, slot_f10  // f10
        .cfi_rel_offset 29, slot_f11  // f11
        .cfi_rel_offset 26, slot_f12  // f12
        .cfi_rel_offset 30, slot_f13  // f13
        .cfi_rel_offset 27, slot_f14  // f14
        .cfi_rel_offset 31, slot_f15  // f15
        stfpc   slot_fpc(%r15)

        stg     %r15, 0(%r2)            // the running fiber is now suspended here
        lgr     %r15, %r3               // and the other one's stack is ours
// Where a suspended fiber resumes, for the debugger (context.h): the unwind rows here and at the
// instruction before describe its frame.
        .globl  fiber_switch_resume
        .type   fiber_switch_resume, @notype
fiber_switch_resume:
        lfpc    slot_fpc(%r15)
        ld      %f8, slot_f8(%r15)
        ld      %f9, slot_f9(%r15)
        ld      %f10, slot_f10(%r15)
        ld      %f11, slot_f11(%r15)
        ld      %f12, slot_f12(%r15)
        ld      %f13, slot_f13(%r15)
        ld      %f14, slot_f14(%r15)
        ld      %f15, slot_f15(%r15)
        // The stack pointer comes back with the others, from its slot: the caller's.
        lmg     %r6, %r15, slot_r6(%r15)
        .cfi_def_cfa_offset save_area_size
        .cfi_restore %r6
        .cfi_restore %r7
        .cfi_restore %r8
        .cfi_restore %r9
        .cfi_restore %r10
        .cfi_restore %r11
        .cfi_restore %r12
        .cfi_restore %r13
        .cfi_restore %r14
        .cfi_restore %r15
        .cfi_restore 24
        .cfi_restore 28
        .cfi_restore 25
        .cfi_restore 29
        .cfi_restore 26
        .cfi_restore 30
        .cfi_restore 27
        .cfi_restore 31
        br      %r14                    // a plain return, untimed against a jump (context.h)
        .cfi_endproc
        .size   fiber_switch, .-fiber_switch

// void* fiber_prepare(void* lowest /* r2, unused */, void* top /* r3 */,
//                     FiberStartRoutine start /* r4 */, void* parameter /* r5 */)
// Builds the frame above under fiber_entry's own register save area at the top of the stack,
// with r14 = .Lfiber_first (inside fiber_entry), r15 = the start of that save area, the entry
// routine in r6 and the fiber record, its parameter, in r7, every other register zero and FPC's
// exception masks and rounding modes the caller's as they are now, without its flags and
// data-exception code: a new fiber starts with the modes of the fiber that creates it, as on
// Windows.
        .globl  fiber_prepare
        .type   fiber_prepare, @function
        .p2align 4
fiber_prepare:
        .cfi_startproc
        lay     %r2, -(frame_size + save_area_size)(%r3)
        xc      0(frame_size + save_area_size, %r2), 0(%r2)  // all zero first, the save area too
        efpc    %r1
        nilf    %r1, 0xFF0000FF         // the masks and the rounding modes
        st      %r1, slot_fpc(%r2)
        stg     %r4, slot_r6(%r2)       // r6 = start: the entry routine
        stg     %r5, slot_r7(%r2)       // r7 = parameter: the fiber record
        larl    %r1, .Lfiber_first
        stg     %r1, slot_r14(%r2)
        la      %r1, frame_size(%r2)
        stg     %r1, slot_r15(%r2)      // r15 = top - 160
        br      %r14
        .cfi_endproc
        .size   fiber_prepare, .-fiber_prepare

// A new fiber begins at .Lfiber_first, reached by fiber_switch's br with r15 = top - 160: the
// register save area the start routine may use, as any callee.
        .type   fiber_entry, @function
        .p2align 4
fiber_entry:
        .cfi_startproc
        // This is the outermost frame of the fiber: tell unwinders and debuggers there is no
        // caller to look for.
        .cfi_undefined %r14
        // Never run: the place before .Lfiber_first is fiber_entry's (context.h, the first frame).
        nopr    %r7
.Lfiber_first:
        lgr     %r2, %r7
        basr    %r14, %r6
        brasl   %r14, fiber_start_returned@PLT
        .word   0                       // not an instruction: a fault, should it ever return
        .cfi_endproc
        .size   fiber_entry, .-fiber_entry

        .section .note.GNU-stack, "", @progbits
