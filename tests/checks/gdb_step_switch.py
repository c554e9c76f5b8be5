# gdb check: steps both switches of a run one instruction at a time and takes a backtrace at
# every instruction; fails on any frame gdb cannot name ("??") or any complaint that unwinding
# stopped short. It cannot pass by stepping nothing: each switch must have been stepped from
# fiber_switch's first instruction, across the stack-pointer exchange, out into the fiber it
# resumed: fiber A's entry the first time, the main fiber the second.
#
# For each of the two switches it stops at fiber_switch's first instruction, then steps with
# stepi, printing the instruction and `bt` before each step, until the processor is out of the
# switch and out of fiber_entry (the first switch enters the new fiber there). The transcript
# goes to WORK_DIR/gdb_step_switch.log. The environment as in gdb_check.py.
#
# At every instruction it also asks the fiber commands (fibers/posix/vlakna-gdb.py, from the
# source tree) which fiber runs and for the other one's frames, and fails on any instruction where
# they show a stale fiber. The fiber whose stack is current is the one the switch leaves until
# the stack pointer has been exchanged, and the one it enters from then on: that one must be
# shown running, with the thread's frames; the other with its saved frames, from the switch down
# to its outermost frame, or as not started (fiber A before the first switch has reached it);
# and no frame of either in the other's backtrace.
import os
import re
import sys

import gdb

# gdb_check.py, from beside this script; no compiled copy of it left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gdb_check import WORK_DIR, command, expect, frame_names, load_fiber_commands, processor, \
    run, start, stop  # noqa: E402

MAX_STEPS = 400  # far more than either routine has instructions: a runaway is a failure
MIN_STEPS = 10  # fewer than any switch has: the steps went somewhere else


def frame_name():
    return gdb.selected_frame().name() or "??"


def in_switch(name):
    # A label inside the routine, such as where a suspended fiber resumes, may name its second
    # half: fiber_switch_...
    return name.startswith("fiber_switch")


def stack_pointer():
    return int(gdb.selected_frame().read_register(processor()["stack_pointer"])) & (2**64 - 1)


# Each fiber's frames, as function names: the switch (suspended) or anything of it (running),
# SwitchToFiber and the entry routine where the build keeps them, the routine, the outermost.
SUSPENDED = {1: r"^fiber_switch (SwitchToFiber )?VlaknoB main$",
             2: r"^fiber_switch (SwitchToFiber )?VlaknoA (EnterFiber )?fiber_entry$"}
RUNNING = {1: r"^(fiber_switch )?(SwitchToFiber )?VlaknoB main$",
           2: r"^(fiber_switch )?(SwitchToFiber )?(VlaknoA )?(EnterFiber )?fiber_entry$"}


def fibers_wrong(current, other_started):
    """Why the fiber commands show the fibers wrong now, or None."""
    other = 3 - current
    rows = {}
    for line in command("info fibers").splitlines():
        match = re.match(r"([* ]) +(\d+) +(?:\d+ +)?0x[0-9a-f]+ +(running|suspended|not started)",
                         line)
        if match:
            rows[int(match.group(2))] = (match.group(1), match.group(3))
    expected = {current: ("*", "running"),
                other: (" ", "suspended" if other_started else "not started")}
    if rows != expected:
        return "info fibers shows %s, not %s" % (rows, expected)
    own = frame_names(command("bt"))
    if not re.match(RUNNING[current], own):
        return "the thread's frames are '%s', not fiber %d's alone" % (own, current)
    if other_started:
        saved = frame_names(command("fiber bt %d" % other))
        if not re.match(SUSPENDED[other], saved):
            return "fiber %d's frames are '%s'" % (other, saved)
    return None


def step_switch(switch, transcript):
    """Steps one switch, from fiber_switch's first instruction; returns the backtraces with an
    unnamed frame or one that stopped short, and the instructions where the fiber commands show
    a stale fiber."""
    stepped = 0
    exchanged = False
    bad = []
    stale = []
    for step in range(MAX_STEPS):
        name = frame_name()
        instruction = command("x/i $pc").strip()
        bt = command("bt")
        text = "=== switch %d, instruction %d: %s\n%s" % (switch, step, instruction, bt)
        transcript.write(text)
        if re.search(r"\?\?|Backtrace stopped", bt):
            bad.append(text)
        # Switch 1 leaves fiber 1 for fiber 2, which has not run before; switch 2 goes back.
        current = (1 if switch == 1 else 2) if not exchanged else (2 if switch == 1 else 1)
        wrong = fibers_wrong(current, switch == 2 or exchanged)
        if wrong:
            stale.append("switch %d, instruction %d: %s\n" % (switch, step, wrong))
            transcript.write("STALE " + stale[-1])
        if step > 0 and not in_switch(name) and name != "fiber_entry":
            break
        if in_switch(name):
            stepped += 1
        before = stack_pointer()
        command("stepi")
        # Each fiber's stack is a mapping of its own, 16 MiB or more away from the other's; no
        # instruction of the switch but the exchange moves the stack pointer by more than a page.
        if in_switch(name) and abs(stack_pointer() - before) > 4096:
            exchanged = True
    resumed = frame_name()
    summary = ("switch %d: %d instructions in fiber_switch, stack pointer exchanged: %s, "
               "resumed in %s" % (switch, stepped, "yes" if exchanged else "no", resumed))
    transcript.write(summary + "\n")
    print(summary)
    expect(stepped >= MIN_STEPS and exchanged, "switch %d was not stepped across the exchange"
           % switch, summary)
    if switch == 1:
        expect("EnterFiber" in resumed,
               "the first switch resumed in %s, not in the new fiber's entry" % resumed)
    else:
        expect(re.match(r"(SwitchToFiber|VlaknoB|main)", resumed),
               "the second switch resumed in %s, not on the main fiber" % resumed)
    expect(not stale, "switch %d: the fiber commands show a stale fiber at %d of %d "
           "instructions" % (switch, len(stale), step + 1), "".join(stale))
    print("switch %d: both fibers shown right at all %d instructions" % (switch, step + 1))
    return bad, step + 1


def check():
    log = os.path.join(WORK_DIR, "gdb_step_switch.log")
    load_fiber_commands()
    with open(log, "w") as transcript:
        # From the first step on; before it, gdb attached to an emulator may show where the
        # program waited for it, in the dynamic loader.
        start("fiber_switch", "gdb_step_switch")
        command("break fiber_switch")
        bad, count = step_switch(1, transcript)
        command("continue")
        more_bad, more = step_switch(2, transcript)
        stop()
    bad += more_bad
    count += more
    expect(not bad, "%d of %d instructions have a backtrace with an unnamed frame or one that "
           "stopped short (transcript in %s)" % (len(bad), count, log), "".join(bad))
    print("%d backtraces, none with an unnamed frame or one that stopped short" % count)


run(check)
