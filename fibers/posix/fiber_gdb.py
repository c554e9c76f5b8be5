# gdb commands for the fibers of this project's POSIX fiber layer (fiber.cpp):
#
#   info fibers       one line per fiber: number, * on the running one, handle, state, start
#                     routine, where a suspended fiber is suspended
#   fiber bt N|all    the backtrace of fiber N, or of every fiber
#   fiber N           selects fiber N's frames for frame, up, down, info locals, bt; the
#                     selection is dropped when the program continues
#
# It reads memory only, so it works on a running program and on a core file alike. The fiber
# list is found by symbol names, which need no debug information. A suspended fiber's frames are
# unwound from fiber_switch_resume with its saved stack pointer, as context.h says. The running
# fiber is the one whose stack holds the thread's stack pointer, so that every instruction of a
# switch shows both fibers right: the thread's frames for the fiber on whose stack it is, the
# saved ones for the other (fiber.cpp says why not vlakna_running_fiber).
# gdb's frame 0 is always where the thread stopped: while a suspended fiber is selected, an
# unwinder makes the fiber's switch frame 0's caller, and backtraces leave frame 0 out.

import gdb
import gdb.unwinder
from gdb.FrameDecorator import FrameDecorator


def _address(name):
    """The address of a symbol, with or without debug information; None when it is missing."""
    try:
        return int(gdb.parse_and_eval("&" + name).cast(_pointer_type()))
    except gdb.error:
        return None


def _pointer_type():
    return gdb.lookup_type("void").pointer()


def _word(address):
    """One pointer-sized word of the program's memory."""
    pointer = gdb.Value(address).cast(_pointer_type().pointer())
    try:
        return int(pointer.dereference().cast(_pointer_type()))
    except gdb.MemoryError:
        raise gdb.GdbError("Cannot read the fiber records at 0x%x." % address)


def _symbol_name(address):
    """The name of the function at address, from the symbol table alone."""
    # The last line: with "set trace-commands on" the output begins with the command itself.
    text = gdb.execute("info symbol 0x%x" % address, to_string=True).strip().splitlines()[-1]
    if text.startswith("No symbol"):
        return "0x%x" % address
    name = text.split(" in section ")[0]
    return name.split("(")[0].split(" + ")[0]


class Fiber:
    def __init__(self, handle, number, start, started, lowest):
        self.handle = handle
        self.number = number
        self.start = start
        self.started = started
        self.lowest = lowest  # of its stack, which ends at its record; 0 for the thread's own
        self.running = False

    def state(self):
        if self.running:
            return "running"
        return "suspended" if self.started else "not started"

    def suspended(self):
        return self.started and not self.running


def _fibers():
    """The fibers of the program, oldest first."""
    head = _address("vlakna_fibers")
    layout = _address("vlakna_fiber_layout")
    running = _address("vlakna_running_fiber")
    if head is None or layout is None or running is None:
        raise gdb.GdbError(
            "No fiber list in this program: it needs the fiber layer's own switch "
            "(not the ucontext one), and the program's symbols.")
    size = _pointer_type().sizeof
    start, link, number, started, lowest = (_word(layout + i * size) for i in range(5))
    fibers = []
    handle = _word(head)
    seen = set()
    while handle != 0 and handle not in seen:  # a damaged list may run in a circle
        seen.add(handle)
        fibers.append(Fiber(handle, _word(handle + number), _word(handle + start),
                            _word(handle + started) != 0, _word(handle + lowest)))
        handle = _word(handle + link)
    stack_pointer = _stack_pointer()
    if stack_pointer is None:
        running_handle = _word(running)
    else:
        on_stack = [fiber.handle for fiber in fibers
                    if fiber.lowest != 0 and fiber.lowest <= stack_pointer <= fiber.handle]
        own = [fiber.handle for fiber in fibers if fiber.lowest == 0]
        running_handle = (on_stack or own or [None])[0]
    for fiber in fibers:
        fiber.running = fiber.handle == running_handle
    return list(reversed(fibers))


def _stack_pointer():
    """The thread's own stack pointer, whatever fiber is selected; None without registers."""
    try:
        frame = gdb.newest_frame()  # frame 0 is always where the thread stopped
        value = frame.read_register(_stack_pointer_name(frame.architecture()))
    except (gdb.error, gdb.GdbError):
        return None
    return int(value.cast(_pointer_type()))


