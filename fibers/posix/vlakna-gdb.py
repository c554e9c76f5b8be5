# gdb commands for the fibers of this project's POSIX fiber layer (fiber.cpp):
#
#   info fibers       one line per fiber: number, * on the selected thread's running one, the
#                     thread it runs on (or last ran on), handle, state, start routine, where a
#                     suspended fiber is suspended
#   fiber bt N|all    the backtrace of fiber N, or of every fiber
#   fiber N           selects fiber N's frames for frame, up, down, info locals, bt (a fiber
#                     running on another thread: that thread); the selection is dropped when
#                     the program continues
#
# Its name is the one gdb auto-loads for the program vlakna: installed as
# <auto-load dir>/<the program's absolute path>-gdb.py, gdb loads it by itself; from the source
# tree, load it with gdb -x fibers/posix/vlakna-gdb.py. The records are read by vlakna_fibers.py,
# which lies beside it (it says how, and which fiber runs).
# A suspended fiber's frames are unwound from fiber_switch_resume with its saved stack pointer,
# as context.h says. gdb's frame 0 is always where the thread stopped: while a suspended fiber is
# selected, an unwinder makes the fiber's switch frame 0's caller, and backtraces leave frame 0
# out.

import inspect
import os
import sys

import gdb
import gdb.unwinder
from gdb.FrameDecorator import FrameDecorator

# The shared reader, from beside this file: gdb runs every script in one namespace, where
# __file__ may still name the script that sourced this one.
sys.path.insert(0, os.path.dirname(os.path.abspath(inspect.currentframe().f_code.co_filename)))
import vlakna_fibers  # noqa: E402

del sys.path[0]


def _fibers():
    try:
        return vlakna_fibers.gdb_fibers()
    except vlakna_fibers.FiberError as error:
        raise gdb.GdbError(str(error))


def _thread_number(fiber):
    """The gdb thread a fiber runs on, or made it or last ran it, by its number; - when that
    thread has ended."""
    thread = fiber.thread or fiber.last_thread
    return str(thread.num) if thread is not None else "-"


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


_ARM_THUMB_BIT = 1 << 5
_SPARC64_STACK_BIAS = 2047


class FiberUnwinder(gdb.unwinder.Unwinder):
    """While a suspended fiber is selected, frame 0's caller is that fiber's switch frame, on
    the thread that was selected then."""

    def __init__(self):
        super().__init__("vlakna fibers")
        self.selected = None  # (thread's ptid, fiber number, resume address, saved stack pointer)

    def __call__(self, pending_frame):
        if self.selected is None or pending_frame.level() != 0:
            return None
        ptid, _, resume, stack_pointer = self.selected
        thread = gdb.selected_thread()  # the thread being unwound
        if thread is None or thread.ptid != ptid:
            return None
        architecture = pending_frame.architecture()
        pc_value = pending_frame.read_register("pc")
        sp_value = pending_frame.read_register("sp")
        # Frame 0 is named by the fiber's stack, so that the fiber's frames, wherever its stack
        # lies, are never taken for frames inner to it.
        saved_sp = gdb.Value(stack_pointer).cast(sp_value.type)
        info = pending_frame.create_unwind_info(_FrameId(saved_sp, pc_value))
        info.add_saved_register("pc", gdb.Value(resume).cast(pc_value.type))
        info.add_saved_register("sp", saved_sp)
        # With register windows (SPARC) the switch frame's caller is found from its window, which
        # lies, as that of any flushed frame, in the save area at its stack pointer plus the bias:
        # fp (i6) and i7 are the caller's stack pointer and return address.
        if architecture.name() == "sparc:v9":
            area = int(saved_sp) + _SPARC64_STACK_BIAS
            for index, name in ((14, "fp"), (15, "i7")):
                word = gdb.selected_inferior().read_memory(area + 8 * index, 8).tobytes()
                value = gdb.Value(int.from_bytes(word, "big")).cast(sp_value.type)
                info.add_saved_register(name, value)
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
        return _unwinder.selected is not None and gdb.selected_thread() is not None \
            and gdb.selected_thread().ptid == _unwinder.selected[0]

    @enabled.setter
    def enabled(self, _value):
        pass  # "disable frame-filter" has nothing to turn off: the selection decides

    def filter(self, frames):
        return (_NamedAsInBacktrace(frame) for frame in frames
                if frame.inferior_frame().level() != 0)


