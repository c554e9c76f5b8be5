#!/usr/bin/python3
"""Records both switches of a run with viewer/record.py and checks the recording.

  check_recording.py --gdb GDB --program VLAKNA --out DIR [--emulator 'qemu-aarch64|-L|ROOT']
                     [--shipped viewer/recordings/x86_64.json] [--environment-padding N]
                     [--randomize]

The recording goes to DIR/recordings/<processor>.json and .js, beside a copy of the page, so that
DIR/index.html shows it. With --shipped it must equal the shipped recording once stack addresses
are written as offsets from each fiber's frame in that switch and other addresses are masked;
either way it is checked by its properties: the registers recorded those the processor table
(fibers/processors.json) and the switch's own instructions name; two switches, each stepped over
every instruction of the switch's source and landing outside it, the stack pointers exchanged,
the slots below the stack pointer not shown as holding anything before the saves, a record's
saved stack pointer shown as meaningful only while its fiber is suspended, and every slot that
a push or store marks named, by the frame table, after the register the instruction saves.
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
sys.path.insert(0, VIEWER)
import decoder  # noqa: E402
import recording as recordings  # noqa: E402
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
    little = decoder.TABLE[recording["processor"]]["byte_order"] == "little"
    steps = []
    for step in recording["steps"]:
        mask = masker(recording, switches[step["switch"]])
        step = dict(step)
        step["stacks"] = whole_words(step["stacks"], recording["word"], little, mask)
        # The flags are not recorded (they are no fiber's to keep), nor r11, where an x86-64
        # system call leaves them: what remains depends on the program alone.
        registers = dict(step["registers"])
        step["registers"] = {k: mask(v) for k, v in registers.items()}
        step["changed"] = {k: mask(v) for k, v in step["changed"].items()}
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


def differences(want, got):
    """What differs between two masked recordings, by field and by step: a few lines."""
    lines = []
    for key in sorted(set(want) | set(got)):
        if key in ("steps", "sources") or want.get(key) == got.get(key):
            continue
        lines.append("  %s: shipped %s, recorded %s" % (
            key, json.dumps(want.get(key))[:300], json.dumps(got.get(key))[:300]))
    if want.get("sources") != got.get("sources"):
        for name in sorted(set(want.get("sources", {})) | set(got.get("sources", {}))):
            if want["sources"].get(name) != got["sources"].get(name):
                lines.append("  the source %s differs" % name)
    for index in range(max(len(want["steps"]), len(got["steps"]))):
        if index >= len(want["steps"]) or index >= len(got["steps"]):
            lines.append("  %d steps shipped, %d recorded" % (len(want["steps"]),
                                                              len(got["steps"])))
            break
        a, b = want["steps"][index], got["steps"][index]
        if a == b:
            continue
        where = "switch %s step %s (%s)" % (b["switch"], b["step"], b["instruction"])
        for key in sorted(set(a) | set(b)):
            if a.get(key) == b.get(key):
                continue
            if isinstance(a.get(key), dict) and isinstance(b.get(key), dict):
                inner = ["%s: %s -> %s" % (k, a[key].get(k), b[key].get(k))
                         for k in sorted(set(a[key]) | set(b[key]))
                         if a[key].get(k) != b[key].get(k)]
                lines.append("  %s: %s %s" % (where, key, "; ".join(inner)[:300]))
            else:
                lines.append("  %s: %s shipped %s, recorded %s" % (
                    where, key, json.dumps(a.get(key))[:200], json.dumps(b.get(key))[:200]))
        if len(lines) > 40:
            lines.append("  ...")
            break
    return lines


def compare(recording, shipped_path):
    with open(shipped_path) as file:
        shipped = json.load(file)
    want, got = masked(shipped), masked(recording)
    if want != got:
        raise Failure(
            "the recording differs from %s (addresses masked):\n%s\n"
            "A change to the switch or to the program shows here. When it is meant, a maintainer "
            "records the shipped one again, with its lesson pictures, from the debug build: "
            "tools/switch-viewer --ship" % (os.path.relpath(shipped_path, ROOT),
                                            "\n".join(differences(want, got))))
    print("the recording matches %s once addresses are masked"
          % os.path.relpath(shipped_path, ROOT))


# --- the properties --------------------------------------------------------------------------


def switch_instructions(source, processor=None):
    """The instructions of fiber_switch in its source that a step stops before: lines that are
    neither directives, labels nor comments, from the routine's label to its .size, less the
    ones in a branch's delay slot."""
    count = 0
    inside = False
    delay_slot = False
    branches = decoder.TABLE[processor]["delay_slot_branches"] if processor else None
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


def copied_from(earlier, register, sp):
    """What register held, from the instructions before (decoded, latest last): the control
    register (or the stack pointer) an instruction copied into it, or None. The search ends at
    the latest instruction that wrote register."""
    for decoded in reversed(earlier):
        if decoded["action"] in ("read-control", "copy-stack-pointer", "caller-stack-pointer") \
                and decoded["registers"] == [register]:
            return decoded["control"] or sp
        if register in decoded["writes"]:
            return None
    return None


