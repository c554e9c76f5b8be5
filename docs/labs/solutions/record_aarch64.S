// The record lab's answer for AArch64, AAPCS64 (docs/labs/record/): the registers a call
// preserves are kept in the fiber record's context (record_aarch64.h), nothing on the stack.

#if !defined(__aarch64__)
#error "record_aarch64.S is the fiber switch for AArch64 only"
#endif

#include "record_aarch64.h"

        .text

// void fiber_switch(FiberContext* save /* x0 */, const FiberContext* resume /* x1 */)
        .globl  fiber_switch
        .type   fiber_switch, %function
        .p2align 4
fiber_switch:
        // The call left the stack pointer as its caller has it, and where it returns in x30.
        mov     x9, sp
        stp     x9, x30, [x0, #RECORD_SP]
        stp     x19, x20, [x0, #RECORD_X19]
        stp     x21, x22, [x0, #RECORD_X21]
        stp     x23, x24, [x0, #RECORD_X23]
        stp     x25, x26, [x0, #RECORD_X25]
        stp     x27, x28, [x0, #RECORD_X27]
        str     x29, [x0, #RECORD_X29]
        stp     d8, d9, [x0, #RECORD_D8]
        stp     d10, d11, [x0, #RECORD_D10]
        stp     d12, d13, [x0, #RECORD_D12]
        stp     d14, d15, [x0, #RECORD_D14]
        mrs     x9, fpcr
        str     x9, [x0, #RECORD_FPCR]

        ldr     x9, [x1, #RECORD_FPCR]
        msr     fpcr, x9
        ldp     x19, x20, [x1, #RECORD_X19]
        ldp     x21, x22, [x1, #RECORD_X21]
        ldp     x23, x24, [x1, #RECORD_X23]
        ldp     x25, x26, [x1, #RECORD_X25]
        ldp     x27, x28, [x1, #RECORD_X27]
        ldr     x29, [x1, #RECORD_X29]
        ldp     d8, d9, [x1, #RECORD_D8]
        ldp     d10, d11, [x1, #RECORD_D10]
        ldp     d12, d13, [x1, #RECORD_D12]
        ldp     d14, d15, [x1, #RECORD_D14]
        ldp     x9, x30, [x1, #RECORD_SP]
        mov     sp, x9
        ret
        .size   fiber_switch, .-fiber_switch

// void fiber_prepare(FiberContext* context /* x0 */, void* top /* x1 */,
//                    FiberStartRoutine start /* x2 */, void* parameter /* x3 */)
// The first switch into the fiber returns to .Lfiber_first with sp = top, 16-byte aligned as sp
// always is, the start routine in x19 and its parameter in x20, with the creator's FPCR.
        .globl  fiber_prepare
        .type   fiber_prepare, %function
        .p2align 4
fiber_prepare:
        adr     x9, .Lfiber_first
        stp     x1, x9, [x0, #RECORD_SP]
        stp     x2, x3, [x0, #RECORD_X19]
        stp     xzr, xzr, [x0, #RECORD_X21]
        stp     xzr, xzr, [x0, #RECORD_X23]
        stp     xzr, xzr, [x0, #RECORD_X25]
        stp     xzr, xzr, [x0, #RECORD_X27]
        str     xzr, [x0, #RECORD_X29]  // x29 = 0 ends frame-pointer chains here
        stp     xzr, xzr, [x0, #RECORD_D8]
        stp     xzr, xzr, [x0, #RECORD_D10]
        stp     xzr, xzr, [x0, #RECORD_D12]
        stp     xzr, xzr, [x0, #RECORD_D14]
        mrs     x9, fpcr
        str     x9, [x0, #RECORD_FPCR]
        ret
        .size   fiber_prepare, .-fiber_prepare

// A new fiber's first frame.
        .type   fiber_entry, %function
        .p2align 4
fiber_entry:
        .cfi_startproc
        .cfi_undefined x30
        nop
.Lfiber_first:
        mov     x0, x20
        blr     x19
        bl      fiber_start_returned
        brk     #0
        .cfi_endproc
        .size   fiber_entry, .-fiber_entry

        .section .note.GNU-stack, "", %progbits