def _select(fiber):
    """Shows fiber's frames on the selected thread from now on; None, or a running fiber,
    shows the thread's own."""
    if fiber is None or not fiber.suspended():
        _unwinder.selected = None
    else:
        resume = vlakna_fibers.GdbMemory().symbol("fiber_switch_resume")
        if resume is None:
            raise gdb.GdbError("No fiber_switch_resume in this program: its switch cannot be "
                               "shown (the ucontext switch has none).")
        _unwinder.selected = (gdb.selected_thread().ptid, fiber.number, resume,
                              fiber.stack_pointer)
    gdb.invalidate_cached_frames()


def _drop_selection(_event):
    if _unwinder.selected is not None:
        _unwinder.selected = None
        gdb.invalidate_cached_frames()


def _first_frame():
    """The newest frame of the fiber shown now."""
    frame = gdb.newest_frame()
    return frame.older() if HideStopFrame().enabled else frame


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
        name = frame.name() or vlakna_fibers.GdbMemory().symbol_name(frame.pc())
        line = frame.find_sal()
        if line.symtab is not None:
            return "%s (%s:%d)" % (name, line.symtab.filename.split("/")[-1], line.line)
        return "%s, 0x%x" % (name, frame.pc())
    finally:
        _unwinder.selected = previous
        gdb.invalidate_cached_frames()


class _Place:
    """The selected thread and frame level, to come back to."""

    def __init__(self):
        self.thread = gdb.selected_thread()
        try:
            self.level = gdb.selected_frame().level()
        except gdb.error:  # no program, so no frames
            self.level = None

    def restore(self):
        if self.thread is not None and self.thread.is_valid() \
                and gdb.selected_thread() != self.thread:
            self.thread.switch()
        if self.level is None:
            return
        frame = gdb.newest_frame()
        while frame is not None and frame.level() < self.level:
            frame = frame.older()
        (frame or gdb.newest_frame()).select()


class InfoFibers(gdb.Command):
    """List the fibers: number, * on the selected thread's running one, the thread it runs on,
    handle, state, start routine, and where a suspended one is suspended."""

    def __init__(self):
        super().__init__("info fibers", gdb.COMMAND_STATUS)

    def invoke(self, argument, from_tty):
        place = _Place()
        rows = []
        selected = gdb.selected_thread()
        for fiber in _fibers():
            start = "(the thread)" if fiber.start == 0 else fiber.start_name or "?"
            where = _suspended_where(fiber) if fiber.suspended() else ""
            rows.append(("*" if fiber.running and fiber.thread == selected else " ",
                         str(fiber.number), _thread_number(fiber), "0x%x" % fiber.handle,
                         fiber.state(), start, where))
        place.restore()
        header = (" ", "Id", "Thread", "Handle", "State", "Start routine", "Where")
        widths = [max(len(row[i]) for row in rows + [header]) for i in range(len(header))]
        for row in [header] + rows:
            gdb.write(" ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip()
                      + "\n")


def _on_its_thread(fiber):
    """Selects the thread a running fiber runs on."""
    if fiber.running and fiber.thread != gdb.selected_thread():
        fiber.thread.switch()


class FiberCommand(gdb.Command):
    """Select fiber N's frames for frame, up, down, info locals and bt, until the program
    continues: fiber N. A fiber running on another thread selects that thread.
"fiber bt N" and "fiber bt all" show backtraces of one or of every fiber."""

    def __init__(self):
        super().__init__("fiber", gdb.COMMAND_STACK, prefix=True)

    def invoke(self, argument, from_tty):
        if not argument.strip():
            raise gdb.GdbError("Usage: fiber N, fiber bt N, fiber bt all")
        fiber = _fiber(argument)
        if not fiber.started and not fiber.running:
            raise gdb.GdbError("Fiber %d has not started: it has no frames yet." % fiber.number)
        moved = fiber.running and fiber.thread != gdb.selected_thread()
        _on_its_thread(fiber)
        _select(fiber)
        _first_frame().select()
        if moved:
            gdb.write("[Fiber %d, running on thread %d]\n" % (fiber.number, fiber.thread.num))
        else:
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
        place = _Place()
        try:
            for fiber in fibers:
                if len(fibers) > 1:
                    gdb.write("\nFiber %d (%s):\n" % (fiber.number, fiber.state()))
                if not fiber.started and not fiber.running:
                    gdb.write("Fiber %d has not started: it will run %s.\n"
                              % (fiber.number, fiber.start_name))
                    continue
                place.restore()
                _on_its_thread(fiber)
                _select(fiber)
                gdb.execute("backtrace " + rest, from_tty)
        finally:
            _unwinder.selected = previous
            gdb.invalidate_cached_frames()
            place.restore()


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