def _fiber(argument):
    try:
        wanted = int(gdb.parse_and_eval(argument))
    except (gdb.error, ValueError):
        raise gdb.GdbError("Not a fiber number: %s" % argument)
    for fiber in _fibers():
        if fiber.number == wanted:
            return fiber
    raise gdb.GdbError("No fiber %d; \"info fibers\" lists them." % wanted)


class _FrameId:
    def __init__(self, sp, pc):
        self.sp = sp
        self.pc = pc


def _register_name(architecture, names):
    available = {register.name for register in architecture.registers()}
    for name in names:
        if name in available:
            return name
    raise gdb.GdbError("No register among %s on %s" % (names, architecture.name()))


# The stack pointer by its register's name, where gdb gives it no name of its own: r1 on POWER,
# r15 on IBM Z.
_STACK_POINTERS = {"powerpc": "r1", "s390": "r15"}


def _stack_pointer_name(architecture):
    for prefix, name in _STACK_POINTERS.items():
        if architecture.name().startswith(prefix):
            return name
    return _register_name(architecture, ("sp", "rsp", "esp"))


_ARM_THUMB_BIT = 1 << 5


class FiberUnwinder(gdb.unwinder.Unwinder):
    """While a suspended fiber is selected, frame 0's caller is that fiber's switch frame."""

    def __init__(self):
        super().__init__("vlakna fibers")
        self.selected = None  # (fiber number, resume address, saved stack pointer)

    def __call__(self, pending_frame):
        if self.selected is None or pending_frame.level() != 0:
            return None
        _, resume, stack_pointer = self.selected
        architecture = pending_frame.architecture()
        pc = _register_name(architecture, ("pc", "rip", "eip"))
        sp = _stack_pointer_name(architecture)
        pc_value = pending_frame.read_register(pc)
        sp_value = pending_frame.read_register(sp)
        # Frame 0 is named by the fiber's stack, so that the fiber's frames, wherever its stack
        # lies, are never taken for frames inner to it.
        saved_sp = gdb.Value(stack_pointer).cast(sp_value.type)
        info = pending_frame.create_unwind_info(_FrameId(saved_sp, pc_value))
        info.add_saved_register(pc, gdb.Value(resume).cast(pc_value.type))
        info.add_saved_register(sp, saved_sp)
        # On 32-bit ARM the instruction set is part of what gdb unwinds, as the T bit of CPSR.
        # The switch is Thumb code, as everything the compiler makes for armhf (context_arm.S).
        if "cpsr" in {register.name for register in architecture.registers()}:
            cpsr = pending_frame.read_register("cpsr")
            info.add_saved_register("cpsr", gdb.Value(int(cpsr) | _ARM_THUMB_BIT).cast(cpsr.type))
        return info


class _NamedAsInBacktrace(FrameDecorator):
    """A frame named as gdb's own backtrace names it: VlaknoA, not VlaknoA(void*)."""

    def function(self):
        return self.inferior_frame().name() or super().function()


class HideStopFrame:
    """Leaves frame 0, where the thread stopped, out of backtraces while a fiber is selected.
    Enabled only then: otherwise gdb prints its backtraces itself, as with no script loaded."""

    def __init__(self):
        self.name = "vlakna fibers"
        self.priority = 100

    @property
    def enabled(self):
        return _unwinder.selected is not None

    @enabled.setter
    def enabled(self, _value):
        pass  # "disable frame-filter" has nothing to turn off: the selection decides

    def filter(self, frames):
        return (_NamedAsInBacktrace(frame) for frame in frames
                if frame.inferior_frame().level() != 0)


def _select(fiber):
    """Shows fiber's frames from now on; None, or the running fiber, shows the thread's own."""
    if fiber is None or not fiber.suspended():
        _unwinder.selected = None
    else:
        resume = _address("fiber_switch_resume")
        if resume is None:
            raise gdb.GdbError("No fiber_switch_resume in this program: its switch cannot be "
                               "shown (the ucontext switch has none).")
        _unwinder.selected = (fiber.number, resume, _word(fiber.handle))
    gdb.invalidate_cached_frames()


def _drop_selection(_event):
    if _unwinder.selected is not None:
        _unwinder.selected = None
        gdb.invalidate_cached_frames()


def _first_frame():
    """The newest frame of the fiber shown now."""
    frame = gdb.newest_frame()
    return frame.older() if _unwinder.selected is not None else frame


