"""The gdb side of the switch viewer's recorder: steps both switches of a run one instruction at
a time and keeps, per step, what gdb shows there (record.py runs it, recording.py turns what it
kept into the recording the page shows).

Which registers it reads is the processor's table (fibers/processors.json): the ones a call
preserves, the stack pointer and program counter, the control registers, never whatever gdb's
register groups hold on this machine.
"""

import importlib.util
import os
import re
import struct

import gdb

import recording

ROOT = recording.ROOT
MAX_STEPS = 400  # far more than either routine has instructions: a runaway is a failure


def processor_name(architecture):
    name = recording.processor_of(architecture.name())
    if name is None:
        raise gdb.GdbError("no switch of its own to record on %s" % architecture.name())
    return name


def fiber_records():
    """Every fiber, as the gdb fiber commands see it: [dict(fiber=number, record=address of its
    record, saved=its saved stack pointer, savedAt=where the record keeps it, running=bool,
    start=the name of its start routine, or None for the thread's own fiber)].
    The one place the recorder reads the fiber records: through the reader the debugger scripts
    share (fibers/posix/vlakna_fibers.py)."""
    shared = _module("vlakna_fibers.py")
    if shared is None:
        raise gdb.GdbError("no reader of the fiber records in fibers/posix")
    return [dict(fiber=f.number, record=f.handle, saved=f.stack_pointer,
                 savedAt=f.addresses["stack_pointer"], running=f.running,
                 start=f.start_name if f.start else None) for f in shared.gdb_fibers()]


_loaded = {}


def _module(name):
    """fibers/posix/<name> as a module, loaded once; None where the tree has no such file."""
    if name not in _loaded:
        path = os.path.join(ROOT, "fibers", "posix", name)
        _loaded[name] = None
        if os.path.exists(path):
            found = importlib.util.spec_from_file_location(name[:-3], path)
            _loaded[name] = importlib.util.module_from_spec(found)
            found.loader.exec_module(_loaded[name])
    return _loaded[name]


def switch_instructions():
    """fiber_switch's instructions as gdb disassembles them, whitespace collapsed."""
    text = gdb.execute("disassemble fiber_switch", to_string=True)
    return [re.sub(r"\s+", " ", line.split(":", 1)[1].strip())
            for line in text.splitlines() if re.match(r"\s*(=>)?\s*0x[0-9a-f]+", line)]


def register_bits(value):
    """A register's bits as a number, whatever gdb's type for it: an integer, flags, a
    floating-point number (its IEEE bits, not its value) or a union of views (AArch64's d8,
    POWER's vectors), through a view of the register's whole width."""
    kind = value.type.strip_typedefs()
    if kind.code == gdb.TYPE_CODE_FLT:
        return int.from_bytes(struct.pack("<d" if kind.sizeof == 8 else "<f", float(value)),
                              "little")
    if kind.code in (gdb.TYPE_CODE_UNION, gdb.TYPE_CODE_STRUCT):
        fields = [f for f in kind.fields() if f.type.strip_typedefs().sizeof == kind.sizeof]
        fields.sort(key=lambda f: f.type.strip_typedefs().code != gdb.TYPE_CODE_INT)
        for field in fields:
            try:
                return register_bits(value[field.name])
            except (gdb.error, TypeError, ValueError):
                continue
        raise gdb.GdbError("cannot read %s as a number" % kind)
    try:
        return int(value)
    except gdb.error:  # wider than 8 bytes (POWER's vector registers), or flags
        pass
    if kind.code == gdb.TYPE_CODE_INT:
        return int(value.format_string(format="x"), 16)
    return int(value.cast(gdb.lookup_type("long long")))


