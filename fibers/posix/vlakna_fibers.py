# The fiber records of this project's POSIX fiber layer (fiber.cpp), as every debugger script
# reads them: gdb's commands (vlakna-gdb.py), lldb's plug-in (vlakna_lldb.py) and the switch
# viewer's recorder. The one place that knows the record's layout and the rule for which fiber
# runs; the debuggers give it memory, symbols and their threads' stack pointers.
#
# It reads memory only, so it works on a running program and on a core file alike, and it needs
# no debug information: the records are found by the symbols vlakna_fibers (the newest record of
# every fiber in the process; each names the one made before it) and vlakna_fiber_layout (how
# many fields the debuggers may read, and each one's name and byte offset, so that the record
# may change its layout without the readers going wrong).
#
# Which fiber runs on a thread is decided by the thread's stack pointer: the fiber whose stack
# holds it. Only that is right at every instruction of a switch: the switch stores the fiber
# being left's stack pointer and exchanges the stacks in its own instructions, after the layer
# has marked which fiber it enters. A thread whose registers cannot be read has the fiber the
# records mark as running on it.

import re


class FiberError(Exception):
    """The program has no fiber records, or they cannot be read."""


# The fields read, each one pointer-sized word; "start" is optional.
FIELDS = ("parameter", "stack_pointer", "next", "number", "started", "lowest", "highest",
          "thread", "running")
# No name is longer, and no layout has more fields: more means a damaged layout.
_NAME_SIZE = 32
_MAX_FIELDS = 64


class Memory:
    """What a debugger gives: words and text of the program's memory, and symbols. Subclassed
    per debugger."""

    size = 8  # bytes in a pointer

    def word(self, address):
        """One pointer-sized word; raises FiberError where it cannot be read."""
        raise NotImplementedError

    def text(self, address):
        """The NUL-terminated text at address, of at most _NAME_SIZE bytes."""
        raise NotImplementedError

    def symbol(self, name):
        """The address of a symbol of the program, or None."""
        raise NotImplementedError


class Fiber:
    def __init__(self, handle, fields):
        self.handle = handle  # the fiber's handle: the address of its record
        self.number = fields["number"]
        self.parameter = fields["parameter"]
        self.start = fields.get("start")  # the start routine; 0 for a thread's own fiber, None
        # where the program does not say
        self.started = fields["started"] != 0
        self.lowest = fields["lowest"]  # its stack: [lowest, highest), both 0 if not known
        self.highest = fields["highest"]
        self.stack_pointer = fields["stack_pointer"]  # saved while it is suspended
        self.thread_id = fields["thread"]  # the kernel's id of the thread that made or last ran it
        self.marked_running = fields["running"] != 0
        self.thread = None  # the thread it runs on, as the debugger names threads; or None
        self.last_thread = None  # the thread that made it or last ran it, if it is still there
        self.addresses = {}  # where each field read lies, by name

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
        """Whether stack_pointer lies on this fiber's stack."""
        return self.lowest != 0 and self.lowest <= stack_pointer <= self.highest


def layout(memory):
    """The byte offset of each field of a record, by name."""
    address = memory.symbol("vlakna_fiber_layout")
    if address is None:
        raise FiberError("No fiber list in this program: it needs the fiber layer's own switch "
                         "(not the ucontext one), and the program's symbols.")
    count = memory.word(address)
    if not 0 < count <= _MAX_FIELDS:
        raise FiberError("The fiber layout at 0x%x is damaged: %d fields." % (address, count))
    offsets = {}
    for index in range(count):
        field = address + (1 + 2 * index) * memory.size
        offsets[memory.text(memory.word(field))] = memory.word(field + memory.size)
    missing = [name for name in FIELDS if name not in offsets]
    if missing:
        raise FiberError("The program's fiber records have no field %s: a reader for another "
                         "version of the fiber layer?" % ", ".join(missing))
    return {name: offset for name, offset in offsets.items() if name in FIELDS + ("start",)}


class Thread:
    """A thread of the program as the debugger gives it: the kernel's id, the debugger's own
    object for it, and its stack pointer (None where its registers cannot be read)."""

    def __init__(self, kernel_id, handle, stack_pointer):
        self.kernel_id = kernel_id
        self.handle = handle
        self.stack_pointer = stack_pointer


def fibers(memory, threads):
    """The program's live fibers, oldest first; each running one with the thread it runs on,
    each fiber with the thread that made it or last ran it. threads: a list of Thread, or None
    where the debugger cannot tell its threads yet."""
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
        fiber.addresses = {name: handle + offset for name, offset in offsets.items()}
        found.append(fiber)
        handle = memory.word(handle + offsets["next"])
    found.reverse()
    if threads is None:
        # Nothing known of the threads: the records' own marks.
        for fiber in found:
            fiber.thread = fiber.thread_id if fiber.marked_running else None
        return found
    by_id = {thread.kernel_id: thread for thread in threads}
    for thread in threads:
        if thread.stack_pointer is not None:
            on_stack = [fiber for fiber in found if fiber.holds(thread.stack_pointer)]
            if not on_stack:
                # On the thread's own stack, whose bounds its fiber may not know (the process's
                # first thread): the thread's own fiber, which never runs on another thread.
                on_stack = [fiber for fiber in found if fiber.lowest == 0 and fiber.started
                            and not fiber.start and fiber.thread_id == thread.kernel_id]
        else:
            on_stack = [fiber for fiber in found
                        if fiber.marked_running and fiber.thread_id == thread.kernel_id]
        # Stacks do not overlap; if damaged records say they do, the newest is taken.
        if on_stack:
            on_stack[-1].thread = thread.handle
    for fiber in found:
        if fiber.thread is None and fiber.marked_running and fiber.thread_id not in by_id:
            # On a thread the debugger does not list (lldb's plug-in is asked while lldb still
            # holds the thread list of the stop before): the records' own marks.
            fiber.thread = fiber.thread_id
        if fiber.thread is None and fiber.thread_id in by_id:
            fiber.last_thread = by_id[fiber.thread_id].handle
        elif fiber.thread is not None:
            fiber.last_thread = fiber.thread
    return found


