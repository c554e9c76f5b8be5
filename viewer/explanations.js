// What each instruction of the switches does and why, in a sentence. What an instruction does
// (which registers it moves, where to, how far the stack pointer moves) is the decoder's answer
// stored with each step of the recording (viewer/decoder.py); this file only says it in words,
// with the frame table's name of the slot it touches and a note where a processor does it its
// own way.
"use strict";

window.vlaknaExplain = (function () {
  // The control registers a fiber keeps, by processor: what they hold.
  const CONTROL = {
    mxcsr: "MXCSR (the SSE rounding mode and exception masks)",
    fctrl: "the x87 control word (precision and rounding of the old floating-point unit)",
    x87cw: "the x87 control word (precision and rounding of the old floating-point unit)",
    "aarch64:fpcr": "FPCR (the floating-point modes: rounding, flush-to-zero)",
    "arm:fpscr": "FPSCR (the floating-point modes and flags)",
    frm: "frm (the floating-point rounding mode)",
    "ppc64le:fpscr": "FPSCR (the floating-point rounding modes and exception enables)",
    vscr: "VSCR (the vector unit's non-Java mode and saturation bit)",
    cr: "the condition register (whose fields CR2-CR4 every call must preserve)",
    "sparc64:fsr": "FSR (the floating-point rounding direction, trap enables and nonstandard mode)",
    lr: "the link register (where the caller resumes)",
    fpc: "FPC (the floating-point rounding mode and exception masks)",
    fcsr: "FCSR (the floating-point rounding mode, flush-to-zero and exception enables)",
  };
  // Where a processor does it its own way, by processor and action.
  const NOTE = {
    "aarch64:reserve": " sp must stay 16-byte aligned at every instruction, so the frame is"
      + " reserved first and filled by stores.",
    "ppc64le:reserve": " In the same instruction it stores the old r1 at the new bottom, the back"
      + " chain: the stack is a valid chain of frames at every instruction.",
    "s390x:reserve": " The registers r6-r15 go into the caller's register save area above it.",
    "x86_64:jump": " Not ret: a ret would be predicted from the processor's stack of call sites,"
      + " which names the other fiber's caller.",
    "mips64:return": " The instruction in its delay slot, which releases the frame, runs with it.",
    "sparc64:reserve": " save also gives the switch a register window of its own: the caller's outs"
      + " are its ins, fp its caller's stack pointer and i7 the return address.",
    "sparc64:return": " Its delay slot, the next step, is restore: the caller's window comes back,"
      + " filled from the save area at fp on the stack the switch has resumed.",
    "sparc64:move": " They were read from the resumed fiber's save area before the exchange; the"
      + " restore below gives them to the caller's window.",
    "ppc64le:write-control": " Only the fields a call preserves are put back; the others stay as"
      + " they are.",
  };

  const list = (names) => names.length <= 2 ? names.join(" and ")
    : `${names[0]} up to ${names[names.length - 1]}`;
  const control = (recording, name) =>
    CONTROL[`${recording.processor}:${name}`] || CONTROL[name] || name;

  // The frame table's name of the slot at address in this step's pictures.
  function slotAt(step, address) {
    if (address === null) return null;
    for (const stack of step.stacks) {
      for (const slot of stack.slots) {
        const start = BigInt(slot.address);
        if (address >= start && address < start + BigInt(slot.size)) return slot.holds;
      }
    }
    return null;
  }

  function address(step, memory) {
    if (!memory) return null;
    const value = (name) => (name && step.registers[name] !== undefined
      ? BigInt(step.registers[name]) : null);
    const base = memory.base ? value(memory.base) : 0n;
    if (base === null) return null;
    const index = memory.index ? value(memory.index) : 0n;
    if (index === null) return null;
    const align = BigInt(memory.align);
    return ((base + BigInt(memory.offset) + index) / align) * align;
  }

  // The control register (or the stack pointer) an instruction before this one copied register
  // into, in the same switch.
  function copiedFrom(recording, index, register) {
    const here = recording.steps[index];
    for (let i = index - 1; i >= 0 && recording.steps[i].switch === here.switch; i--) {
      const d = recording.steps[i].decoded;
      if (["read-control", "copy-stack-pointer", "caller-stack-pointer"].includes(d.action)
          && d.registers.length === 1 && d.registers[0] === register) {
        return d.control ? control(recording, d.control) : recording.stackPointer;
      }
      if (d.writes.includes(register)) return null;
    }
    return null;
  }

  // Whether the exchange has happened in this step's switch before this step.
  function afterExchange(recording, index) {
    const here = recording.steps[index];
    for (let i = index - 1; i >= 0 && recording.steps[i].switch === here.switch; i--) {
      if (recording.steps[i].decoded.action === "load-stack-pointer") return true;
    }
    return false;
  }

  function sentence(recording, index) {
    const step = recording.steps[index];
    const d = step.decoded;
    const sp = recording.stackPointer;
    const word = recording.word;
    const regs = d.registers;
    const preserved = regs.length > 0 && regs.every((r) => recording.calleeSaved.includes(r));
    const memory = d.memory[0];
    const at = address(step, memory);
    const holds = slotAt(step, at);
    const where = memory
      ? (memory.base === sp
        ? `${sp} + ${memory.offset}${memory.index ? " + " + memory.index : ""}`
        : `${memory.base}`)
      : "";
    const note = NOTE[`${recording.processor}:${d.action}`] || "";
    if (!step.function.startsWith("fiber_switch")) {
      if (step.function.startsWith("fiber_entry")) {
        return "the switch has landed in fiber_entry, the first frame of a new fiber: it hands the"
          + " fiber's record, which fiber_prepare left in a register every call preserves, to the"
          + " entry routine and calls it.";
      }
      return "the first instruction the resumed fiber runs after the switch: it goes on where its"
        + " own call of the switch left off.";
    }
    switch (d.action) {
      case "push":
        return `pushes ${regs[0]}${preserved ? ", a register every call must preserve," : ""}`
          + ` onto the running fiber's stack: ${sp} moves down ${word} bytes and ${regs[0]}`
          + " lands in the slot it now points at.";
      case "pop":
        return holds && /^return/.test(holds)
          ? `pops the resume address, which the resumed fiber's call pushed, into ${regs[0]};`
            + ` ${sp} moves up ${word} bytes.`
          : `pops ${regs[0]} from the resumed fiber's stack: the value that fiber had when it was`
            + ` suspended; ${sp} moves up ${word} bytes.`;
      case "reserve":
        return `moves ${sp} down ${d.amount} bytes at once, over the whole frame; the saves below`
          + ` fill it.${note}`;
      case "release":
        return `moves ${sp} up ${d.amount} bytes, over the slots just loaded back: to where it was`
          + " before the resumed fiber called the switch, once the last is read.";
      case "save": {
        const copied = regs.length === 1 ? copiedFrom(recording, index, regs[0]) : null;
        if (copied === sp) {
          return `stores the caller's stack pointer (computed into ${regs[0]}) into its slot at`
            + ` ${where}.`;
        }
        if (copied) return `stores ${copied} (copied into ${regs[0]}) into its slot at ${where}.`;
        const what = regs.length > 2 ? `${list(regs)}, ${regs.length} registers in one instruction,`
          : `${list(regs)}${preserved
            ? (regs.length > 1 ? ", registers every call must preserve,"
              : ", a register every call must preserve,")
            : ""}`;
        // The slot's name where it is not the register's: a slip in the switch shows here.
        const slot = holds ? holds.split(":")[0] : null;
        return `stores ${what} into the frame at ${where}`
          + `${slot && slot !== regs[0] ? ` (the slot of ${slot})` : ""}.`;
      }
      case "restore": {
        if (!afterExchange(recording, index)) {
          return `fetches an argument of the switch from the caller's frame at ${where} into`
            + ` ${regs[0]}.`;
        }
        const next = recording.steps[index + 1];
        if (next && next.decoded.action === "write-control"
            && next.decoded.registers[0] === regs[0]) {
          return `loads the resumed fiber's ${control(recording, next.decoded.control)} from its`
            + ` frame at ${where} into ${regs[0]}.`;
        }
        if (holds && /^return/.test(holds)) {
          return "loads the resume address, the return address the resumed fiber's call pushed,"
            + ` into ${regs[0]}, for the jump below.`;
        }
        const last = regs.includes(sp)
          ? `: ${sp} last, the caller's stack pointer, which releases the frame` : "";
        return `loads ${list(regs)} back from the resumed fiber's frame at ${where}`
          + `${last || ": the value" + (regs.length > 1 ? "s" : "")
            + " it had when it was suspended"}.`;
      }
      case "save-control":
        return `stores ${control(recording, d.control)} into its slot of the frame at ${where}:`
          + " those modes belong to the fiber, not to the thread.";
      case "restore-control":
        return `loads ${control(recording, d.control)} from the resumed fiber's frame at ${where}:`
          + " its own modes again.";
      case "read-control":
        return `copies ${control(recording, d.control)} into ${regs[0]}, from where a store can`
          + " take it.";
      case "write-control":
        return `puts the resumed fiber's ${control(recording, d.control)} back, from ${regs[0]}.`
          + note;
      case "copy-stack-pointer":
        return `copies ${sp} into ${regs[0]}: a store cannot take ${sp} itself as its value.`;
      case "caller-stack-pointer":
        return `computes the caller's stack pointer, ${sp} + ${d.amount}, into ${regs[0]}: it goes`
          + ` into ${sp}'s slot, so that the loads bring it back.`;
      case "store-stack-pointer":
        return `stores the stack pointer${regs[0] !== sp ? ` (copied into ${regs[0]})` : ""} into`
          + ` the running fiber's record (${memory.base} points at it): from now on that fiber is`
          + " suspended, and this saved stack pointer is all it is.";
      case "load-stack-pointer":
        return `loads the other fiber's saved stack pointer from ${regs[0]} into ${sp}: the`
          + " exchange. From here on the processor works on the other fiber's stack.";
      case "move":
        return `copies ${regs[0]} into ${(d.writes || [])[0]}.${note}`;
      case "flush-windows":
        return "writes every register window but the switch's own into its save area on the"
          + " stack: the caller's locals and ins, which a call preserves, are in memory now, on"
          + " the stack of the fiber that is being suspended.";
      case "restore-window":
        return "gives back the caller's register window, filled from the save area at fp on the"
          + " stack the switch has resumed: the resumed fiber's locals and ins, as they were.";
      case "set-offset":
        return `puts the offset ${d.amount} into ${regs[0]}: the vector loads and stores take no`
          + ` offset, only a second register added to ${sp}.`;
      case "jump":
        return `jumps to the resume address just loaded into ${regs[0]}.${note}`;
      case "return":
        return `returns to ${regs.length ? regs[0] + ", just loaded" : "the address it pops"}:`
          + " right after the resumed fiber's own call of the switch, or into fiber_entry for a"
          + ` new fiber.${note}`;
      default:
        return `${step.instruction}: an instruction the switch needs for none of the above.`;
    }
  }
  return function explain(recording, index) {
    if (index < 0) return "nothing yet: this is where the switch begins.";
    return sentence(recording, index);
  };
})();
