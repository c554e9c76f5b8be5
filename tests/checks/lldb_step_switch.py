# lldb check: the lldb half of gdb_step_switch.py. Steps both switches of a run one instruction
# at a time with the fiber plug-in (fibers/posix/vlakna_lldb.py) set, and at every instruction
# checks the threads lldb shows against the stack pointer: the real thread must show the frames of
# the fiber whose stack is current (the one the switch leaves until the stack pointer has been
# exchanged, the one it enters from then on) and no other's; the other fiber must be a thread of
# its own, "fiber N (suspended, tid T)", T the real thread's id, with its saved frames from the
# switch to its outermost frame, or be no thread at all while it has not started; the plug-in's
# command fibers must show the same. Fails on any instruction where lldb shows a stale fiber. As
# in gdb_step_switch.py, it cannot pass by stepping nothing: each switch must have been stepped
# across the stack-pointer exchange. The transcript goes to WORK_DIR/lldb_step_switch.log; the
# environment as in lldb_check.py.
import os
import re
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lldb_check import PROGRAM, WORK_DIR, command, debugger, expect, name_of, names_of, run, \
    set_plugin, threads  # noqa: E402

MAX_STEPS = 400  # far more than either routine has instructions: a runaway is a failure
MIN_STEPS = 10  # fewer than any switch has: the steps went somewhere else

# Each fiber's frames, as function names (see gdb_step_switch.py); below main, the C library's.
SUSPENDED = {1: r"^fiber_switch (SwitchToFiber )?VlaknoB main( \S+)*$",
             2: r"^fiber_switch (SwitchToFiber )?VlaknoA (EnterFiber )?fiber_entry$"}
RUNNING = {1: r"^(fiber_switch )?(SwitchToFiber )?VlaknoB main( \S+)*$",
           2: r"^(fiber_switch )?(SwitchToFiber )?(VlaknoA )?(EnterFiber )?fiber_entry$"}


def the_real_thread(process):
    real, _ = threads(process)
    expect(len(real) == 1, "not one real thread but %d" % len(real))
    return real[0]


def fibers_wrong(process, current, other_started):
    """Why lldb shows the fibers wrong now, or None."""
    other = 3 - current
    real, fibers = threads(process)
    expected = ["fiber %d (suspended, tid %d)" % (other, real[0].GetThreadID())] \
        if other_started else []
    if sorted(fibers) != expected:
        return "the fiber threads are %s, not %s" % (sorted(fibers), expected)
    own = names_of(real[0])
    if not re.match(RUNNING[current], own):
        return "the real thread's frames are '%s', not fiber %d's alone" % (own, current)
    for thread in fibers.values():
        saved = names_of(thread)
        if not re.match(SUSPENDED[other], saved):
            return "fiber %d's frames are '%s'" % (other, saved)
    # The plug-in's command fibers, * on the fiber the real thread shows.
    rows = {int(m.group(2)): (m.group(1), m.group(3)) for m in re.finditer(
        r"^([* ]) +(\d+) +\S+ +0x[0-9a-f]+ +(running|suspended|not started)", command("fibers"),
        re.M)}
    listed = {current: ("*", "running"),
              other: (" ", "suspended" if other_started else "not started")}
    if rows != listed:
        return "the command fibers shows %s, not %s" % (rows, listed)
    return None


def step_switch(process, switch, transcript):
    stepped = 0
    exchanged = False
    stale = []
    for step in range(MAX_STEPS):
        real = the_real_thread(process)
        frame = real.GetFrameAtIndex(0)
        name = name_of(frame)
        transcript.write("=== switch %d, instruction %d: 0x%x %s\n"
                         % (switch, step, frame.GetPC(), name))
        transcript.write("  thread: %s\n" % names_of(real))
        for fiber_name, thread in sorted(threads(process)[1].items()):
            transcript.write("  %s: %s\n" % (fiber_name, names_of(thread)))
        current = (1 if switch == 1 else 2) if not exchanged else (2 if switch == 1 else 1)
        wrong = fibers_wrong(process, current, switch == 2 or exchanged)
        if wrong:
            stale.append("switch %d, instruction %d: %s\n" % (switch, step, wrong))
            transcript.write("STALE " + stale[-1])
        if step > 0 and not name.startswith("fiber_switch") and name != "fiber_entry":
            break
        if name.startswith("fiber_switch"):
            stepped += 1
        before = frame.GetSP()
        real.StepInstruction(False)
        # As in gdb_step_switch.py: only the exchange moves the stack pointer this far.
        after = the_real_thread(process).GetFrameAtIndex(0).GetSP()
        if name.startswith("fiber_switch") and abs(after - before) > 4096:
            exchanged = True
    resumed = name_of(the_real_thread(process).GetFrameAtIndex(0))
    summary = ("switch %d: %d instructions in fiber_switch, stack pointer exchanged: %s, "
               "resumed in %s" % (switch, stepped, "yes" if exchanged else "no", resumed))
    transcript.write(summary + "\n")
    print(summary)
    expect(stepped >= MIN_STEPS and exchanged, "switch %d was not stepped across the exchange"
           % switch, summary)
    expect(not stale, "switch %d: lldb shows a stale fiber at %d of %d instructions"
           % (switch, len(stale), step + 1), "".join(stale))
    print("switch %d: both fibers shown right at all %d instructions" % (switch, step + 1))


def check():
    command("target create " + PROGRAM)
    set_plugin()
    # At the routine's own first instruction, not after what lldb takes for its prologue.
    command("breakpoint set --name fiber_switch --skip-prologue false")
    command("process launch -i /dev/null -o /dev/null")
    process = debugger().GetSelectedTarget().GetProcess()
    with open(os.path.join(WORK_DIR, "lldb_step_switch.log"), "w") as transcript:
        step_switch(process, 1, transcript)
        process.Continue()
        step_switch(process, 2, transcript)


def __lldb_init_module(lldb_debugger, _dict):
    run(lldb_debugger, check)
