// Fiber switch for 32-bit x86, System V i386 ABI.
//
// Arguments arrive on the stack. A call preserves ebx, esi, edi, ebp, the stack pointer, the
// control bits of MXCSR and the x87 control word; everything else is the caller's to save. The
// SSE control register is saved too, so the switch needs a processor with SSE (Pentium III and
// later), as every x86 that runs a current Linux has. A suspended fiber's stack holds, from its
// saved stack pointer upwards:
//
//   +0  MXCSR (4 bytes), x87 control word (2 bytes), 2 bytes unused
//   +8  edi   +12 esi   +16 ebx   +20 ebp
//   +24 return address: where the fiber resumes
//
// Both stacks have this shape on either side of the stack-pointer exchange, so the unwind
// information below holds for the whole routine.

#if !defined(__i386__)
#error "context_i386.S is the fiber switch for 32-bit x86 only"
#endif

        .text

// void fiber_switch(void** save /* 4(%esp) */, void* resume /* 8(%esp) */)
        .globl  fiber_switch
        .type   fiber_switch, @function
        .p2align 4
fiber_switch:
        .cfi_startproc
        movl    4(%esp), %eax           // save
        movl    8(%esp), %edx           // resume
        pushl   %ebp
        .cfi_adjust_cfa_offset 4
        .cfi_rel_offset ebp, 0
        pushl   %ebx
        .cfi_adjust_cfa_offset 4
        .cfi_rel_offset ebx, 0
        pushl   %esi
        .cfi_adjust_cfa_offset 4
        .cfi_rel_offset esi, 0
        pushl   %edi
        .cfi_adjust_cfa_offset 4
        .cfi_rel_offset edi, 0
        subl    $8, %esp
        .cfi_adjust_cfa_offset 8
        stmxcsr (%esp)
        fnstcw  4(%esp)

        movl    %esp, (%eax)            // the running fiber is now suspended here
        movl    %edx, %esp              // and the other one's stack is ours
fiber_switch_resume:                    // where a suspended fiber resumes (see the end)

        ldmxcsr (%esp)
        fldcw   4(%esp)
        addl    $8, %esp
        .cfi_adjust_cfa_offset -8
        popl    %edi
        .cfi_adjust_cfa_offset -4
        .cfi_restore edi
        popl    %esi
        .cfi_adjust_cfa_offset -4
        .cfi_restore esi
        popl    %ebx
        .cfi_adjust_cfa_offset -4
        .cfi_restore ebx
        popl    %ebp
        .cfi_adjust_cfa_offset -4
        .cfi_restore ebp
        ret
        .cfi_endproc
        .size   fiber_switch, .-fiber_switch

// void* fiber_prepare(void* lowest /* 4(%esp), unused */, void* top /* 8(%esp) */,
//                     FiberStartRoutine start /* 12(%esp) */, void* parameter /* 16(%esp) */)
// Builds the frame above with the return address .Lfiber_first (inside fiber_entry), the entry
// routine in esi and the fiber record, its parameter, in edi, and the default MXCSR and x87
// control word, so that a new fiber starts with the floating-point modes the ABI promises at
// process start.
        .globl  fiber_prepare
        .type   fiber_prepare, @function
        .p2align 4
fiber_prepare:
        .cfi_startproc
        movl    8(%esp), %eax
        subl    $28, %eax               // the frame ends at top, where fiber_entry finds esp
        movl    $0x1F80, (%eax)         // MXCSR: all exceptions masked, round to nearest
        movw    $0x037F, 4(%eax)        // x87: all exceptions masked, extended precision
        movw    $0, 6(%eax)
        movl    16(%esp), %ecx
        movl    %ecx, 8(%eax)           // edi = parameter (the fiber record)
        movl    12(%esp), %ecx
        movl    %ecx, 12(%eax)          // esi = start (the entry routine)
        movl    $0, 16(%eax)            // ebx
        movl    $0, 20(%eax)            // ebp = 0 ends frame-pointer chains here
        // i386 has no instruction-pointer-relative addressing: find our own address with a
        // call, so that the code stays position-independent.
        call    1f
        .cfi_adjust_cfa_offset 4
1:      popl    %ecx
        .cfi_adjust_cfa_offset -4
        leal    .Lfiber_first-1b(%ecx), %ecx
        movl    %ecx, 24(%eax)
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
        // Never run. While fiber_switch restores a new fiber, the return address on its stack is
        // .Lfiber_first, and a debugger looks for the caller's code at the byte before a return
        // address (the call itself). This instruction makes that byte part of fiber_entry, with
        // the unwind information above, instead of padding that belongs to no function.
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

// A suspended fiber resumes at fiber_switch_resume, with its saved stack pointer: a debugger
// shows its frames by unwinding from there with that stack pointer, and the unwind information
// there says where the frame above keeps every register (context.h).
        .globl  fiber_switch_resume
        .type   fiber_switch_resume, @notype

        .section .note.GNU-stack, "", @progbits