def _suspended_where(fiber):
    """Where a suspended fiber waits: the first frame past the switch, as file:line or name."""
    previous = _unwinder.selected
    try:
        _select(fiber)
        frame = _first_frame()
        while frame is not None and frame.name() in ("fiber_switch", "SwitchToFiber"):
            frame = frame.older()
        if frame is None:
            return "?"
        name = frame.name() or _symbol_name(frame.pc())
        line = frame.find_sal()
        if line.symtab is not None:
            return "%s (%s:%d)" % (name, line.symtab.filename.split("/")[-1], line.line)
        return "%s, 0x%x" % (name, frame.pc())
    finally:
        _unwinder.selected = previous
        gdb.invalidate_cached_frames()


class InfoFibers(gdb.Command):
    """List the fibers: number, * on the running one, handle, state, start routine, and where
    a suspended one is suspended."""

    def __init__(self):
        super().__init__("info fibers", gdb.COMMAND_STATUS)

    def invoke(self, argument, from_tty):
        level = _selected_level()
        rows = []
        for fiber in _fibers():
            start = _symbol_name(fiber.start) if fiber.start else "(the thread)"
            where = _suspended_where(fiber) if fiber.suspended() else ""
            rows.append(("*" if fiber.running else " ", str(fiber.number),
                         "0x%x" % fiber.handle, fiber.state(), start, where))
        _reselect(level)
        header = (" ", "Id", "Handle", "State", "Start routine", "Where")
        widths = [max(len(row[i]) for row in rows + [header]) for i in range(len(header))]
        for row in [header] + rows:
            gdb.write(" ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip()
                      + "\n")


def _selected_level():
    try:
        return gdb.selected_frame().level()
    except gdb.error:  # no program, so no frames
        return None


def _reselect(level):
    if level is None:
        return
    frame = gdb.newest_frame()
    while frame is not None and frame.level() < level:
        frame = frame.older()
    (frame or gdb.newest_frame()).select()


class FiberCommand(gdb.Command):
    """Select fiber N's frames for frame, up, down, info locals and bt, until the program
    continues: fiber N.
"fiber bt N" and "fiber bt all" show backtraces of one or of every fiber."""

    def __init__(self):
        super().__init__("fiber", gdb.COMMAND_STACK, prefix=True)

    def invoke(self, argument, from_tty):
        if not argument.strip():
            raise gdb.GdbError("Usage: fiber N, fiber bt N, fiber bt all")
        fiber = _fiber(argument)
        if not fiber.started and not fiber.running:
            raise gdb.GdbError("Fiber %d has not started: it has no frames yet." % fiber.number)
        _select(fiber)
        _first_frame().select()
        gdb.write("[Fiber %d, %s]\n" % (fiber.number, fiber.state()))
        gdb.execute("frame", from_tty)


class FiberBacktrace(gdb.Command):
    """Backtrace of fiber N, or of every fiber: fiber bt N [bt options], fiber bt all."""

    def __init__(self):
        super().__init__("fiber bt", gdb.COMMAND_STACK)

    def invoke(self, argument, from_tty):
        words = argument.split(None, 1)
        if not words:
            raise gdb.GdbError("Usage: fiber bt N, fiber bt all")
        rest = words[1] if len(words) > 1 else ""
        fibers = _fibers() if words[0] == "all" else [_fiber(words[0])]
        previous = _unwinder.selected
        level = _selected_level()
        try:
            for fiber in fibers:
                if len(fibers) > 1:
                    gdb.write("\nFiber %d (%s):\n" % (fiber.number, fiber.state()))
                if not fiber.started and not fiber.running:
                    gdb.write("Fiber %d has not started: it will run %s.\n"
                              % (fiber.number, _symbol_name(fiber.start)))
                    continue
                _select(fiber)
                gdb.execute("backtrace " + rest, from_tty)
        finally:
            _unwinder.selected = previous
            gdb.invalidate_cached_frames()
            _reselect(level)


# Loading the script again replaces what it registered before.
_unwinder = FiberUnwinder()
gdb.unwinder.register_unwinder(None, _unwinder, replace=True)
gdb.frame_filters[HideStopFrame().name] = HideStopFrame()
for _handler in getattr(gdb, "_vlakna_fiber_handlers", ()):
    gdb.events.cont.disconnect(_handler)
    gdb.events.exited.disconnect(_handler)
gdb._vlakna_fiber_handlers = (_drop_selection,)
gdb.events.cont.connect(_drop_selection)
gdb.events.exited.connect(_drop_selection)
InfoFibers()
FiberCommand()
FiberBacktrace()
