# gdb script: steps both switches of a run one instruction at a time and takes a backtrace at
# every instruction. Run by gdb_step_switch.cmake, which judges the transcript.
#
# For each of the two switches it stops at fiber_switch's first instruction, then steps with
# stepi, printing the instruction and `bt` before each step, until the processor is out of the
# switch and out of fiber_entry (the first switch enters the new fiber there). After each switch
# it prints one summary line:
#
#   SWITCH <n>: <steps> steps in fiber_switch, stack pointer exchanged: <yes|no>, resumed in <f>
#
# At every instruction it also asks the fiber commands (vlakna-fibers.py, from beside the
# program) which fiber runs and for the other one's frames, and prints "FIBERS ... right" or
# "STALE ...: why".
# The fiber whose stack is current is the one the switch leaves until the stack pointer has been
# exchanged, and the one it enters from then on: that one must be shown running, with the
# thread's frames; the other with its saved frames, from the switch down to its outermost frame,
# or as not started (fiber A before the first switch has reached it); and no frame of either in
# the other's backtrace.
#
# With VLAKNA_GDB_REMOTE=host:port in the environment it attaches to a gdb stub (qemu-aarch64 -g)
# that has started the program, instead of running the program itself.
import os
import re
import time

import gdb

MAX_STEPS = 400  # far more than either routine has instructions: a runaway is a failure


def frame_name():
    return gdb.selected_frame().name() or "??"


def in_switch(name):
    # A label inside the routine, such as where a suspended fiber resumes, may name its second
    # half: fiber_switch_...
    return name.startswith("fiber_switch")


def stack_pointer():
    return int(gdb.parse_and_eval("(unsigned long long)$sp"))


# Each fiber's frames, as function names: the switch (suspended) or anything of it (running),
# SwitchToFiber and the entry routine where the build keeps them, the routine, the outermost.
SUSPENDED = {1: r"^fiber_switch (SwitchToFiber )?VlaknoB main$",
             2: r"^fiber_switch (SwitchToFiber )?VlaknoA (EnterFiber )?fiber_entry$"}
RUNNING = {1: r"^(fiber_switch )?(SwitchToFiber )?VlaknoB main$",
           2: r"^(fiber_switch )?(SwitchToFiber )?(VlaknoA )?(EnterFiber )?fiber_entry$"}


def frame_names(backtrace):
    names = []
    for line in backtrace.splitlines():
        match = re.match(r"#\d+ +(?:0x[0-9a-f]+ in )?(.*)", line)
        if match:
            name = match.group(1).replace("(anonymous namespace)::", "")
            names.append(re.split(r"[ (]", name)[0])
    return " ".join(names)


def fibers_wrong(current, other_started):
    """Why the fiber commands show the fibers wrong now, or None."""
    other = 3 - current
    rows = {}
    for line in gdb.execute("info fibers", to_string=True).splitlines():
        match = re.match(r"([* ]) +(\d+) +0x[0-9a-f]+ +(running|suspended|not started)", line)
        if match:
            rows[int(match.group(2))] = (match.group(1), match.group(3))
    expected = {current: ("*", "running"),
                other: (" ", "suspended" if other_started else "not started")}
    if rows != expected:
        return "info fibers shows %s, not %s" % (rows, expected)
    own = frame_names(gdb.execute("bt", to_string=True))
    if not re.match(RUNNING[current], own):
        return "the thread's frames are '%s', not fiber %d's alone" % (own, current)
    if other_started:
        saved = frame_names(gdb.execute("fiber bt %d" % other, to_string=True))
        if not re.match(SUSPENDED[other], saved):
            return "fiber %d's frames are '%s'" % (other, saved)
    return None


gdb.execute("set pagination off")
gdb.execute("set confirm off")
gdb.execute("set width 0")
gdb.execute("source " + os.path.join(os.path.dirname(gdb.current_progspace().filename),
                                     "vlakna-fibers.py"))
gdb.execute("break fiber_switch")
remote = os.environ.get("VLAKNA_GDB_REMOTE")
if remote:
    # The emulator may not be listening yet.
    for attempt in range(50):
        try:
            gdb.execute("target remote " + remote)
            break
        except gdb.error:
            time.sleep(0.2)
    gdb.execute("continue")
else:
    gdb.execute("run </dev/null >/dev/null")

for switch in (1, 2):
    stepped = 0
    exchanged = False
    right = 0
    for step in range(MAX_STEPS):
        name = frame_name()
        instruction = gdb.execute("x/i $pc", to_string=True).strip()
        print("=== switch %d, instruction %d: %s" % (switch, step, instruction))
        print(gdb.execute("bt", to_string=True), end="")
        # Switch 1 leaves fiber 1 for fiber 2, which has not run before; switch 2 goes back.
        current = (1 if switch == 1 else 2) if not exchanged else (2 if switch == 1 else 1)
        wrong = fibers_wrong(current, switch == 2 or exchanged)
        if wrong:
            print("STALE switch %d, instruction %d: %s" % (switch, step, wrong))
        else:
            right += 1
            print("FIBERS switch %d, instruction %d: right" % (switch, step))
        if step > 0 and not in_switch(name) and name != "fiber_entry":
            break
        if in_switch(name):
            stepped += 1
        before = stack_pointer()
        gdb.execute("stepi", to_string=True)
        # Each fiber's stack is a mapping of its own, 16 MiB or more away from the other's; no
        # instruction of the switch but the exchange moves the stack pointer by more than a page.
        if in_switch(name) and abs(stack_pointer() - before) > 4096:
            exchanged = True
    print("SWITCH %d: %d steps in fiber_switch, stack pointer exchanged: %s, resumed in %s"
          % (switch, stepped, "yes" if exchanged else "no", frame_name()))
    print("FIBERS %d: right at %d of %d instructions" % (switch, right, step + 1))
    if switch == 1:
        gdb.execute("continue")

gdb.execute("kill")
