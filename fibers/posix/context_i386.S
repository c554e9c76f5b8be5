// Fiber switch for 32-bit x86, System V i386 ABI.
//
// Arguments arrive on the stack. A call preserves ebx, esi, edi, ebp, the stack pointer, the
// control bits of MXCSR and the x87 control word; everything else is the caller's to save. The
// SSE control register is saved too, so the switch needs a processor with SSE (Pentium III and
// later), as every x86 that runs a current Linux has. context.h says what a suspended fiber's
// frame must hold.

#if !defined(__i386__)
#error "context_i386.S is the fiber switch for 32-bit x86 only"
#endif

#include "context_frame.inc"

// A suspended fiber's frame, from its saved stack pointer upwards (context_frame.inc).
        frame_slot mxcsr, 0, 4
        frame_slot x87cw, 4, 4          // the x87 control word, in the low 2 bytes
        frame_slot edi, 8, 4
        frame_slot esi, 12, 4
        frame_slot ebx, 16, 4
        frame_slot ebp, 20, 4
        frame_slot return, 24, 4        // where the fiber resumes
        frame_end 28
// The call into fiber_switch pushes the return address, so its slot is the frame's top.
        .if     slot_return != frame_size - 4
        .error  "the return address must be the top of the frame, where a call pushes it"
        .endif

        .text

// void fiber_switch(void** save /* 4(%esp) */, void* resume /* 8(%esp) */)
        .globl  fiber_switch
        .type   fiber_switch, @function
        .p2align 4
fiber_switch:
        .cfi_startproc
        movl    4(%esp), %eax           // save
        movl    8(%esp), %edx           // resume
        subl    $slot_return, %esp      // the slots below the return address, which the call pushed
        .cfi_adjust_cfa_offset slot_return
        movl    %edi, slot_edi(%esp)
        movl    %esi, slot_esi(%esp)
        movl    %ebx, slot_ebx(%esp)
        movl    %ebp, slot_ebp(%esp)
        .cfi_rel_offset edi, slot_edi
        .cfi_rel_offset esi, slot_esi
        .cfi_rel_offset ebx, slot_ebx
        .cfi_rel_offset ebp, slot_ebp
        stmxcsr slot_mxcsr(%esp)
        fnstcw  slot_x87cw(%esp)

        movl    %esp, (%eax)            // the running fiber is now suspended here
        movl    %edx, %esp              // and the other one's stack is ours
// Where a suspended fiber resumes, for the debugger (context.h): the unwind rows here and at the
// instruction before describe its frame.
        .globl  fiber_switch_resume
        .type   fiber_switch_resume, @notype
fiber_switch_resume:
        ldmxcsr slot_mxcsr(%esp)
        fldcw   slot_x87cw(%esp)
        movl    slot_edi(%esp), %edi
        movl    slot_esi(%esp), %esi
        movl    slot_ebx(%esp), %ebx
        movl    slot_ebp(%esp), %ebp
        addl    $slot_return, %esp
        .cfi_adjust_cfa_offset -slot_return
        .cfi_restore edi
        .cfi_restore esi
        .cfi_restore ebx
        .cfi_restore ebp
        ret                             // a plain return: SwitchToFiber calls us (context.h)
        .cfi_endproc
        .size   fiber_switch, .-fiber_switch

// void* fiber_prepare(void* lowest /* 4(%esp), unused */, void* top /* 8(%esp) */,
//                     FiberStartRoutine start /* 12(%esp) */, void* parameter /* 16(%esp) */)
// Builds the frame above with the return address .Lfiber_first (inside fiber_entry), the entry
// routine in esi and the fiber record, its parameter, in edi, and the floating-point modes of
// the caller, the fiber that creates it: MXCSR's control bits (not the exception flags it has
// raised) and the x87 control word as they are now. A new fiber starts with them, as it does on
// Windows.
        .globl  fiber_prepare
        .type   fiber_prepare, @function
        .p2align 4
fiber_prepare:
        .cfi_startproc
        movl    8(%esp), %eax
        subl    $frame_size, %eax       // the frame ends at top, where fiber_entry finds esp
        stmxcsr slot_mxcsr(%eax)
        andl    $0xFFC0, slot_mxcsr(%eax) // its control bits only
        movl    $0, slot_x87cw(%eax)    // fnstcw writes the low 2 bytes
        fnstcw  slot_x87cw(%eax)
        movl    16(%esp), %ecx
        movl    %ecx, slot_edi(%eax)    // edi = parameter (the fiber record)
        movl    12(%esp), %ecx
        movl    %ecx, slot_esi(%eax)    // esi = start (the entry routine)
        movl    $0, slot_ebx(%eax)
        movl    $0, slot_ebp(%eax)      // ebp = 0 ends frame-pointer chains here
        // i386 has no instruction-pointer-relative addressing: find our own address with a
        // call, so that the code stays position-independent.
        call    1f
        .cfi_adjust_cfa_offset 4
1:      popl    %ecx
        .cfi_adjust_cfa_offset -4
        leal    .Lfiber_first-1b(%ecx), %ecx
        movl    %ecx, slot_return(%eax)
        ret
        .cfi_endproc
        .size   fiber_prepare, .-fiber_prepare

// A new fiber begins at .Lfiber_first, reached by fiber_switch's ret with esp = top, which is
// 16-byte aligned. The ABI wants esp 16-byte aligned at every call, with the arguments at
// its bottom: 12 bytes of padding and the 4-byte parameter keep it so.
        .type   fiber_entry, @function
        .p2align 4
fiber_entry:
        .cfi_startproc
        // This is the outermost frame of the fiber: tell unwinders and debuggers there is no
        // caller to look for.
        .cfi_undefined eip
        // Never run: the place before .Lfiber_first is fiber_entry's (context.h, the first frame).
        nop
.Lfiber_first:
        subl    $12, %esp
        .cfi_adjust_cfa_offset 12
        pushl   %edi
        .cfi_adjust_cfa_offset 4
        call    *%esi
        // A call through the PLT expects the address of the global offset table in ebx.
        call    2f
        .cfi_adjust_cfa_offset 4
2:      popl    %ebx
        .cfi_adjust_cfa_offset -4
        addl    $_GLOBAL_OFFSET_TABLE_+(.-2b), %ebx
        call    fiber_start_returned@PLT
        ud2
        .cfi_endproc
        .size   fiber_entry, .-fiber_entry

        .section .note.GNU-stack, "", @progbits
