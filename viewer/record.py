# gdb script: records both switches of a run, one instruction at a time, for the switch viewer
# (viewer/index.html). Run by tools/switch-viewer and by the viewer's tests:
#
#   VLAKNA_RECORDING=<out> gdb -batch -nx -x viewer/record.py <program>
#
# It writes <out>.json and <out>.js, the same data, the second as a script that hands it to the
# page: a page opened from disk may load a script beside it, but not fetch a file.
#
# Per step, that is before each instruction of fiber_switch and before the instruction each
# switch lands on, it records the instruction and its source line, the general and control
# registers and which of them the last instruction changed (with their old values), the slots
# of both fibers' stacks around the frame the switch saves or restores, each named by the frame
# table at the top of the switch's source, the memory the last instruction pushed, popped,
# stored or loaded, both fiber records' saved stack pointers, and gdb's backtrace. Values are hex
# strings: a JavaScript number cannot hold every 64-bit value.
#
# The fiber records are read as the gdb fiber commands read them (fibers/posix/vlakna_fibers.py). With VLAKNA_EMULATOR set it starts
# the program under qemu's gdb stub as the gdb checks do (tests/checks/gdb_check.py).
import json
import os
import re
import sys
import time
import traceback

import gdb

ROOT = os.environ.get("VLAKNA_SOURCE_ROOT") or os.path.dirname(
    os.path.dirname(os.path.abspath(__file__)))
MAX_STEPS = 400  # far more than either routine has instructions: a runaway is a failure

# Per processor: the stack pointer's and program counter's names, the register that holds
# fiber_switch's first argument (where the running fiber's stack pointer is stored), the
# control registers recorded beside the general ones, and the source of the switch.
PROCESSORS = {
    "i386:x86-64": dict(name="x86_64", sp="rsp", pc="rip", control=["mxcsr", "fctrl"],
                        flags="eflags"),
    "i386": dict(name="i386", sp="esp", pc="eip", control=["mxcsr", "fctrl"], flags="eflags"),
    "aarch64": dict(name="aarch64", sp="sp", pc="pc", control=["fpcr", "fpsr"], flags="cpsr"),
    "arm": dict(name="arm", sp="sp", pc="pc", control=["fpscr"], flags="cpsr"),
    "riscv:rv64": dict(name="riscv64", sp="sp", pc="pc", control=["frm", "fflags"], flags=None),
    # POWER: r1 is the stack pointer; FPSCR and VSCR hold the modes each fiber keeps.
    "powerpc:common64": dict(name="ppc64le", sp="r1", pc="pc", control=["fpscr", "vscr"],
                             flags="cr"),
    # IBM Z: r15 is the stack pointer, the PSW's address half the program counter.
    "s390:64-bit": dict(name="s390x", sp="r15", pc="pswa", control=["fpc"], flags="pswm"),
    # MIPS: gdb names FCSR fcsr (fsr in older versions).
    "mips": dict(name="mips64", sp="sp", pc="pc", control=["fcsr", "fsr", "fir"], flags=None),
}


def load_fiber_commands():
    """The reader of the fiber records the gdb commands use (fibers/posix/vlakna_fibers.py)."""
    sys.path.insert(0, os.path.join(ROOT, "fibers", "posix"))
    try:
        import vlakna_fibers
    finally:
        del sys.path[0]
    return vlakna_fibers


def relative(text):
    return text.replace(ROOT + "/", "")


def frame_table(source):
    """The slots a suspended fiber's frame holds, from the table at the top of the switch's
    source (frame_slot NAME, OFFSET, BYTES, context_frame.inc), and the frame's size (frame_end):
    ([(offset, size, what it holds)], lowest offset first; size). Slots the table names above
    the frame, in the caller's frame where some processors keep registers, come with it."""
    table = []
    size = None
    with open(source) as file:
        for line in file:
            code, _, comment = line.partition("//")
            match = re.match(r"\s*frame_slot\s+(\w+),\s*(\d+),\s*(\d+)\s*$", code)
            if match:
                holds = match.group(1).replace("_", " ")
                if comment.strip():
                    holds += ": " + comment.strip()
                table.append((int(match.group(2)), int(match.group(3)), holds))
            match = re.match(r"\s*frame_end\s+(\d+)\s*$", code)
            if match:
                size = int(match.group(1))
            if re.match(r"\s*\.text\b", code):
                break
    if not table or size is None:
        raise gdb.GdbError("no frame table (frame_slot, frame_end) at the top of %s" % source)
    table.sort()
    return table, size


