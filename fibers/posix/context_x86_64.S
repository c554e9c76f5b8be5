// Fiber switch for x86-64, System V ABI.
//
// A call preserves rbx, rbp, r12-r15, the stack pointer, the control bits of MXCSR and the x87
// control word; everything else is the caller's to save. context.h says what a suspended
// fiber's frame must hold.

#if !defined(__x86_64__)
#error "context_x86_64.S is the fiber switch for x86-64 only"
#endif

#include "context_frame.inc"

// A suspended fiber's frame, from its saved stack pointer upwards (context_frame.inc).
        frame_slot mxcsr, 0, 4
        frame_slot x87cw, 4, 4          // the x87 control word, in the low 2 bytes
        frame_slot r15, 8, 8
        frame_slot r14, 16, 8
        frame_slot r13, 24, 8
        frame_slot r12, 32, 8
        frame_slot rbx, 40, 8
        frame_slot rbp, 48, 8
        frame_slot return, 56, 8        // where the fiber resumes
        frame_end 64
// The call into fiber_switch pushes the return address, so its slot is the frame's top.
        .if     slot_return != frame_size - 8
        .error  "the return address must be the top of the frame, where a call pushes it"
        .endif

        .text

// void fiber_switch(void** save /* rdi */, void* resume /* rsi */)
        .globl  fiber_switch
        .type   fiber_switch, @function
        .p2align 4
fiber_switch:
        .cfi_startproc
        subq    $slot_return, %rsp      // the slots below the return address, which the call pushed
        .cfi_adjust_cfa_offset slot_return
        movq    %r15, slot_r15(%rsp)
        movq    %r14, slot_r14(%rsp)
        movq    %r13, slot_r13(%rsp)
        movq    %r12, slot_r12(%rsp)
        movq    %rbx, slot_rbx(%rsp)
        movq    %rbp, slot_rbp(%rsp)
        .cfi_rel_offset r15, slot_r15
        .cfi_rel_offset r14, slot_r14
        .cfi_rel_offset r13, slot_r13
        .cfi_rel_offset r12, slot_r12
        .cfi_rel_offset rbx, slot_rbx
        .cfi_rel_offset rbp, slot_rbp
        stmxcsr slot_mxcsr(%rsp)
        fnstcw  slot_x87cw(%rsp)

        movq    %rsp, (%rdi)            // the running fiber is now suspended here
        movq    %rsi, %rsp              // and the other one's stack is ours
// Where a suspended fiber resumes, for the debugger (context.h): the unwind rows here and at the
// instruction before describe its frame.
        .globl  fiber_switch_resume
        .type   fiber_switch_resume, @notype
fiber_switch_resume:
        ldmxcsr slot_mxcsr(%rsp)
        fldcw   slot_x87cw(%rsp)
        movq    slot_r15(%rsp), %r15
        movq    slot_r14(%rsp), %r14
        movq    slot_r13(%rsp), %r13
        movq    slot_r12(%rsp), %r12
        movq    slot_rbx(%rsp), %rbx
        movq    slot_rbp(%rsp), %rbp
        movq    slot_return(%rsp), %rcx
        .cfi_register rip, rcx
        addq    $frame_size, %rsp
        .cfi_adjust_cfa_offset -frame_size
        .cfi_restore r15
        .cfi_restore r14
        .cfi_restore r13
        .cfi_restore r12
        .cfi_restore rbx
        .cfi_restore rbp
        // A jump, not ret (context.h): SwitchToFiber tail-calls this switch, and ret was
        // mispredicted at every switch.
        jmpq    *%rcx
        .cfi_endproc
        .size   fiber_switch, .-fiber_switch

// void* fiber_prepare(void* lowest /* rdi, unused */, void* top /* rsi */,
//                     FiberStartRoutine start /* rdx */, void* parameter /* rcx */)
// Builds the frame above: the return address .Lfiber_first (inside fiber_entry), the entry
// routine in r12, the fiber record (its parameter) in r13, the caller's modes (context.h).
        .globl  fiber_prepare
        .type   fiber_prepare, @function
        .p2align 4
fiber_prepare:
        .cfi_startproc
        leaq    -frame_size(%rsi), %rax // the frame ends at top, where fiber_entry finds rsp
        stmxcsr slot_mxcsr(%rax)
        andl    $0xFFC0, slot_mxcsr(%rax) // MXCSR's control bits, not the flags it has raised
        movl    $0, slot_x87cw(%rax)    // fnstcw writes the low 2 bytes
        fnstcw  slot_x87cw(%rax)
        movq    $0, slot_r15(%rax)
        movq    $0, slot_r14(%rax)
        movq    %rcx, slot_r13(%rax)    // r13 = parameter (the fiber record)
        movq    %rdx, slot_r12(%rax)    // r12 = start (the entry routine)
        movq    $0, slot_rbx(%rax)
        movq    $0, slot_rbp(%rax)      // rbp = 0 ends frame-pointer chains here
        leaq    .Lfiber_first(%rip), %rdx
        movq    %rdx, slot_return(%rax)
        ret
        .cfi_endproc
        .size   fiber_prepare, .-fiber_prepare

// A new fiber begins at .Lfiber_first, reached by fiber_switch's jump with rsp = top, which is
// 16-byte aligned: the call below pushes its return address, so start sees rsp + 8 aligned at
// its entry, as every function does.
        .type   fiber_entry, @function
        .p2align 4
fiber_entry:
        .cfi_startproc
        // This is the outermost frame of the fiber: tell unwinders and debuggers there is no
        // caller to look for.
        .cfi_undefined rip
        // Never run: the place before .Lfiber_first is fiber_entry's (context.h, the first frame).
        nop
.Lfiber_first:
        movq    %r13, %rdi
        callq   *%r12
        callq   fiber_start_returned@PLT
        ud2
        .cfi_endproc
        .size   fiber_entry, .-fiber_entry

        .section .note.GNU-stack, "", @progbits
