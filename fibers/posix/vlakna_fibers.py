# The fiber records of this project's POSIX fiber layer (fiber.cpp), as every debugger script
# reads them: gdb's commands (vlakna-gdb.py), lldb's plug-in (vlakna_lldb.py) and the switch
# viewer's recorder. The one place that knows the record's layout and the rule for which fiber
# runs; the debuggers give it memory, symbols and their threads' stack pointers.
#
# It reads memory only, so it works on a running program and on a core file alike, and it needs
# no debug information: the records are found by the symbols vlakna_fibers (the newest record;
# each names the one made before it) and vlakna_fiber_layout (where each field of a record lies,
# field by field, so that a record may change its layout without the readers going wrong).
#
# Which fiber runs on a thread is decided by the thread's stack pointer: the fiber whose stack
# holds it, or the thread's own fiber when no fiber's stack does. Only that is right at every
# instruction of a switch: the switch stores the fiber being left's stack pointer and exchanges
# the stacks in its own instructions, after the layer has said which fiber it enters.


class FiberError(Exception):
    """The program has no fiber records, or they cannot be read."""


# The fields of vlakna_fiber_layout, in its order: each a record field's byte offset, each field
# one pointer-sized word. The saved stack pointer lies at offset 0 of a record.
LAYOUT_FIELDS = ("start", "next", "number", "started", "lowest")


class Memory:
    """What a debugger gives: words of the program's memory, and symbols. Subclassed per
    debugger."""

    def word(self, address):
        """One pointer-sized word; raises FiberError where it cannot be read."""
        raise NotImplementedError

    def constant_word(self, address):
        """A word of read-only data, which a core file may leave out: from the program's file
        where the debugger can read it there."""
        return self.word(address)

    def symbol(self, name):
        """The address of a symbol of the program, or None."""
        raise NotImplementedError


class Fiber:
    def __init__(self, handle, fields):
        self.handle = handle  # the fiber's handle: the address of its record
        self.number = fields["number"]
        self.start = fields["start"]  # the start routine; 0 for the thread's own fiber
        self.started = fields["started"] != 0
        self.lowest = fields["lowest"]  # of its stack, which ends at its record; 0: the thread's
        self.stack_pointer = fields["stack_pointer"]  # saved while it is suspended
        self.thread = None  # the thread it runs on, as the debugger names threads; or None

    @property
    def running(self):
        return self.thread is not None

    def state(self):
        if self.running:
            return "running"
        return "suspended" if self.started else "not started"

    def suspended(self):
        return self.started and not self.running

    def holds(self, stack_pointer):
        """Whether stack_pointer lies on this fiber's own stack."""
        return self.lowest != 0 and self.lowest <= stack_pointer <= self.handle


def layout(memory):
    """The byte offset of each field of a record, by name."""
    address = memory.symbol("vlakna_fiber_layout")
    if address is None:
        raise FiberError("No fiber list in this program: it needs the fiber layer's own switch "
                         "(not the ucontext one), and the program's symbols.")
    offsets = {name: memory.constant_word(address + i * memory.size)
               for i, name in enumerate(LAYOUT_FIELDS)}
    offsets["stack_pointer"] = 0
    return offsets


def fibers(memory, threads):
    """The program's fibers, oldest first, each running one with its thread set.

    threads: each thread of the program, as the debugger names it, with its stack pointer, or
    None for a thread whose registers cannot be read."""
    head = memory.symbol("vlakna_fibers")
    offsets = layout(memory)
    if head is None:
        raise FiberError("No fiber list in this program: no symbol vlakna_fibers.")
    found = []
    handle = memory.word(head)
    seen = set()
    while handle != 0 and handle not in seen:  # a damaged list may run in a circle
        seen.add(handle)
        fiber = Fiber(handle, {name: memory.word(handle + offset)
                               for name, offset in offsets.items()})
        found.append(fiber)
        handle = memory.word(handle + offsets["next"])
    found.reverse()
    if any(stack_pointer is not None for stack_pointer in threads.values()):
        _mark_running(found, threads)
    else:
        _mark_running_by_record(memory, found, threads)
    return found