# --- gdb ---------------------------------------------------------------------------------------

class GdbMemory(Memory):
    """The memory of gdb's selected inferior, or of its core file and the program's file."""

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

    def text(self, address):
        inferior = self.gdb.selected_inferior()
        try:
            data = bytes(inferior.read_memory(address, _NAME_SIZE))
        except self.gdb.MemoryError:  # the text may end right before unreadable memory
            data = b""
            while b"\0" not in data and len(data) < _NAME_SIZE:
                try:
                    data += bytes(inferior.read_memory(address + len(data), 1))
                except self.gdb.MemoryError:
                    raise FiberError("Cannot read the fiber layout at 0x%x." % address)
        return data.split(b"\0")[0].decode("ascii", "replace")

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
        # "(anonymous namespace)::Parked(void*) + 4 in section .text": the name as a
        # backtrace shows it, (anonymous namespace)::Parked.
        name = text.split(" in section ")[0].split(" + ")[0]
        return re.sub(r"\((?!anonymous namespace\))[^()]*\)$", "", name)


def gdb_stack_pointer(thread):
    """A thread's own stack pointer, from its newest frame whatever frames are selected; None
    without registers. Leaves the thread selected."""
    import gdb
    try:
        if thread != gdb.selected_thread():
            thread.switch()
        frame = gdb.newest_frame()
        return int(frame.read_register("sp").cast(gdb.lookup_type("void").pointer()))
    except gdb.error:
        return None


def gdb_fibers():
    """The fibers of the program gdb debugs now, oldest first. Each has its handle, number,
    start and start_name (None for a thread's own fiber), saved stack_pointer, state(), thread
    (the gdb.InferiorThread it runs on, or None while it is suspended) and last_thread (the one
    that made it or last ran it, if it is still there). Leaves the selected thread as it was,
    and its newest frame selected."""
    import gdb
    memory = GdbMemory()
    selected = gdb.selected_thread()
    threads = []
    try:
        for thread in sorted(gdb.selected_inferior().threads(), key=lambda t: t.num):
            # The kernel's id: the LWP natively and in a core file, the thread id through a gdb
            # stub (qemu's is the kernel's).
            kernel_id = thread.ptid[1] or thread.ptid[2]
            threads.append(Thread(kernel_id, thread, gdb_stack_pointer(thread)))
    finally:
        if selected is not None and selected.is_valid() and gdb.selected_thread() != selected:
            selected.switch()
    found = fibers(memory, threads)
    for fiber in found:
        fiber.start_name = memory.symbol_name(fiber.start) if fiber.start else None
    return found


# --- lldb --------------------------------------------------------------------------------------

class LldbMemory(Memory):
    """The memory of an lldb process, live or a core file; what a core file leaves out (gcore
    leaves out read-only data) from the program's file."""

    def __init__(self, process):
        import lldb
        self.lldb = lldb
        self.process = process
        self.target = process.GetTarget()
        self.size = self.target.GetAddressByteSize()

    def _bytes(self, address, size):
        lldb = self.lldb
        error = lldb.SBError()
        data = self.process.ReadMemory(address, size, error)
        if error.Success() and data is not None and len(data) == size:
            return data
        error = lldb.SBError()
        data = self.target.ReadMemory(self.target.ResolveLoadAddress(address), size, error)
        if error.Success() and data is not None and len(data) == size:
            return data
        return None

    def word(self, address):
        data = self._bytes(address, self.size)
        if data is None:
            raise FiberError("Cannot read the fiber records at 0x%x." % address)
        little = self.target.GetByteOrder() == self.lldb.eByteOrderLittle
        return int.from_bytes(data, "little" if little else "big")

    def text(self, address):
        data = b""
        while b"\0" not in data and len(data) < _NAME_SIZE:
            # A byte at a time where 8 cannot be read: the program's file gives a section's
            # bytes alone, and a name may end right before the end of its section.
            piece = self._bytes(address + len(data), 8) or self._bytes(address + len(data), 1)
            if piece is None:
                raise FiberError("Cannot read the fiber layout at 0x%x." % address)
            data += piece
        return data.split(b"\0")[0].decode("ascii", "replace")

    def symbol_name(self, address):
        """The name of the function at address, from the symbol table alone, as a backtrace
        names it: (anonymous namespace)::Parked."""
        symbol = self.target.ResolveLoadAddress(address).GetSymbol()
        if not symbol.IsValid() or not symbol.GetName():
            return "0x%x" % address
        return re.sub(r"\((?!anonymous namespace\))[^()]*\)$", "", symbol.GetName())

    def symbol(self, name):
        for context in self.target.FindSymbols(name):
            address = context.GetSymbol().GetStartAddress()
            if address.IsValid():
                return address.GetLoadAddress(self.target)
        return None