def stored_names(decoded, earlier, sp, processor):
    """The names the slots a store writes must bear: the control register it saves, or the
    registers it stores, each by what it was copied from."""
    if decoded["control"]:
        return [decoded["control"]]
    # Registers gdb's disassembly names otherwise than the frame table does (MIPS's s8 is fp).
    aliases = decoder.TABLE[processor].get("disassembly_names", {})
    return [aliases.get(n, n) for n in
            (copied_from(earlier, name, sp) or name for name in decoded["registers"])]


def check_registers(recording):
    """The registers recorded are the processor table's and those the switch's own
    instructions name, nothing that depends on the machine gdb runs on."""
    switch = [s["instruction"] for s in recording["steps"]
              if s["function"].startswith("fiber_switch")]
    table = recordings.processor_table(recording["processor"], switch)
    got = recording["registers"]
    # The switch's own registers that gdb knows by another name are left out.
    wanted = [n for n in table["registers"] if n in table["table"] or n in got]
    if got == wanted:
        return []
    return ["the registers recorded are not those of fibers/processors.json and the switch's "
            "instructions: %s%s%s" % (
                "recorded besides: %s; " % [n for n in got if n not in wanted]
                if set(got) - set(wanted) else "",
                "missing: %s; " % [n for n in wanted if n not in got]
                if set(wanted) - set(got) else "",
                "in the order %s" % wanted)]


def properties(recording):
    problems = check_registers(recording)
    if recording.get("format") != recordings.FORMAT:
        problems.append("format %s, not %d: record it again" % (recording.get("format"),
                                                                recordings.FORMAT))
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
        bias = recording.get("stackBias", 0)
        if int(suspended["saved"], 16) + bias != int(switch["suspendedFrame"], 16):
            problems.append("switch %d: the suspended fiber's record holds %s, not its frame %s"
                            % (switch["number"], suspended["saved"], switch["suspendedFrame"]))
        resumed_frame = int(switch["resumedFrame"], 16)
        # Where the stack pointer points (stackPointer: the stack bias added, on SPARC).
        start_sp, end_sp = int(first["stackPointer"], 16), int(last["stackPointer"], 16)
        frame_size = recording["frame"]["size"]
        if not 0 < end_sp - resumed_frame <= frame_size or abs(start_sp - end_sp) < 0x10000:
            problems.append("switch %d: the stack pointer went from %s to %s, not to the frame "
                            "of fiber %d at %s" % (switch["number"], first["stackPointer"],
                                                   last["stackPointer"], switch["resumed"],
                                                   switch["resumedFrame"]))
        # Before the saves, the slots below the stack pointer hold what earlier calls left
        # there; a record's saved stack pointer means something only while its fiber is
        # suspended.
        entry_sp = int(first["stackPointer"], 16)
        early = [slot["holds"] for stack in first["stacks"] if stack["role"] == "suspended"
                 for slot in stack["slots"] if 0 <= slot["offset"]
                 and int(slot["address"], 16) < entry_sp and slot["state"] != "unwritten"]
        if early:
            problems.append("switch %d: before the saves, slots below the stack pointer shown "
                            "as holding %s" % (switch["number"], early))
        meaningful = [(step["step"], stack["role"]) for step in (first, last)
                      for stack in step["stacks"] if stack["savedMeaningful"]
                      != ((stack["role"] == "suspended") == (step is last))]
        if meaningful:
            problems.append("switch %d: a running fiber's saved stack pointer shown as "
                            "meaningful, or a suspended one's not (step, picture): %s"
                            % (switch["number"], meaningful))
        # The switch loads back only what it saved: every slot of the resumed frame it reads,
        # below where the call left the stack pointer, it wrote in the suspended one.
        entry_offset = entry_sp - int(switch["suspendedFrame"], 16)
        saved = {slot["offset"] for step in steps for stack in step["stacks"]
                 if stack["role"] == "suspended" for slot in stack["slots"]
                 if slot["access"] in ("pushed", "stored")}
        loaded = {slot["offset"] for step in steps for stack in step["stacks"]
                  if stack["role"] == "resumed" for slot in stack["slots"]
                  if slot["access"] in ("popped", "loaded") and slot["offset"] < entry_offset}
        if not loaded or loaded - saved:
            problems.append("switch %d: slots loaded back at offsets %s were never saved (%d "
                            "loaded)" % (switch["number"], sorted(loaded - saved), len(loaded)))
        # Every slot a push or store marks is the slot the frame table gives the register.
        for number, step in enumerate(steps[1:], 1):
            previous = step["last"]["instruction"]
            decoded = steps[number - 1]["decoded"]
            earlier = [s["decoded"] for s in steps[:number - 1]]
            marked = [slot for stack in step["stacks"] for slot in stack["slots"]
                      if slot["access"] in ("pushed", "stored")]
            if decoder.writes_stack(decoded, sp) and not marked:
                problems.append("switch %d step %d: %s marked no slot" % (
                    switch["number"], step["step"], previous))
            if not marked:
                continue
            names = stored_names(decoded, earlier, sp, recording["processor"])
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
