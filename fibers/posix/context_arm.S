// Fiber switch for 32-bit ARM with hardware floating point, AAPCS32 (armhf).
//
// A call preserves r4-r11, the stack pointer, d8-d15 (s16-s31) and the control bits of FPSCR
// (rounding, flush-to-zero, default NaN, trap enables); lr holds where the caller resumes. The
// rest of FPSCR, the condition and cumulative exception flags, is the caller's to lose, so the
// switch keeps FPSCR whole. The stack pointer is 8-byte aligned at every call. A suspended
// fiber's stack holds, from its saved stack pointer upwards:
//
//   +0   FPSCR
//   +4   r4   +8  r5   +12 r6   +16 r7   +20 r8   +24 r9   +28 r10   +32 r11
//   +36  lr: where the fiber resumes, its lowest bit set when that is Thumb code
//   +40  d8   +48 d9   +56 d10  +64 d11  +72 d12  +80 d13  +88 d14   +96 d15
//
// The routines are Thumb-2 code, as the compiler emits for armhf. Their callers may be Thumb or
// ARM code: a return by bx goes back in the instruction set that the return address names.
// Unwind information comes twice. The ARM EHABI's (.fnstart to .fnend), which the run-time
// unwinder reads, describes the frame once for the whole routine, as a sequence of pushes: the
// d registers first, then r4-r11 and lr below them, then 4 bytes for FPSCR. DWARF's (.cfi_*, in
// .debug_frame), which debuggers prefer, says where each register is at every instruction. Both
// stacks have this shape on either side of the stack-pointer exchange, so both hold for the
// whole routine.

#if !defined(__arm__) || defined(__aarch64__)
#error "context_arm.S is the fiber switch for 32-bit ARM only"
#endif
#if !defined(__ARM_FP) || !defined(__ARM_PCS_VFP)
#error "context_arm.S needs the hard-float ABI (armhf): configure with -DVLAKNA_UCONTEXT=ON"
#endif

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
        sub     sp, sp, #104
        .cfi_def_cfa_offset 104
        .vsave  {d8-d15}
        .save   {r4-r11, lr}
        .pad    #4
        vmrs    r2, fpscr
        str     r2, [sp, #0]
        strd    r4, r5, [sp, #4]
        strd    r6, r7, [sp, #12]
        strd    r8, r9, [sp, #20]
        strd    r10, r11, [sp, #28]
        str     lr, [sp, #36]
        vstr    d8, [sp, #40]
        vstr    d9, [sp, #48]
        vstr    d10, [sp, #56]
        vstr    d11, [sp, #64]
        vstr    d12, [sp, #72]
        vstr    d13, [sp, #80]
        vstr    d14, [sp, #88]
        vstr    d15, [sp, #96]
        .cfi_offset r4, -100
        .cfi_offset r5, -96
        .cfi_offset r6, -92
        .cfi_offset r7, -88
        .cfi_offset r8, -84
        .cfi_offset r9, -80
        .cfi_offset r10, -76
        .cfi_offset r11, -72
        .cfi_offset lr, -68
        .cfi_offset d8, -64
        .cfi_offset d9, -56
        .cfi_offset d10, -48
        .cfi_offset d11, -40
        .cfi_offset d12, -32
        .cfi_offset d13, -24
        .cfi_offset d14, -16
        .cfi_offset d15, -8

        str     sp, [r0]                // the running fiber is now suspended here
        mov     sp, r1                  // and the other one's stack is ours
fiber_switch_resume:                    // where a suspended fiber resumes (see the end)

        ldr     r2, [sp, #0]
        vmsr    fpscr, r2
        ldrd    r4, r5, [sp, #4]
        ldrd    r6, r7, [sp, #12]
        ldrd    r8, r9, [sp, #20]
        ldrd    r10, r11, [sp, #28]
        ldr     lr, [sp, #36]
        vldr    d8, [sp, #40]
        vldr    d9, [sp, #48]
        vldr    d10, [sp, #56]
        vldr    d11, [sp, #64]
        vldr    d12, [sp, #72]
        vldr    d13, [sp, #80]
        vldr    d14, [sp, #88]
        vldr    d15, [sp, #96]
        add     sp, sp, #104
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
        bx      lr                      // into Thumb or ARM code, as lr's lowest bit says
        .cfi_endproc
        .fnend
        .size   fiber_switch, .-fiber_switch

// void* fiber_prepare(void* lowest /* r0, unused */, void* top /* r1 */,
//                     FiberStartRoutine start /* r2 */, void* parameter /* r3 */)
// Builds the frame above with lr = .Lfiber_first (inside fiber_entry, Thumb code), the entry
// routine in r4 and the fiber record, its parameter, in r5, every other register zero and FPSCR
// zero: round to nearest, no flush-to-zero, no traps, the modes a process starts with.
        .globl  fiber_prepare
        .type   fiber_prepare, %function
        .p2align 2
        .thumb_func
fiber_prepare:
        .fnstart
        .cfi_startproc
        sub     r0, r1, #104            // top - 104 keeps the frame 8-byte aligned
        movs    r1, #0
        str     r1, [r0, #0]            // FPSCR
        strd    r2, r3, [r0, #4]        // r4 = start, r5 = parameter: entry routine, record
        strd    r1, r1, [r0, #12]       // r6, r7 = 0: r7 = 0 ends Thumb frame-pointer chains
        strd    r1, r1, [r0, #20]
        strd    r1, r1, [r0, #28]       // r11 = 0 ends ARM frame-pointer chains
        adr     r2, .Lfiber_first
        orr     r2, r2, #1              // the Thumb bit: bx resumes it as Thumb code
        str     r2, [r0, #36]
        strd    r1, r1, [r0, #40]       // d8-d15
        strd    r1, r1, [r0, #48]
        strd    r1, r1, [r0, #56]
        strd    r1, r1, [r0, #64]
        strd    r1, r1, [r0, #72]
        strd    r1, r1, [r0, #80]
        strd    r1, r1, [r0, #88]
        strd    r1, r1, [r0, #96]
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
        // Never run. While fiber_switch restores a new fiber, lr is .Lfiber_first, and a
        // debugger looks for the caller's code just before a return address (the call itself).
        // This instruction makes that place part of fiber_entry instead of padding that belongs
        // to no function.
        nop
.Lfiber_first:
        mov     r0, r5
        blx     r4                      // EnterFiber, Thumb or ARM code as its address says
        bl      fiber_start_returned
        udf     #0
        .cfi_endproc
        .fnend
        .size   fiber_entry, .-fiber_entry

// A suspended fiber resumes at fiber_switch_resume, with its saved stack pointer: a debugger
// shows its frames by unwinding from there with that stack pointer, and the unwind information
// there says where the frame above keeps every register (context.h).
        .globl  fiber_switch_resume
        .type   fiber_switch_resume, %notype

        .section .note.GNU-stack, "", %progbits
