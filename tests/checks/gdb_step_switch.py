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
import os
import re
import sys

import gdb

# gdb_check.py, from beside this script; no compiled copy of it left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gdb_check import WORK_DIR, command, expect, processor, run, start, stop  # noqa: E402

MAX_STEPS = 400  # far more than either routine has instructions: a runaway is a failure
MIN_STEPS = 10  # fewer than any switch has: the steps went somewhere else


def frame_name():
    return gdb.selected_frame().name() or "??"


def in_switch(name):
    # A label inside the routine, such as where a suspended fiber resumes, may name its second
    # half: fiber_switch_...
    return name.startswith("fiber_switch")


def stack_pointer():
    return int(gdb.selected_frame().read_register(processor().stack_pointer)) & (2**64 - 1)


def step_switch(switch, transcript):
    """Steps one switch, from fiber_switch's first instruction; returns the backtraces with an
    unnamed frame or one that stopped short."""
    stepped = 0
    exchanged = False
    bad = []
    for step in range(MAX_STEPS):
        name = frame_name()
        instruction = command("x/i $pc").strip()
        bt = command("bt")
        text = "=== switch %d, instruction %d: %s\n%s" % (switch, step, instruction, bt)
        transcript.write(text)
        if re.search(r"\?\?|Backtrace stopped", bt):
            bad.append(text)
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
    return bad, step + 1


def check():
    log = os.path.join(WORK_DIR, "gdb_step_switch.log")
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
