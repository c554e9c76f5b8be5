#!/usr/bin/python3
"""Records both switches of a run with viewer/record.py and checks the recording.

  check_recording.py --gdb GDB --program VLAKNA --out DIR [--emulator 'qemu-aarch64|-L|ROOT']
                     [--shipped viewer/recordings/x86_64.json] [--environment-padding N]
                     [--randomize]

The recording goes to DIR/recordings/<processor>.json and .js, beside a copy of the page, so that
DIR/index.html shows it. With --shipped it must equal the shipped recording once stack addresses
are written as offsets from each fiber's frame in that switch and other addresses are masked;
without, it is checked by its properties: two switches, each stepped over every instruction of
the switch's source and landing outside it, the stack pointers exchanged, and every slot that a
push or store marks named, by the frame table, after the register the instruction saves.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import time

VIEWER = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(VIEWER)
PAGE_FILES = ["index.html", "viewer.js", "viewer.css", "explanations.js"]


class Failure(Exception):
    pass


def record(args):
    os.makedirs(os.path.join(args.out, "recordings"), exist_ok=True)
    for name in PAGE_FILES:
        shutil.copy(os.path.join(VIEWER, name), os.path.join(args.out, name))
    base = os.path.join(args.out, "recordings", "recording")
    gdb = [args.gdb, "-batch", "-nx", "-ex", "set debuginfod enabled off"]
    if args.randomize:
        gdb += ["-ex", "set disable-randomization off"]
    env = dict(os.environ, VLAKNA_RECORDING=base, VLAKNA_SOURCE_ROOT=ROOT)
    if args.environment_padding:
        env["VLAKNA_PADDING"] = "x" * args.environment_padding
    started = time.monotonic()
    if args.emulator:
        # Under qemu's gdb stub, started and attached to as the gdb checks do it
        # (tests/checks/gdb_check.py), which record.py asks for by these variables.
        parts = args.emulator.split("|")
        env.update(VLAKNA_EMULATOR=args.emulator, VLAKNA_PROGRAM=args.program,
                   VLAKNA_WORK_DIR=args.out)
        if "-L" in parts:
            gdb += ["-ex", "set sysroot " + parts[parts.index("-L") + 1]]
        gdb += ["-ex", "file " + args.program, "-x", os.path.join(VIEWER, "record.py")]
    else:
        gdb += ["-x", os.path.join(VIEWER, "record.py"), args.program]
    result = subprocess.run(gdb, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, env=env, timeout=240)
    elapsed = time.monotonic() - started
    with open(os.path.join(args.out, "record.log"), "w") as log:
        log.write(result.stdout)
    if result.returncode != 0 or not os.path.exists(base + ".json"):
        raise Failure("the recorder failed (%d):\n%s" % (result.returncode, result.stdout))
    with open(base + ".json") as file:
        recording = json.load(file)
    name = os.path.join(args.out, "recordings", recording["processor"])
    os.replace(base + ".json", name + ".json")
    os.replace(base + ".js", name + ".js")
    print("recorded %s in %.1f s: %s.json" % (recording["processor"], elapsed, name))
    return recording


# --- the masked form -------------------------------------------------------------------------
NEAR = 0x10000  # a stack address lies this close to a fiber's frame; the stacks are far apart


def masker(recording, switch):
    frames = []
    for number in (switch["suspended"], switch["resumed"]):
        key = "suspendedFrame" if number == switch["suspended"] else "resumedFrame"
        frames.append(("fiber%d" % number, int(switch[key], 16)))

    def mask_number(value):
        for name, frame in frames:
            if abs(value - frame) < NEAR:
                offset = value - frame
                return "%s%s0x%x" % (name, "-" if offset < 0 else "+", abs(offset))
        return "0x%x" % value if value < NEAR else "<address>"

    def mask_text(text):
        return re.sub(r"0x[0-9a-f]+", lambda m: mask_number(int(m.group(0), 16)), text)

    return mask_text


# Registers whose value comes from the surroundings, not from the program: on x86-64 a system
# call leaves the flags in r11, and they depend on the addresses last computed with.
LEFTOVERS = {"x86_64": {"r11"}}


def whole_words(stacks, word, little, mask):
    """The stack pictures with the slots narrower than a word (x86-64's control words) shown
    masked as the word they share: before the switch stores them they hold what was there, as
    often as not half an address, which only the whole word shows as one."""
    stacks = json.loads(json.dumps(stacks))
    for stack in stacks:
        shared = {}
        for slot in stack["slots"]:
            if slot["size"] < word:
                shared.setdefault(int(slot["address"], 16) & ~(word - 1), []).append(slot)
        for base, slots in shared.items():
            slots.sort(key=lambda slot: int(slot["address"], 16))
            if sum(slot["size"] for slot in slots) != word:
                continue
            data = b"".join(int(slot["words"][0], 16).to_bytes(slot["size"],
                                                              "little" if little else "big")
                            for slot in slots)
            value = mask("0x%x" % int.from_bytes(data, "little" if little else "big"))
            if not value.startswith("0x"):  # an address: each part is part of it
                for slot in slots:
                    slot["words"] = ["part of %s" % value]
    return stacks


def masked(recording):
    """The recording with what differs from run to run, and machine to machine, masked."""
    switches = {s["number"]: s for s in recording["switches"]}
    flags = recording.get("flags")
    leftovers = LEFTOVERS.get(recording["processor"], set())
    little = recording["architecture"] not in ("s390:64-bit",)
    steps = []
    for step in recording["steps"]:
        mask = masker(recording, switches[step["switch"]])
        step = dict(step)
        step["stacks"] = whole_words(step["stacks"], recording["word"], little, mask)
        # The flags after an add depend on the addresses added.
        registers = {k: ("<left over>" if k in leftovers else v)
                     for k, v in step["registers"].items() if k != flags}
        step["registers"] = {k: mask(v) for k, v in registers.items()}
        step["changed"] = {k: mask(v) for k, v in step["changed"].items() if k != flags}
        text = json.dumps({k: v for k, v in step.items() if k not in ("registers", "changed")},
                          sort_keys=True)
        rest = json.loads(mask(text))
        rest.update(registers=step["registers"], changed=step["changed"])
        steps.append(rest)
    switches_masked = []
    for switch in recording["switches"]:
        switch = dict(switch)
        switch["suspendedFrame"] = switch["resumedFrame"] = "<address>"
        switches_masked.append(switch)
    return dict(recording, steps=steps, switches=switches_masked)


def compare(recording, shipped_path):
    with open(shipped_path) as file:
        shipped = json.load(file)
    got = json.dumps(masked(recording), indent=1, sort_keys=True).split("\n")
    want = json.dumps(masked(shipped), indent=1, sort_keys=True).split("\n")
    if got != want:
        import difflib
        diff = "\n".join(list(difflib.unified_diff(want, got, "shipped", "recorded",
                                                   lineterm=""))[:80])
        raise Failure("the recording differs from %s (masked):\n%s\n(record again with "
                      "tools/switch-viewer --ship)" % (os.path.relpath(shipped_path, ROOT), diff))
    print("the recording matches %s once addresses are masked" % os.path.relpath(shipped_path,
                                                                                   ROOT))


# --- the properties --------------------------------------------------------------------------
# Branches with a delay slot, by processor: a single step runs the branch and the instruction
# after it together (MIPS).
DELAY_SLOT_BRANCHES = {"mips64": r"^(j|jr|jal|jalr|b\w*)\s"}


def switch_instructions(source, processor=None):
    """The instructions of fiber_switch in its source that a step stops before: lines that are
    neither directives, labels nor comments, from the routine's label to its .size, less the
    ones in a branch's delay slot."""
    count = 0
    inside = False
    delay_slot = False
    branches = DELAY_SLOT_BRANCHES.get(processor)
    for line in source:
        code = re.sub(r"//.*|@.*|#.*", "", line).strip()
        if code == "fiber_switch:":
            inside = True
            continue
        if inside and code.startswith(".size"):
            break
        if inside and code and not code.startswith(".") and not code.endswith(":"):
            if not delay_slot:
                count += 1
            delay_slot = bool(branches and re.match(branches, code))
    return count


# Instructions that write onto the stack, by processor: each must mark a slot. They match gdb's
# disassembly and the switch's source alike.
STACK_WRITES = {
    "x86_64": r"^(push[lq]?|stmxcsr|fnstcw)\s|^mov[lq]?\s%\w+,\s*[^(%]*\(%rsp\)",
    "i386": r"^(push[lq]?|stmxcsr|fnstcw)\s|^mov[lq]?\s%\w+,\s*[^(%]*\(%esp\)",
    "aarch64": r"^(stp|str)\s[^[]*\[sp\b",
    "arm": r"^(str|strd|vstr)(\.w)?\s[^[]*\[sp\b",
    "riscv64": r"^f?s[dw]\s\w+,\s*-?\w+\(sp\)",
    "ppc64le": r"^(stdu?|stw|stfd)\s[^(]*\(%?r1\)$|^stvx\s%?v\d+,\s*%?r1,",
    "s390x": r"^(stmg|stg|std|stfpc)\s[^(]*\(%r15\)$",
    "mips64": r"^(sd|sdc1|sw)\s[^(]*\(\$?sp\)$",
}

# Instructions that store a control register itself, by the slot's name.
SPECIAL_SLOTS = {"stmxcsr": "mxcsr", "fnstcw": "x87", "fstcw": "x87", "stfpc": "fpc"}
# A control register (or the stack pointer) is stored through a scratch register that an
# instruction before copied it into: then the slot is that register's. [pattern, what it copies:
# a name, or the number of the pattern's group that names it].
COPIED_FROM = [(r"^mrs (\w+), (\w+)", 2), (r"^vmrs (\w+), (\w+)", 2), (r"^frrm (\w+)", "frm"),
               (r"^csrr (\w+),\s*(\w+)", 2), (r"^mflr (\w+)", "lr"), (r"^mfcr (\w+)", "cr"),
               (r"^mffs (\w+)", "fpscr"), (r"^mfvscr (\w+)", "vscr"),
               (r"^cfc1 \$?(\w+),\s*(?:\$?31|c1_fcsr)$", "fcsr"), (r"^la %(\w+),\d+\(%(\w+)\)", 2)]
# Names gdb gives a register that the frame table calls otherwise.
# Registers gdb's disassembly names otherwise than the frame table does, per processor: on MIPS
# s8 is the frame pointer fp (on RISC-V s8 is a register of its own).
ALIASES = {"mips64": {"s8": "fp"}}


def copied_from(earlier, register):
    """What register held, from the instructions before (latest last): the control register
    an instruction copied into it, or None. The search ends at the latest instruction that
    wrote register: its first operand, on every processor but x86."""
    for instruction in reversed(earlier):
        for pattern, source in COPIED_FROM:
            match = re.match(pattern, instruction)
            if match and match.group(1) == register:
                return match.group(source) if isinstance(source, int) else source
        mnemonic, _, operands = instruction.partition(" ")
        first = operands.split(",")[0].strip().lstrip("%$")
        if first == register and not mnemonic.startswith(("st", "s", "push", "mov")):
            return None
    return None


def stored_registers(mnemonic, operands, sp, processor):
    """The registers a store writes to memory, by gdb's disassembly."""
    if mnemonic in ("stmg", "stm"):  # every register from the first to the last named
        first, last = [int(n) for n in re.findall(r"%r(\d+)", operands)[:2]]
        return ["r%d" % ((first + i) % 16) for i in range((last - first) % 16 + 1)]
    if mnemonic in ("stvx", "stxv", "stxvd2x"):  # the other two operands give the address
        return [operands.split(",")[0].strip().lstrip("%")]
    names = re.findall(r"%?\b([a-z]+[0-9]*)\b",
                       re.sub(r"\[.*?\]|\(.*?\)|#\S+|\$(?![a-z])\S+", "", operands))
    aliases = ALIASES.get(processor, {})
    return [aliases.get(n, n) for n in names if n not in ("sp", "rsp", "esp") or n == sp]


def properties(recording):
    problems = []
    source = recording["sources"][recording["switchSource"]]
    instructions = switch_instructions(source, recording["processor"])
    sp = recording["stackPointer"]
    if len(recording["switches"]) != 2:
        problems.append("%d switches recorded, not 2" % len(recording["switches"]))
    for switch in recording["switches"]:
        steps = [s for s in recording["steps"] if s["switch"] == switch["number"]]
        inside = [s for s in steps if s["function"].startswith("fiber_switch")]
        if len(inside) < instructions or steps[-1]["function"].startswith("fiber_switch"):
            problems.append("switch %d: %d steps in fiber_switch for %d instructions in its "
                            "source, last in %s" % (switch["number"], len(inside), instructions,
                                                    steps[-1]["function"]))
        # The exchange: the stack pointer moves from one fiber's frame to the other's, and the
        # suspended fiber's record holds where it left off.
        first, last = steps[0], steps[-1]
        suspended = [st for st in last["stacks"] if st["fiber"] == switch["suspended"]][0]
        if suspended["saved"] != switch["suspendedFrame"]:
            problems.append("switch %d: the suspended fiber's record holds %s, not its frame %s"
                            % (switch["number"], suspended["saved"], switch["suspendedFrame"]))
        resumed_frame = int(switch["resumedFrame"], 16)
        start_sp, end_sp = int(first["registers"][sp], 16), int(last["registers"][sp], 16)
        frame_size = recording["frame"]["size"]
        if not 0 < end_sp - resumed_frame <= frame_size or abs(start_sp - end_sp) < 0x10000:
            problems.append("switch %d: the stack pointer went from %s to %s, not to the frame "
                            "of fiber %d at %s" % (switch["number"], first["registers"][sp],
                                                   last["registers"][sp], switch["resumed"],
                                                   switch["resumedFrame"]))
        # Every slot a push or store marks is the slot the frame table gives the register.
        for number, step in enumerate(steps[1:], 1):
            previous = step["last"]["instruction"]
            earlier = [s["last"]["instruction"] for s in steps[1:number]]
            mnemonic, _, operands = previous.partition(" ")
            marked = [slot for stack in step["stacks"] for slot in stack["slots"]
                      if slot["access"] in ("pushed", "stored")]
            if re.match(STACK_WRITES[recording["processor"]], previous) and not marked:
                problems.append("switch %d step %d: %s marked no slot" % (
                    switch["number"], step["step"], previous))
            if not marked:
                continue
            saved = SPECIAL_SLOTS.get(mnemonic)
            names = ([saved] if saved else
                     stored_registers(mnemonic, operands, sp, recording["processor"]))
            names = [copied_from(earlier, n) or n for n in names]
            holds = " ".join(slot["holds"].lower() for slot in marked)
            # The stack pointer itself is stored as the caller's: POWER's back chain.
            missing = [n for n in names if not re.search(
                r"stack pointer" if n == sp else r"\b%s\b" % re.escape(n), holds)]
            if "record" not in holds and (not names or missing):
                problems.append("switch %d step %d: %s marked %s" % (
                    switch["number"], step["step"], previous,
                    [slot["holds"] for slot in marked]))
    if problems:
        raise Failure("the recording of %s:\n  %s" % (recording["processor"],
                                                       "\n  ".join(problems)))
    print("%s: %d steps, the stack pointers exchanged, every pushed slot the register's own"
          % (recording["processor"], len(recording["steps"])))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--gdb", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--emulator")
    parser.add_argument("--shipped")
    parser.add_argument("--environment-padding", type=int, default=0)
    parser.add_argument("--randomize", action="store_true")
    args = parser.parse_args()
    try:
        recording = record(args)
        properties(recording)
        if args.shipped:
            compare(recording, args.shipped)
    except Failure as failure:
        print("check_recording: %s" % failure, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
