# lldb script: the lldb half of gdb_step_switch.py. Steps both switches of a run one instruction
# at a time with the fiber plug-in (vlakna_fibers_lldb.py) set, and at every instruction checks
# the threads lldb shows against the stack pointer: the real thread must show the frames of the
# fiber whose stack is current (the one the switch leaves until the stack pointer has been
# exchanged, the one it enters from then on) and no other's; the other fiber must be a thread of
# its own, "fiber N (suspended)", with its saved frames from the switch to its outermost frame,
# or be no thread at all while it has not started. Prints per instruction "FIBERS ... right" or
# "STALE ...: why", and per switch
#
#   SWITCH <n>: <steps> steps in fiber_switch, stack pointer exchanged: <yes|no>, resumed in <f>
#   FIBERS <n>: right at <k> of <m> instructions
#
# for lldb_step_switch.cmake to judge. Run as
#   lldb -b -o "settings set target.process.python-os-plugin-path <plug-in>"
#        -o "command script import lldb_step_switch.py" <vlakna>
import re

import lldb

MAX_STEPS = 400  # far more than either routine has instructions: a runaway is a failure

# Each fiber's frames, as function names (see gdb_step_switch.py); below main, the C library's.
SUSPENDED = {1: r"^fiber_switch (SwitchToFiber )?VlaknoB main( \S+)*$",
             2: r"^fiber_switch (SwitchToFiber )?VlaknoA (EnterFiber )?fiber_entry$"}
RUNNING = {1: r"^(fiber_switch )?(SwitchToFiber )?VlaknoB main( \S+)*$",
           2: r"^(fiber_switch )?(SwitchToFiber )?(VlaknoA )?(EnterFiber )?fiber_entry$"}


def name_of(frame):
    name = frame.GetFunctionName() or frame.GetSymbol().GetName() or "??"
    return re.split(r"[ (]", name.replace("(anonymous namespace)::", ""))[0] or "??"


def names_of(thread):
    return " ".join(name_of(thread.GetFrameAtIndex(i)) for i in range(thread.GetNumFrames()))


def threads(process):
    """The real thread, and the fiber threads by name."""
    real, fibers = None, {}
    for thread in process:
        name = thread.GetName() or ""
        if re.match(r"fiber \d+ \(suspended\)$", name):
            fibers[name] = thread
        elif thread.GetThreadID() == process.GetProcessID():
            real = thread
    return real, fibers


def fibers_wrong(process, current, other_started):
    other = 3 - current
    real, fibers = threads(process)
    expected = ["fiber %d (suspended)" % other] if other_started else []
    if sorted(fibers) != expected:
        return "the fiber threads are %s, not %s" % (sorted(fibers), expected)
    own = names_of(real)
    if not re.match(RUNNING[current], own):
        return "the real thread's frames are '%s', not fiber %d's alone" % (own, current)
    for thread in fibers.values():
        saved = names_of(thread)
        if not re.match(SUSPENDED[other], saved):
            return "fiber %d's frames are '%s'" % (other, saved)
    return None


def __lldb_init_module(debugger, _dict):
    debugger.SetAsync(False)
    interpreter = debugger.GetCommandInterpreter()

    def run(command):
        result = lldb.SBCommandReturnObject()
        interpreter.HandleCommand(command, result)
        return result.GetOutput() + result.GetError()

    # At the routine's own first instruction, not after what lldb takes for its prologue.
    print(run("breakpoint set --name fiber_switch --skip-prologue false"), end="")
    print(run("process launch -i /dev/null -o /dev/null"), end="")
    target = debugger.GetSelectedTarget()
    process = target.GetProcess()
    for switch in (1, 2):
        stepped = 0
        exchanged = False
        right = 0
        step = 0
        real = None
        for step in range(MAX_STEPS):
            real, _ = threads(process)
            frame = real.GetFrameAtIndex(0)
            name = name_of(frame)
            print("=== switch %d, instruction %d: 0x%x %s" % (switch, step, frame.GetPC(), name))
            current = (1 if switch == 1 else 2) if not exchanged else (2 if switch == 1 else 1)
            wrong = fibers_wrong(process, current, switch == 2 or exchanged)
            print("  thread: " + names_of(real))
            for fiber_name, thread in sorted(threads(process)[1].items()):
                print("  %s: %s" % (fiber_name, names_of(thread)))
            if wrong:
                print("STALE switch %d, instruction %d: %s" % (switch, step, wrong))
            else:
                right += 1
                print("FIBERS switch %d, instruction %d: right" % (switch, step))
            if step > 0 and not name.startswith("fiber_switch") and name != "fiber_entry":
                break
            if name.startswith("fiber_switch"):
                stepped += 1
            before = frame.GetSP()
            real.StepInstruction(False)
            real, _ = threads(process)
            # As in gdb_step_switch.py: only the exchange moves the stack pointer this far.
            after = real.GetFrameAtIndex(0).GetSP()
            if name.startswith("fiber_switch") and abs(after - before) > 4096:
                exchanged = True
        print("SWITCH %d: %d steps in fiber_switch, stack pointer exchanged: %s, resumed in %s"
              % (switch, stepped, "yes" if exchanged else "no",
                 name_of(real.GetFrameAtIndex(0))))
        print("FIBERS %d: right at %d of %d instructions" % (switch, right, step + 1))
        if switch == 1:
            process.Continue()
    process.Kill()
