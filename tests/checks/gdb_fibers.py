# gdb check: the gdb commands for fibers (fibers/posix/vlakna-gdb.py, loaded from the source tree
# as a user loads it there), and the backtraces a debugger shows on a fiber.
#
# On the program stopped at its prompt, and on a core file of it made there with gcore:
# - info fibers lists exactly the two fibers, one of them running;
# - fiber bt N of the suspended fiber starts in the switch, shows the routine it waits in and
#   ends cleanly: at the fiber's entry for fiber A, at main for the thread's own fiber;
# - fiber N selects its frames for up, and the selection is dropped when the program continues;
# - the plain bt stays the thread's own;
# - the core file gives the same fibers and frames as the live process.
# Stopped inside VlaknoA, on fiber A: the plain bt ends at the fiber's entry, and the commands
# show the thread's own fiber suspended in VlaknoB.
# The frames above fiber_switch are exactly SwitchToFiber, when its call of fiber_switch is no
# tail call, and then the handshake's routine, whose switches are all real calls.
#
# VLAKNA_CORE_FILE=ON in the environment checks the core file too (see tests/CMakeLists.txt for
# where it cannot be made); the rest of the environment as in gdb_check.py.
import os
import re
import sys

import gdb

# gdb_check.py, from beside this script; no compiled copy of it left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gdb_check import WORK_DIR, command, expect, load_fiber_commands, run, start, stop, \
    switch_tail_call  # noqa: E402

CORE_FILE = os.environ.get("VLAKNA_CORE_FILE", "OFF") == "ON"
UNNAMED_OR_CUT_SHORT = re.compile(r"\?\?|Backtrace stopped")


class Frame:
    """One line of a backtrace as gdb prints it: #level [pc in] name (...) ..."""

    def __init__(self, line):
        match = re.match(r"#(\d+) +(?:(0x[0-9a-f]+) in )?(.+?) \(", line)
        expect(match, "not a frame of a backtrace", line)
        self.line = line
        self.level = int(match.group(1))
        self.pc = int(match.group(2), 16) if match.group(2) else None
        # The name without its parameter types, where gdb shows them: SwitchToFiber(void*).
        self.name = re.sub(r"\([^()]*\)$", "", match.group(3))

    def __repr__(self):
        return self.line

    def __eq__(self, other):
        return self.line == other.line


def frames_of(text):
    return [Frame(line.strip()) for line in text.splitlines() if re.match(r" *#\d+ ", line)]


class Row:
    """One fiber of info fibers: * on the selected thread's running one, number, thread, handle,
    state and the rest."""

    def __init__(self, match):
        self.running = match.group(1) == "*"
        self.number = int(match.group(2))
        self.thread = int(match.group(3)) if match.group(3) else None
        self.state = match.group(5)
        self.rest = match.group(6)


def fibers_of(text):
    rows = re.finditer(r"^([* ]) +(\d+) +(?:(\d+) +)?(0x[0-9a-f]+) +"
                       r"(running|suspended|not started)(.*)$", text, re.M)
    return [Row(match) for match in rows]


# Each fiber's start routine, as info fibers shows it: the thread's own fiber has none.
STARTS = {1: "(the thread)", 2: "VlaknoA"}


def check_fibers(text, running, suspended, routine):
    """info fibers: exactly two fibers on the one thread, the given one running, the other
    suspended in routine, each with its start routine."""
    rows = fibers_of(text)
    expect(len(rows) == 2 and sum(row.running for row in rows) == 1,
           "info fibers does not list two fibers, one running", text)
    expect([row.thread for row in rows] == [1, 1],
           "info fibers does not show both fibers on thread 1", text)
    by_number = {row.number: row for row in rows}
    expect(all(row.rest.strip().startswith(STARTS.get(row.number, "?")) for row in rows),
           "info fibers does not show the start routines %s" % STARTS, text)
    expect(running in by_number and by_number[running].running
           and by_number[running].state == "running"
           and suspended in by_number and by_number[suspended].state == "suspended"
           # the Where column, the last: "VlaknoA (handshake.cpp:13)", or with no line
           # information "VlaknoA(void*), 0x..."
           and re.search(r"\b%s(?: \(\S+:\d+\)|(?:\([^()]*\))?, 0x[0-9a-f]+)$" % routine,
                         by_number[suspended].rest.rstrip()),
           "info fibers: not fiber %d running, %d suspended in %s" % (running, suspended, routine),
           text)


