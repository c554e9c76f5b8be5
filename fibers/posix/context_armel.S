// Fiber switch for 32-bit ARM with software floating point, the ARM EABI's base procedure call
// standard (Debian's armel: ARMv5TE, ARM code, no floating-point unit assumed).
//
// A call preserves r4-r11 and the stack pointer; lr holds where the caller resumes. That is all
// there is to keep: armel's programs do floating point in software (libgcc), in core registers,
// with no floating-point registers and no modes register of their own, so the switch saves no
// control register and fiber_prepare has no floating-point modes to lay in a new fiber's frame.
// (Where the processor has a VFP unit, fesetround writes its FPSCR, which no armel code reads.)
// The stack pointer is 8-byte aligned at every call. context.h says what a suspended fiber's
// frame must hold.
//
// Its own file, not context_arm.S with conditions: armhf's switch is Thumb-2 code built around
// d8-d15 and FPSCR, which ARMv5TE has neither of. The routines are ARM code, as the compiler
// emits for armel; their callers may be ARM or Thumb code: bx returns in the instruction set that
// the return address names. Unwind information comes twice, as in context_arm.S: the ARM EHABI's
// (.fnstart to .fnend), which describes the frame as 4 bytes of padding and a push of r4-r11 and
// lr below it, and DWARF's (.cfi_*, in .debug_frame), which debuggers prefer.

#if !defined(__arm__) || defined(__aarch64__)
#error "context_armel.S is the fiber switch for 32-bit ARM only"
#endif
#if defined(__ARM_PCS_VFP)
#error "context_armel.S is for the soft-float ABI (armel); armhf's switch is context_arm.S"
#endif

#include "context_frame.inc"

// A suspended fiber's frame, from its saved stack pointer upwards (context_frame.inc): 36 bytes
// of registers, padded to 40 so that the stack pointer stays 8-byte aligned.
        frame_slot r4, 0, 4
        frame_slot r5, 4, 4
        frame_slot r6, 8, 4
        frame_slot r7, 12, 4
        frame_slot r8, 16, 4
        frame_slot r9, 20, 4
        frame_slot r10, 24, 4
        frame_slot r11, 28, 4            // ARM code's frame pointer
        frame_slot lr, 32, 4             // where the fiber resumes
        frame_end 40
// The EHABI's push below needs r4-r11 and lr each right above the one before, from offset 0.
        frame_pair r4, r5
        frame_pair r5, r6
        frame_pair r6, r7
        frame_pair r7, r8
        frame_pair r8, r9
        frame_pair r9, r10
        frame_pair r10, r11
        frame_pair r11, lr
        .if     slot_r4 <> 0 || slot_lr + 8 <> frame_size
        .error  "r4 must be the frame's bottom and lr 4 bytes below its top, as .save and .pad say"
        .endif

        .syntax unified
        .arm
        .cfi_sections .debug_frame
        .text

// void fiber_switch(void** save /* r0 */, void* resume /* r1 */)
        .globl  fiber_switch
        .type   fiber_switch, %function
        .p2align 2
fiber_switch:
        .fnstart
        .cfi_startproc
        sub     sp, sp, #frame_size
        .cfi_def_cfa_offset frame_size
        .pad    #4
        .save   {r4-r11, lr}
        str     r4, [sp, #slot_r4]
        str     r5, [sp, #slot_r5]
        str     r6, [sp, #slot_r6]
        str     r7, [sp, #slot_r7]
        str     r8, [sp, #slot_r8]
        str     r9, [sp, #slot_r9]
        str     r10, [sp, #slot_r10]
        str     r11, [sp, #slot_r11]
        str     lr, [sp, #slot_lr]
        .cfi_rel_offset r4, slot_r4
        .cfi_rel_offset r5, slot_r5
        .cfi_rel_offset r6, slot_r6
        .cfi_rel_offset r7, slot_r7
        .cfi_rel_offset r8, slot_r8
        .cfi_rel_offset r9, slot_r9
        .cfi_rel_offset r10, slot_r10
        .cfi_rel_offset r11, slot_r11
        .cfi_rel_offset lr, slot_lr

        str     sp, [r0]                @ the running fiber is now suspended here
        mov     sp, r1                  @ and the other one's stack is ours
// Where a suspended fiber resumes, for the debugger (context.h): the unwind rows here and at the
// instruction before describe its frame.
        .globl  fiber_switch_resume
        .type   fiber_switch_resume, %notype
fiber_switch_resume:
        ldr     r4, [sp, #slot_r4]
        ldr     r5, [sp, #slot_r5]
        ldr     r6, [sp, #slot_r6]
        ldr     r7, [sp, #slot_r7]
        ldr     r8, [sp, #slot_r8]
        ldr     r9, [sp, #slot_r9]
        ldr     r10, [sp, #slot_r10]
        ldr     r11, [sp, #slot_r11]
        ldr     lr, [sp, #slot_lr]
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
        // A plain return, untimed against a jump (context.h), into ARM or Thumb code as lr's
        // lowest bit says.
        bx      lr
        .cfi_endproc
        .fnend
        .size   fiber_switch, .-fiber_switch

// void* fiber_prepare(void* lowest /* r0, unused */, void* top /* r1 */,
//                     FiberStartRoutine start /* r2 */, void* parameter /* r3 */)
// Builds the frame above with lr = .Lfiber_first (inside fiber_entry, ARM code), the entry
// routine in r4 and the fiber record, its parameter, in r5, every other register zero. No
// floating-point modes: there are none to lay (above).
        .globl  fiber_prepare
        .type   fiber_prepare, %function
        .p2align 2
fiber_prepare:
        .fnstart
        .cfi_startproc
        sub     r0, r1, #frame_size     @ the frame ends at top, where fiber_entry finds sp
        mov     r1, #0
        str     r2, [r0, #slot_r4]      @ r4 = start, r5 = parameter: entry routine, record
        str     r3, [r0, #slot_r5]
        str     r1, [r0, #slot_r6]
        str     r1, [r0, #slot_r7]
        str     r1, [r0, #slot_r8]
        str     r1, [r0, #slot_r9]
        str     r1, [r0, #slot_r10]
        str     r1, [r0, #slot_r11]     @ r11 = 0 ends ARM frame-pointer chains
        adr     r2, .Lfiber_first       @ ARM code: its lowest bit clear
        str     r2, [r0, #slot_lr]
        bx      lr
        .cfi_endproc
        .fnend
        .size   fiber_prepare, .-fiber_prepare

// A new fiber begins at .Lfiber_first, reached by fiber_switch's bx with sp = top, which is
// 16-byte aligned: more than the 8 bytes that a call needs.
        .type   fiber_entry, %function
        .p2align 2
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
        blx     r4                      @ EnterFiber, ARM or Thumb code as its address says
        bl      fiber_start_returned
        udf     #0
        .cfi_endproc
        .fnend
        .size   fiber_entry, .-fiber_entry

        .section .note.GNU-stack, "", %progbits