def hexa(value, bits):
    return "0x%0*x" % (bits // 4, value & ((1 << bits) - 1))


class Recorder:
    def __init__(self):
        frame = gdb.selected_frame()
        self.architecture = frame.architecture()
        self.processor = processor_name(self.architecture)
        self.table = recording.processor_table(self.processor, switch_instructions())
        self.word = gdb.lookup_type("void").pointer().sizeof
        self.little = "little" in gdb.execute("show endian", to_string=True)
        line = gdb.find_pc_line(frame.pc())
        # A build without line information still has the switch by its processor's name.
        self.source = (recording.relative(line.symtab.fullname()) if line.symtab else
                       self.table["switch"])
        # The switch's own registers as gdb's disassembly names them: some are aliases of names
        # gdb's register list has otherwise (POWER's v20 is vr20), and the table has those.
        available = {r.name for r in self.architecture.registers()}
        missing = [name for name in self.table["table"] if name not in available]
        if missing:
            raise gdb.GdbError("gdb has no register %s on %s (fibers/processors.json)"
                               % (", ".join(missing), self.architecture.name()))
        self.registers = [name for name in self.table["registers"]
                          if name in self.table["table"] or name in available]
        self.table["registers"] = self.registers
        self.frame = recording.frame_table(os.path.join(ROOT, self.source))
        self.steps = []
        self.switches = []

    def read_registers(self):
        frame = gdb.newest_frame()
        values = {}
        for name in self.registers:
            value = frame.read_register(name)
            values[name] = hexa(register_bits(value), 8 * value.type.sizeof)
        return values

    def read_word(self, address):
        data = bytes(gdb.selected_inferior().read_memory(address, self.word))
        return int.from_bytes(data, "little" if self.little else "big")

    def where(self):
        text = gdb.execute("x/i $pc", to_string=True)
        match = re.search(r"<([^>]*)>", text)
        return match.group(1) if match else "??"

    def memory_near(self, registers, records):
        """Every readable word near the stack pointer and near every saved stack pointer: the
        frames each picture shows are known only once the switch has been stepped."""
        memory = {}
        centres = [int(registers[self.table["stack_pointer"]], 16)]
        # A fiber that has never been suspended has no saved stack pointer yet.
        centres += [r["saved"] for r in records if r["saved"] >= 0x10000]
        centres = [centre + self.table["stack_bias"] for centre in centres]
        span = self.frame["end"] + 8 * self.word
        for centre in centres:
            start = (centre - span) & ~(self.word - 1)
            for address in range(start, centre + 2 * span, self.word):
                if address not in memory:
                    try:
                        memory[address] = self.read_word(address)
                    except gdb.MemoryError:
                        pass
        return memory

    def flush_register_windows(self):
        """With register windows (SPARC) gdb reads a frame's caller from the stack, where a
        kernel writes every window when a debugger stops the program, and qemu's gdb stub does
        not: a call of _setjmp (its jmp_buf well below the stack pointer), which flushes them,
        does that, so that the backtrace is the program's (tests/checks/gdb_check.py does the
        same)."""
        if not self.table["register_windows"]:
            return
        buffer = int(gdb.newest_frame().read_register("sp")) + self.table["stack_bias"] - 8192
        gdb.execute("call (int) _setjmp((void*) %d)" % buffer, to_string=True)

    def snapshot(self, switch):
        registers = self.read_registers()
        records = fiber_records()
        memory = self.memory_near(registers, records)
        self.flush_register_windows()
        frame = gdb.newest_frame()
        pc = frame.pc()
        line = gdb.find_pc_line(pc)
        instruction = self.architecture.disassemble(pc)[0]["asm"]
        return dict(
            switch=switch, pc=pc, where=self.where(), function=frame.name() or "??",
            instruction=re.sub(r"\s+", " ", instruction.strip()),
            file=recording.relative(line.symtab.fullname()) if line.symtab else None,
            line=line.line, registers=registers, records=records,
            memory=memory,
            backtrace=recording.relative(gdb.execute("bt", to_string=True)).rstrip("\n")
            .split("\n"))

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
        try:
            self.switches.append(recording.which_fibers(
                number, first, self.steps[first:], self.table["stack_pointer"],
                self.frame["size"], self.table["stack_bias"]))
        except ValueError as error:
            raise gdb.GdbError(str(error))

    def finish(self):
        return recording.build(dict(
            processor=self.processor, architecture=self.architecture.name(), word=self.word,
            little=self.little, source=self.source, frame=self.frame, table=self.table),
            self.steps, self.switches)