def check_fiber_backtrace(text, routine, outermost):
    """A suspended fiber's backtrace: starts in the switch, routine in it, ends at outermost;
    nothing unnamed, nothing cut short."""
    frames = frames_of(text)
    expect(len(frames) >= 3, "no backtrace of the suspended fiber", text)
    expect(frames[0].name == "fiber_switch", "the fiber's backtrace does not start in the switch",
           text)
    expect(routine in [frame.name for frame in frames],
           "the fiber's backtrace does not show %s" % routine, text)
    # The handshake's switches are real calls: its routine is right above the switch, or above
    # SwitchToFiber when SwitchToFiber's own call of the switch is no tail call.
    if switch_tail_call():
        expected = [routine]
    else:
        expected = ["SwitchToFiber", routine]
    expect([frame.name for frame in frames[1:1 + len(expected)]] == expected,
           "the frames above the switch are not those of the calls in the handshake and the "
           "layer (%s)" % " / ".join(expected), text)
    expect(frames[-1].name == outermost, "the fiber's backtrace does not end at %s" % outermost,
           text)
    expect(not UNNAMED_OR_CUT_SHORT.search(text),
           "the fiber's backtrace has unnamed frames or stopped short", text)
    return frames


def check_own_backtrace(text):
    """The thread's own backtrace, with no fiber selected: none of the other fiber's frames."""
    names = [frame.name for frame in frames_of(text)]
    expect("main" in names, "the plain backtrace does not reach main", text)
    expect(not UNNAMED_OR_CUT_SHORT.search(text) and "fiber_switch" not in names
           and "fiber_entry" not in names,
           "the plain backtrace shows another fiber or stops short", text)


def selected():
    """The selected frame, as (level, pc)."""
    frame = gdb.selected_frame()
    return frame.level(), frame.pc()


def at_the_prompt():
    """The program waits in read for its one line: the thread's own fiber runs, fiber A waits in
    VlaknoA."""
    start("read", "gdb_fibers.live")
    info = command("info fibers")
    check_fibers(info, 1, 2, "VlaknoA")
    fiber_bt = command("fiber bt 2")
    frames = check_fiber_backtrace(fiber_bt, "VlaknoA", "fiber_entry")
    check_own_backtrace(command("bt"))
    # fiber 2 selects the switch frame; up goes to its caller, as fiber bt 2 showed it.
    select = command("fiber 2") + command("up")
    expect(selected() == (frames[1].level, frames[1].pc),
           "up from fiber 2's switch frame is not its caller (%s)" % frames[1], select)
    if CORE_FILE:
        core = os.path.join(WORK_DIR, "gdb_fibers.core")
        if os.path.exists(core):
            os.remove(core)
        command("gcore " + core)
    stop()
    if not CORE_FILE:
        return
    expect(os.path.exists(core), "gcore made no core file")
    command("core-file " + core)
    core_info = command("info fibers")
    core_fiber_bt = command("fiber bt 2")
    check_fibers(core_info, 1, 2, "VlaknoA")
    expect(frames_of(core_fiber_bt) == frames and core_info == info,
           "the core file shows other fibers or frames than the live process",
           "live:\n%s%s\ncore:\n%s%s" % (info, fiber_bt, core_info, core_fiber_bt))
    command("core-file")
    os.remove(core)


def inside_vlakno_a():
    """Stopped inside VlaknoA, on fiber A: the thread's own fiber is suspended in VlaknoB, called
    from main. Continuing to the prompt drops the selection."""
    start("VlaknoA", "gdb_fibers.vlakno_a")
    # The plain backtrace on the fiber ends at the fiber's entry, the outermost frame of its
    # stack.
    bt = command("bt")
    frames = frames_of(bt)
    expect(len(frames) >= 2, "no backtrace inside VlaknoA", bt)
    expect(frames[0].name == "VlaknoA", "the backtrace does not start in VlaknoA", bt)
    expect(frames[-1].name == "fiber_entry", "the backtrace does not end at the fiber's entry",
           bt)
    expect(not UNNAMED_OR_CUT_SHORT.search(bt),
           "the backtrace has unnamed frames or stopped short", bt)

    check_fibers(command("info fibers"), 2, 1, "VlaknoB")
    fiber_bt = command("fiber bt 1")
    frames = check_fiber_backtrace(fiber_bt, "VlaknoB", "main")
    expect(frames[-2].name == "VlaknoB", "VlaknoB is not called from main on the thread's fiber",
           fiber_bt)
    chosen = command("fiber 1")
    chosen_bt = command("bt")
    expect(frames_of(chosen_bt) == frames, "bt after fiber 1 is not fiber 1's backtrace",
           chosen + chosen_bt)
    command("break read")
    command("continue")
    check_own_backtrace(command("bt"))
    stop()


def check():
    # The script is loaded as the README has a user load it: gdb -x, from beside the program.
    load_fiber_commands()
    at_the_prompt()
    inside_vlakno_a()
    print("the fiber commands show both fibers live%s; bt ends at each fiber's entry"
          % (" and in a core file" if CORE_FILE else ""))


run(check)
