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
# With VLAKNA_GDB_REMOTE=host:port in the environment it attaches to a gdb stub (qemu-aarch64 -g)
# that has started the program, instead of running the program itself.
import os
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


gdb.execute("set pagination off")
gdb.execute("set confirm off")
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
    for step in range(MAX_STEPS):
        name = frame_name()
        instruction = gdb.execute("x/i $pc", to_string=True).strip()
        print("=== switch %d, instruction %d: %s" % (switch, step, instruction))
        print(gdb.execute("bt", to_string=True), end="")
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
    if switch == 1:
        gdb.execute("continue")

gdb.execute("kill")