def _mark_running(found, threads):
    """By each thread's stack pointer."""
    for thread, stack_pointer in threads.items():
        if stack_pointer is None:
            continue
        on_stack = [fiber for fiber in found if fiber.holds(stack_pointer)]
        own = [fiber for fiber in found if fiber.lowest == 0]
        for fiber in on_stack or own:
            if fiber.thread is None:
                fiber.thread = thread
                break


def _mark_running_by_record(memory, found, threads):
    """Where no thread's registers can be read: by what the layer says runs, which names the
    fiber being entered all through a switch."""
    running = memory.symbol("vlakna_running_fiber")
    handle = memory.word(running) if running is not None else 0
    for fiber in found:
        if fiber.handle == handle:
            fiber.thread = next(iter(threads), "?")


# --- gdb ---------------------------------------------------------------------------------------

class GdbMemory(Memory):
    """The memory of gdb's selected inferior, or of its core file."""

    def __init__(self):
        import gdb
        self.gdb = gdb
        self.pointer = gdb.lookup_type("void").pointer()
        self.size = self.pointer.sizeof

    def word(self, address):
        gdb = self.gdb
        try:
            value = gdb.Value(address).cast(self.pointer.pointer()).dereference()
            return int(value.cast(self.pointer))
        except gdb.MemoryError:
            raise FiberError("Cannot read the fiber records at 0x%x." % address)

    def symbol(self, name):
        gdb = self.gdb
        try:
            return int(gdb.parse_and_eval("&" + name).cast(self.pointer))
        except gdb.error:
            return None

    def symbol_name(self, address):
        """The name of the function at address, from the symbol table alone."""
        text = self.gdb.execute("info symbol 0x%x" % address, to_string=True)
        # The last line: with "set trace-commands on" the output begins with the command itself.
        text = text.strip().splitlines()[-1]
        if text.startswith("No symbol"):
            return "0x%x" % address
        name = text.split(" in section ")[0]
        return name.split("(")[0].split(" + ")[0]


def gdb_stack_pointer(thread=None):
    """A thread's own stack pointer (the selected thread's by default), from its newest frame
    whatever frames are selected; None without registers."""
    import gdb
    previous = gdb.selected_thread()
    try:
        if thread is not None and thread != previous:
            thread.switch()
        frame = gdb.newest_frame()
        return int(frame.read_register("sp").cast(gdb.lookup_type("void").pointer()))
    except gdb.error:
        return None
    finally:
        if thread is not None and previous is not None and previous.is_valid() \
                and thread != previous:
            previous.switch()


def gdb_fibers():
    """The fibers of the program gdb debugs now, oldest first: each with its handle, number,
    start (and start_name), saved stack_pointer, state(), and thread, the gdb thread
    (gdb.InferiorThread) it runs on, or None while it is suspended."""
    import gdb
    memory = GdbMemory()
    threads = {}
    for thread in sorted(gdb.selected_inferior().threads(), key=lambda t: t.num):
        threads[thread] = gdb_stack_pointer(thread)
    found = fibers(memory, threads)
    for fiber in found:
        fiber.start_name = memory.symbol_name(fiber.start) if fiber.start else None
    return found


# --- lldb --------------------------------------------------------------------------------------

class LldbMemory(Memory):
    """The memory of an lldb process, live or a core file."""

    def __init__(self, process):
        import lldb
        self.lldb = lldb
        self.process = process
        self.target = process.GetTarget()
        self.size = self.target.GetAddressByteSize()

    def word(self, address):
        error = self.lldb.SBError()
        value = self.process.ReadPointerFromMemory(address, error)
        if not error.Success():
            raise FiberError("Cannot read the fiber records at 0x%x." % address)
        return value

    def constant_word(self, address):
        # Read-only data, which a core file made by gcore leaves out: the target reads it from
        # the program's file.
        error = self.lldb.SBError()
        data = self.target.ReadMemory(self.target.ResolveLoadAddress(address), self.size, error)
        if not error.Success() or data is None or len(data) != self.size:
            raise FiberError("Cannot read the fiber layout at 0x%x." % address)
        little = self.target.GetByteOrder() == self.lldb.eByteOrderLittle
        return int.from_bytes(data, "little" if little else "big")

    def symbol(self, name):
        for context in self.target.FindSymbols(name):
            address = context.GetSymbol().GetStartAddress()
            if address.IsValid():
                return address.GetLoadAddress(self.target)
        return None
