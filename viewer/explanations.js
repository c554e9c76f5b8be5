// What each instruction of the switches does and why, per processor: [pattern, sentence], the
// first pattern that matches gdb's disassembly of the instruction wins; $1, $2 are its groups
// (an offset gdb leaves out is 0).
"use strict";

window.vlaknaExplanations = (function () {
  const x86 = (sp, word, first, second) => [
    [/^push %(\w+)/, `pushes $1, a register every call must preserve, onto the running fiber's stack: ${sp} moves down ${word} bytes and $1 lands in the slot it now points at.`],
    [new RegExp(`^sub \\$0x8,%${sp}`), `moves ${sp} down 8 bytes, making room at the bottom of the frame for the two floating-point control words.`],
    [/^stmxcsr/, "stores MXCSR, the SSE rounding mode and exception masks, into the slot at the stack pointer: those modes belong to the fiber, not to the thread."],
    [/^fnstcw/, "stores the x87 control word (precision and rounding of the old floating-point unit) beside MXCSR, in the same slot."],
    [new RegExp(`^mov %${sp},\\(%(\\w+)\\)`), `stores ${sp} into the running fiber's record (its address is in $1): from now on that fiber is suspended, and this saved stack pointer is all it is.`],
    [new RegExp(`^mov %(\\w+),%${sp}$`), `loads the other fiber's saved stack pointer from $1 into ${sp}: the exchange. From here on the processor works on the other fiber's stack.`],
    [new RegExp(`^mov 0x4\\(%${sp}\\),%(\\w+)`), `fetches the first argument, where to save the stack pointer, from the caller's frame into $1.`],
    [new RegExp(`^mov 0x8\\(%${sp}\\),%(\\w+)`), `fetches the second argument, the stack pointer to load, into $1.`],
    [/^ldmxcsr/, "loads MXCSR from the resumed fiber's frame: its own rounding mode and exception masks again."],
    [/^fldcw/, "loads the x87 control word from the same slot of the resumed fiber's frame."],
    [new RegExp(`^add \\$0x8,%${sp}`), `moves ${sp} up over the control words' slot, to the saved registers.`],
    [/^pop %(\w+)/, `pops $1 from the resumed fiber's stack: the value that fiber had when it was suspended; ${sp} moves up ${word} bytes.`],
    [/^jmp \*%(\w+)/, "jumps to the resume address just popped into $1. Not ret: a ret would be predicted from the processor's stack of call sites, which names the other fiber's caller."],
    [/^ret/, "pops the resume address and returns there: right after the resumed fiber's own call of the switch, or into fiber_entry for a new fiber."],
    [new RegExp(`^mov %r13,%${first}`), `the switch has landed in fiber_entry, the first frame of a new fiber: it passes the fiber's record (kept in r13 by fiber_prepare) as the first argument...`],
    [/^call \*%(\w+)/, "...and calls the entry routine that fiber_prepare left in $1."],
    [/./, "the first instruction the resumed fiber runs after the switch: it goes on where its own call of the switch left off."],
  ];
  const aarch64 = [
    [/^sub sp, sp, #(\d+)/, "moves sp down $1 bytes at once, the whole frame: sp must stay 16-byte aligned at every instruction, so the frame is reserved first and filled by stores."],
    [/^stp (\w+), (\w+), \[sp(?:, #(\d+))?\]/, "stores the pair $1 and $2, registers every call must preserve, into the frame at sp + $3."],
    [/^mrs (\w+), fpcr/, "copies FPCR, the floating-point modes (rounding, flush-to-zero), into the scratch register $1."],
    [/^str (\w+), \[sp, #(\d+)\]/, "stores $1 (FPCR) into the frame at sp + $2."],
    [/^mov (\w+), sp/, "copies sp into $1: a store cannot take sp itself as its value."],
    [/^str (\w+), \[x0\]/, "stores the stack pointer into the running fiber's record (x0 points at it): from now on that fiber is suspended, and this saved stack pointer is all it is."],
    [/^mov sp, (\w+)/, "loads the other fiber's saved stack pointer from $1 into sp: the exchange. From here on the processor works on the other fiber's stack."],
    [/^ldr (\w+), \[sp, #(\d+)\]/, "loads the resumed fiber's FPCR from its frame at sp + $2 into $1."],
    [/^msr fpcr, (\w+)/, "puts the resumed fiber's floating-point modes back into FPCR."],
    [/^ldp (\w+), (\w+), \[sp(?:, #(\d+))?\]/, "loads $1 and $2 back from the resumed fiber's frame at sp + $3: the values it had when it was suspended."],
    [/^add sp, sp, #(\d+)/, "releases the frame: sp moves up $1 bytes, to where it was before the resumed fiber called the switch."],
    [/^ret/, "returns to x30, just loaded: right after the resumed fiber's own call of the switch, or into fiber_entry for a new fiber."],
    [/./, "the first instruction the resumed fiber runs after the switch: it goes on where its own call of the switch left off."],
  ];
  const arm = [
    [/^sub(?:\.w)? sp, #?(\d+)|^sub(?:\.w)? sp, sp, #(\d+)/, "moves sp down over the whole frame at once; the stores below fill it."],
    [/^vmrs (\w+), fpscr/, "copies FPSCR, the floating-point modes and flags, into $1."],
    [/^strd (\w+), (\w+), \[sp, #(\d+)\]/, "stores the pair $1 and $2, registers every call must preserve, into the frame at sp + $3."],
    [/^str(?:\.w)? sp, \[(\w+)\]/, "stores sp into the running fiber's record ($1 points at it): from now on that fiber is suspended."],
    [/^str(?:\.w)? (\w+), \[sp(?:, #(\d+))?\]/, "stores $1 into the frame at sp + $2."],
    [/^vstr (\w+), \[sp, #(\d+)\]/, "stores $1, a floating-point register every call must preserve, into the frame at sp + $2."],
    [/^mov sp, (\w+)/, "loads the other fiber's saved stack pointer from $1: the exchange. From here on the processor works on the other fiber's stack."],
    [/^ldr(?:\.w)? (\w+), \[sp(?:, #(\d+))?\]/, "loads $1 from the resumed fiber's frame at sp + $2."],
    [/^vmsr fpscr, (\w+)/, "puts the resumed fiber's FPSCR back."],
    [/^ldrd (\w+), (\w+), \[sp, #(\d+)\]/, "loads $1 and $2 back from the resumed fiber's frame at sp + $3."],
    [/^vldr (\w+), \[sp, #(\d+)\]/, "loads $1 back from the resumed fiber's frame at sp + $2."],
    [/^add(?:\.w)? sp/, "releases the frame: sp moves back up to where the resumed fiber called the switch."],
    [/^bx lr/, "returns to lr, just loaded, in Thumb or ARM code as its lowest bit says."],
    [/./, "the first instruction the resumed fiber runs after the switch: it goes on where its own call of the switch left off."],
  ];
  const riscv64 = [
    [/^addi? sp,\s*sp,\s*-(\d+)/, "moves sp down $1 bytes at once, the whole frame; the stores below fill it."],
    [/^sd sp,\s*0\((\w+)\)/, "stores sp into the running fiber's record ($1 points at it): from now on that fiber is suspended."],
    [/^f?sd (\w+),\s*(\d+)\(sp\)/, "stores $1, which every call must preserve, into the frame at sp + $2."],
    [/^frrm (\w+)|^csrr (\w+),\s*frm/, "reads the rounding mode frm into a scratch register."],
    [/^mv sp,\s*(\w+)/, "loads the other fiber's saved stack pointer from $1: the exchange. From here on the processor works on the other fiber's stack."],
    [/^f?ld (\w+),\s*(\d+)\(sp\)/, "loads $1 back from the resumed fiber's frame at sp + $2."],
    [/^fsrm (\w+)|^csrw frm/, "puts the resumed fiber's rounding mode back into frm."],
    [/^addi? sp,\s*sp,\s*(\d+)/, "releases the frame: sp moves up $1 bytes."],
    [/^ret/, "returns to ra, just loaded: right after the resumed fiber's call of the switch, or into fiber_entry."],
    [/./, "the first instruction the resumed fiber runs after the switch: it goes on where its own call of the switch left off."],
  ];
  return {
    x86_64: x86("rsp", 8, "rdi", "rsi"),
    i386: x86("esp", 4, "edi", "esi"),
    aarch64,
    arm,
    riscv64,
  };
})();