def hexa(value, bits):
    return "0x%0*x" % (bits // 4, value & ((1 << bits) - 1))


class Recorder:
    def __init__(self):
        frame = gdb.selected_frame()
        self.architecture = frame.architecture()
        arch_name = self.architecture.name()
        family = ("arm" if arch_name.startswith("arm") else
                  "mips" if arch_name.startswith("mips") else arch_name)
        self.processor = PROCESSORS.get(family)
        if self.processor is None:
            raise gdb.GdbError("no switch of its own to record on %s" % arch_name)
        self.fibers = load_fiber_commands()
        self.word = gdb.lookup_type("void").pointer().sizeof
        self.little = "little" in gdb.execute("show endian", to_string=True)
        line = gdb.find_pc_line(frame.pc())
        # A build without line information still has the switch by its processor's name.
        self.source = (relative(line.symtab.fullname()) if line.symtab else
                       "fibers/posix/context_%s.S" % self.processor["name"])
        self.table, self.frame_size = frame_table(os.path.join(ROOT, self.source))
        # Where the slots the table names end: above the frame where the caller's frame holds
        # some of them (POWER's link register, s390x's register save area).
        self.table_end = max(self.frame_size, self.table[-1][0] + self.table[-1][1])
        available = [r.name for r in self.architecture.registers()]
        general = [r.name for r in self.architecture.registers("general")]
        self.registers = [n for n in general + self.processor["control"] if n in available]
        self.registers = list(dict.fromkeys(self.registers))
        self.steps = []
        self.switches = []

    # --- reading the program's state -------------------------------------------------------
    def read_registers(self):
        frame = gdb.newest_frame()
        values = {}
        for name in self.registers:
            value = frame.read_register(name)
            try:
                number = int(value)
            except gdb.error:
                number = int(value.cast(gdb.lookup_type("long long")))
            values[name] = hexa(number, 8 * value.type.sizeof)
        return values

    def read_word(self, address, size=None):
        size = size or self.word
        data = bytes(gdb.selected_inferior().read_memory(address, size))
        return int.from_bytes(data, "little" if self.little else "big")

    def records(self):
        """Every fiber: number, record address, saved stack pointer, running."""
        return [dict(fiber=f.number, record=f.handle, saved=f.stack_pointer,
                     saved_at=f.addresses["stack_pointer"],
                     running=f.running, start=f.start, start_name=f.start_name)
                for f in self.fibers.gdb_fibers()]

    def where(self):
        text = gdb.execute("x/i $pc", to_string=True)
        match = re.search(r"<([^>]*)>", text)
        return match.group(1) if match else "??"

    # --- stepping --------------------------------------------------------------------------
    def memory_near(self, registers, records):
        """Every readable word near the stack pointer and near every saved stack pointer: the
        frames each picture shows are known only once the switch has been stepped."""
        memory = {}
        centres = [int(registers[self.processor["sp"]], 16)]
        # A fiber that has never been suspended has no saved stack pointer yet.
        centres += [r["saved"] for r in records if r["saved"] >= 0x10000]
        span = self.table_end + 8 * self.word
        for centre in centres:
            start = (centre - span) & ~(self.word - 1)
            for address in range(start, centre + 2 * span, self.word):
                if address not in memory:
                    try:
                        memory[address] = self.read_word(address)
                    except gdb.MemoryError:
                        pass
        return memory

    def snapshot(self, switch):
        frame = gdb.newest_frame()
        pc = frame.pc()
        line = gdb.find_pc_line(pc)
        instruction = self.architecture.disassemble(pc)[0]["asm"]
        registers = self.read_registers()
        records = self.records()
        return dict(
            switch=switch, pc=pc, where=self.where(), function=frame.name() or "??",
            instruction=re.sub(r"\s+", " ", instruction.strip()),
            file=relative(line.symtab.fullname()) if line.symtab else None, line=line.line,
            registers=registers, records=records, memory=self.memory_near(registers, records),
            backtrace=relative(gdb.execute("bt", to_string=True)).rstrip("\n").split("\n"))

    def record_switch(self, number):
        first = len(self.steps)
        for _ in range(MAX_STEPS):
            step = self.snapshot(number)
            self.steps.append(step)
            if len(self.steps) > first + 1 and not step["function"].startswith("fiber_switch"):
                break  # the instruction the switch landed on
            gdb.execute("stepi", to_string=True)
        else:
            raise gdb.GdbError("switch %d did not end within %d steps" % (number, MAX_STEPS))
        steps = self.steps[first:]
        # The fiber that ran at entry is the one whose saved stack pointer the switch stored;
        # the other's saved stack pointer is the one it loaded.
        before = {r["fiber"]: r for r in steps[0]["records"]}
        after = {r["fiber"]: r for r in steps[-1]["records"]}
        sp = self.processor["sp"]
        loaded = [f for f in before if int(steps[-1]["registers"][sp], 16) >= before[f]["saved"]
                  and int(steps[-1]["registers"][sp], 16) - before[f]["saved"] <= self.frame_size]
        stored = [f for f in after if after[f]["saved"] != before[f]["saved"]]
        if len(stored) != 1 or len(loaded) != 1 or stored == loaded:
            raise gdb.GdbError("switch %d: cannot tell which fiber was suspended (stored %s, "
                               "loaded %s)" % (number, stored, loaded))
        self.switches.append(dict(
            number=number, first=first, count=len(steps),
            suspended=dict(fiber=stored[0], frame=after[stored[0]]["saved"]),
            resumed=dict(fiber=loaded[0], frame=before[loaded[0]]["saved"])))

    # --- what each step shows --------------------------------------------------------------
    def slots(self, frame):
        """The slots around a frame: the frame's own, by the frame table, a few words below it
        and the caller's frame above it. Highest address first, as the page draws a stack."""
        slots = []
        for offset in range(-2 * self.word, 0, self.word):
            slots.append((offset, self.word, "free: below the frame"))
        end = 0
        for offset, size, holds in self.table:
            if offset > end:  # padding the table leaves unnamed
                slots.append((end, offset - end, "padding"))
            slots.append((offset, size, holds))
            end = offset + size
        if end < self.frame_size:
            slots.append((end, self.frame_size - end, "padding"))
            end = self.frame_size
        for offset in range(end, end + 3 * self.word, self.word):
            slots.append((offset, self.word, "the caller's frame"))
        return [dict(address=frame + o, offset=o, size=s, holds=h) for o, s, h in reversed(slots)]

    def name_records(self, slots, records):
        # A fiber's record lies at the top of its own stack, right above its first frame.
        for slot in slots:
            for record in records:
                if slot["address"] == record["saved_at"]:
                    slot["holds"] = "fiber %d's record: its saved stack pointer" % record["fiber"]
        return slots

    def accesses(self, step):
        """The memory the instruction at step reads or writes: [(kind, address, size)]."""
        return decode_access(self.processor["name"], step["instruction"], step["registers"],
                             self.processor["sp"], self.word)

    def finish(self):
        bits = 8 * self.word
        sp = self.processor["sp"]
        flags = self.processor["flags"]
        out_steps = []
        for switch in self.switches:
            stacks = [("suspended", switch["suspended"]), ("resumed", switch["resumed"])]
            records = self.steps[switch["first"]]["records"]
            layouts = {role: self.name_records(self.slots(info["frame"]), records)
                       for role, info in stacks}
            for index in range(switch["first"], switch["first"] + switch["count"]):
                step = self.steps[index]
                previous = self.steps[index - 1] if index > switch["first"] else None
                done = self.accesses(previous) if previous else []
                changed = {}
                if previous:
                    for name in self.registers:
                        if previous["registers"][name] != step["registers"][name]:
                            changed[name] = previous["registers"][name]
                records = {r["fiber"]: r for r in step["records"]}
                pictures = []
                for role, info in stacks:
                    slots = []
                    for slot in layouts[role]:
                        marks = sorted({kind for kind, address, size in done
                                        if address < slot["address"] + slot["size"]
                                        and slot["address"] < address + size})
                        # A slot narrower than a word (x86-64's control words) shows its own
                        # bytes; a wider one (a vector register) a word at a time.
                        width = min(slot["size"], self.word)
                        words = [hexa(self.read_memory_at(step, slot["address"] + o, width),
                                      8 * width) for o in range(0, slot["size"], width)]
                        slots.append(dict(address=hexa(slot["address"], bits),
                                          offset=slot["offset"], size=slot["size"],
                                          holds=slot["holds"], words=words,
                                          access=marks[0] if marks else None))
                    record = records[info["fiber"]]
                    pictures.append(dict(role=role, fiber=info["fiber"],
                                         record=hexa(record["record"], bits),
                                         frame=hexa(info["frame"], bits),
                                         saved=hexa(record["saved"], bits), slots=slots))
                out_steps.append(dict(
                    switch=switch["number"], step=index - switch["first"],
                    pc=step["registers"][self.processor["pc"]], where=step["where"],
                    function=step["function"], instruction=step["instruction"],
                    file=step["file"], line=step["line"],
                    last=dict(instruction=previous["instruction"],
                              accesses=[dict(kind=k, address=hexa(a, bits), size=s)
                                        for k, a, s in done]) if previous else None,
                    registers=step["registers"], changed=changed,
                    stackPointer=step["registers"][sp], stacks=pictures,
                    backtrace=step["backtrace"]))
        sources = {}
        with open(os.path.join(ROOT, self.source)) as file:
            sources[self.source] = file.read().split("\n")
        for step in out_steps:
            if step["file"] and step["file"] not in sources:
                with open(os.path.join(ROOT, step["file"])) as file:
                    sources[step["file"]] = file.read().split("\n")
        return dict(
            format=1, processor=self.processor["name"], architecture=self.architecture.name(),
            word=self.word, stackPointer=sp, programCounter=self.processor["pc"],
            flags=flags, switchSource=self.source,
            frame=dict(size=self.frame_size,
                       slots=[dict(offset=o, size=s, holds=h) for o, s, h in self.table]),
            registers=self.registers,
            fibers={str(r["fiber"]): ("the main fiber, on the thread's own stack" if not r["start"]
                                      else "fiber %d, which runs %s" % (
                                          r["fiber"], r["start_name"]))
                    for r in self.steps[0]["records"]},
            switches=[dict(number=s["number"], steps=s["count"],
                           suspended=s["suspended"]["fiber"], resumed=s["resumed"]["fiber"],
                           suspendedFrame=hexa(s["suspended"]["frame"], bits),
                           resumedFrame=hexa(s["resumed"]["frame"], bits))
                      for s in self.switches],
            sources=sources, steps=out_steps)

    def read_memory_at(self, step, address, size):
        """size bytes at address, from the words read at that step (0 where none was)."""
        data = b""
        for byte in range(address, address + size):
            base = byte & ~(self.word - 1)
            word = step["memory"].get(base, 0).to_bytes(self.word,
                                                        "little" if self.little else "big")
            data += word[byte - base:byte - base + 1]
        return int.from_bytes(data, "little" if self.little else "big")


# --- which memory an instruction touches, per processor ---------------------------------------
def _number(text):
    text = text.strip().lstrip("#")
    negative = text.startswith("-")
    value = int(text.lstrip("-"), 0)
    return -value if negative else value


def _x86_register_size(name, word):
    return 8 if name.startswith("r") else 4 if name.startswith("e") else word


def _aarch64_register_size(name):
    return {"x": 8, "d": 8, "w": 4, "s": 4, "q": 16}.get(name[0], 8)


def decode_access(processor, instruction, registers, sp_name, word):
    """What the instruction, as gdb disassembles it, reads or writes in memory with these
    register values: [(kind, address, size)]. Only the forms the switches use."""
    value = lambda name: int(registers[name.lstrip("%")], 16)
    sp = int(registers[sp_name], 16)
    mnemonic, _, operands = instruction.partition(" ")
    operands = operands.strip()
    if processor in ("x86_64", "i386"):
        size_suffix = {"q": 8, "l": 4, "w": 2}
        if mnemonic.startswith("push"):
            return [("pushed", sp - word, word)]
        if mnemonic.startswith("pop") or mnemonic.startswith("ret"):
            return [("popped", sp, word)]
        memory = re.search(r"(-?(?:0x[0-9a-f]+|\d+))?\((%\w+)\)", operands)
        if not memory or mnemonic.startswith(("lea", "jmp", "call")):
            return []
        address = value(memory.group(2)) + (_number(memory.group(1)) if memory.group(1) else 0)
        sizes = {"stmxcsr": 4, "ldmxcsr": 4, "fnstcw": 2, "fldcw": 2}
        size = sizes.get(mnemonic)
        if size is None:
            registers_named = re.findall(r"%(\w+)", operands.replace(memory.group(0), ""))
            size = (_x86_register_size(registers_named[0], word) if registers_named
                    else size_suffix.get(mnemonic[-1], word))
        last = operands.split(",")[-1].strip()
        writes = mnemonic in ("stmxcsr", "fnstcw", "fstcw") or (
            "," in operands and last == memory.group(0))
        return [("stored" if writes else "loaded", address, size)]
    if processor == "aarch64":
        match = re.fullmatch(r"(\w+), (?:(\w+), )?\[(\w+)(?:, #(-?\w+))?\](!?)(?:, #(-?\w+))?",
                             operands)
        if not match or mnemonic not in ("stp", "ldp", "str", "ldr", "stur", "ldur"):
            return []
        base = value(match.group(3))
        offset = _number(match.group(4)) if match.group(4) else 0
        address = base + offset if not match.group(6) else base
        size = _aarch64_register_size(match.group(1)) * (2 if match.group(2) else 1)
        return [("stored" if mnemonic.startswith("st") else "loaded", address, size)]
    if processor == "riscv64":
        match = re.fullmatch(r"(\w+),\s*(-?\d+)\((\w+)\)", operands)
        sizes = {"d": 8, "w": 4, "h": 2, "b": 1}
        if not match or not re.fullmatch(r"f?[sl][dwhb]", mnemonic):
            return []
        kind = "stored" if mnemonic.lstrip("f").startswith("s") else "loaded"
        return [(kind, value(match.group(3)) + int(match.group(2)), sizes[mnemonic[-1]])]
    if processor == "arm":
        operands = operands.split(" @")[0].strip()  # gdb's comment: the offset in hex
        match = re.fullmatch(r"(\w+)(?:, (\w+))?, \[(\w+)(?:, #(-?\w+))?\](!?)", operands)
        base = mnemonic.split(".")[0]
        if match and base in ("str", "ldr", "strd", "ldrd", "vstr", "vldr"):
            address = value(match.group(3)) + (_number(match.group(4)) if match.group(4) else 0)
            size = 8 if base in ("strd", "ldrd") or match.group(1).startswith("d") else 4
            writes = base in ("str", "strd", "vstr")
            return [("stored" if writes else "loaded", address, size)]
        return []
    if processor == "ppc64le":
        return _ppc64_access(mnemonic, operands, value)
    if processor == "s390x":
        return _s390x_access(mnemonic, operands, value)
    if processor == "mips64":
        match = re.fullmatch(r"\$?(\w+),\s*(-?\w+)\((\$?\w+)\)", operands)
        sizes = {"sd": 8, "ld": 8, "sdc1": 8, "ldc1": 8, "sw": 4, "lw": 4, "lwu": 4}
        if not match or mnemonic not in sizes:
            return []
        kind = "stored" if mnemonic.startswith("s") else "loaded"
        return [(kind, value(match.group(3).lstrip("$")) + _number(match.group(2)),
                 sizes[mnemonic])]
    return []


def _ppc64_access(mnemonic, operands, value):
    """POWER: D-form (std r14,32(r1), stdu with its update), and the indexed vector forms
    (stvx v20,r1,r12: the address r1 + r12, rounded down to 16 bytes; ra 0 means no base)."""
    sizes = {"std": 8, "stdu": 8, "ld": 8, "stw": 4, "lwz": 4, "stfd": 8, "lfd": 8}
    register = lambda name: int(value(name.lstrip("%")))
    match = re.fullmatch(r"%?(\w+),\s*(-?\w+)\(%?(\w+)\)", operands)
    if match and mnemonic in sizes:
        address = (register(match.group(3)) if match.group(3) not in ("0", "r0") else 0) \
            + _number(match.group(2))
        kind = "stored" if mnemonic.startswith("st") else "loaded"
        return [(kind, address, sizes[mnemonic])]
    match = re.fullmatch(r"%?(\w+),\s*%?(\w+),\s*%?(\w+)", operands)
    if match and mnemonic in ("stvx", "lvx"):
        base = 0 if match.group(2) in ("0", "r0") else register(match.group(2))
        address = (base + register(match.group(3))) & ~15
        return [("stored" if mnemonic == "stvx" else "loaded", address, 16)]
    return []


def _s390x_access(mnemonic, operands, value):
    """IBM Z: RS/RX forms with a displacement and a base (an index register the switch never
    uses); stmg and lmg move every register from the first to the last named, 8 bytes each."""
    memory = re.search(r"(-?\d+)\(%(r\d+)\)$", operands)
    if not memory:
        return []
    address = value(memory.group(2)) + int(memory.group(1))
    if mnemonic in ("stmg", "lmg"):
        first, last = [int(n) for n in re.findall(r"%r(\d+)", operands)[:2]]
        count = (last - first) % 16 + 1  # the range wraps round from r15 to r0
        return [("stored" if mnemonic == "stmg" else "loaded", address, 8 * count)]
    sizes = {"stg": 8, "lg": 8, "std": 8, "ld": 8, "stfpc": 4, "lfpc": 4, "st": 4, "l": 4}
    if mnemonic not in sizes:
        return []
    return [("stored" if mnemonic.startswith("st") else "loaded", address, sizes[mnemonic])]


def dumps(recording):
    """JSON with one step per line: small, and a change shows as the steps it touches."""
    steps = recording["steps"]
    head = dict(recording, steps=[])
    text = json.dumps(head, indent=1, sort_keys=True)
    body = ",\n".join(json.dumps(step, sort_keys=True, separators=(",", ":")) for step in steps)
    return text.replace('"steps": []', '"steps": [\n' + body + "\n ]")


def attach():
    gdb.execute("set pagination off")
    gdb.execute("set confirm off")
    gdb.execute("set print asm-demangle on")
    if os.environ.get("VLAKNA_EMULATOR"):
        sys.path.insert(0, os.path.join(ROOT, "tests", "checks"))
        import gdb_check

        gdb_check.start("fiber_switch", "recording")  # stopped at the first switch
        gdb.execute("break fiber_switch")  # for the second: start() deletes its breakpoint
        return gdb_check.stop
    gdb.execute("break fiber_switch")
    gdb.execute("run </dev/null >/dev/null")
    return lambda: gdb.execute("kill")


def main():
    out = os.environ.get("VLAKNA_RECORDING")
    if not out:
        raise gdb.GdbError("set VLAKNA_RECORDING to where the recording goes (no extension)")
    started = time.monotonic()
    end = attach()
    recorder = Recorder()
    recorder.record_switch(1)
    gdb.execute("continue")
    recorder.record_switch(2)
    recording = recorder.finish()
    end()
    data = dumps(recording)
    with open(out + ".json", "w") as file:
        file.write(data + "\n")
    with open(out + ".js", "w") as file:
        file.write("// The switch recorded by viewer/record.py, for viewer/index.html.\n"
                   "(window.vlaknaRecordings = window.vlaknaRecordings || {})[%s] = %s;\n"
                   % (json.dumps(recording["processor"]), data))
    print("recorded %d steps of %d switches on %s in %.1f s: %s.json, %s.js"
          % (len(recording["steps"]), len(recording["switches"]), recording["processor"],
             time.monotonic() - started, out, out))


try:
    main()
except Exception as error:  # a failure must show as gdb's exit status, not as a message only
    traceback.print_exc()
    print("record.py: %s" % error, file=sys.stderr)
    if gdb.selected_inferior().pid:
        gdb.execute("kill", to_string=True)
    os._exit(1)
