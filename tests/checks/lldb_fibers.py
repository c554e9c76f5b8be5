# lldb check: the plug-in for fibers (fibers/posix/vlakna_lldb.py), set as a user sets it, on the
# program stopped at its prompt, on a core file of it made there by gdb's gcore (gdb_core.py), and
# stopped inside VlaknoA on fiber A:
# - exactly one thread is a suspended fiber, "fiber 2 (suspended, tid T)" at the prompt and on
#   the core, "fiber 1 (suspended, tid T)" inside VlaknoA, T being the one real thread's id;
# - its frames are exactly the switch, the handshake's routine and the fiber's outermost frame,
#   with SwitchToFiber and the entry routine where the build keeps them; the real thread's frames
#   are the running fiber's alone (no fiber shown twice); lldb names every frame;
# - thread select, up and frame variable work on the fiber's thread;
# - the core file gives the same frames as the live process.
#
# VLAKNA_CORE_FILE=ON in the environment checks the core file too; the rest as in lldb_check.py.
import os
import re
import subprocess
import sys

import lldb

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lldb_check import PROGRAM, WORK_DIR, command, debugger, end, expect, names_of, run, \
    set_plugin, threads  # noqa: E402

CORE_FILE = os.environ.get("VLAKNA_CORE_FILE", "OFF") == "ON"

# The suspended fiber A: the switch, SwitchToFiber unless it ends in a tail call of the switch,
# VlaknoA (the handshake's switches are real calls), the entry routine unless it ends in a tail
# call of VlaknoA, and fiber_entry, the end of the fiber's stack.
FIBER_A = r"^fiber_switch (SwitchToFiber )?VlaknoA (EnterFiber )?fiber_entry$"
# The thread's own fiber: VlaknoB, called from main, and whatever the C library has below main.
FIBER_MAIN = r"^fiber_switch (SwitchToFiber )?VlaknoB main( \S+)*$"


def check_threads(process, fiber, pattern, running_pattern):
    """thread list and bt all: fiber alone as a suspended fiber, with frames matching pattern,
    and one real thread with frames matching running_pattern. Returns the fiber's thread."""
    listed = command("thread list")
    bt = command("bt all")
    real, fibers = threads(process)
    expect(len(real) == 1, "not one real thread", listed)
    name = "fiber %d (suspended, tid %d)" % (fiber, real[0].GetThreadID())
    expect(re.findall(r"name = '(fiber \d+ \(suspended[^']*\))'", listed) == [name],
           "thread list does not show fiber %d alone as a suspended fiber" % fiber, listed)
    expect(len(real) == 1 and list(fibers) == [name],
           "not one real thread and %s" % name, listed)
    names = names_of(fibers[name])
    expect(re.match(pattern, names),
           "fiber %d's frames are '%s', not '%s'" % (fiber, names, pattern), bt)
    own = names_of(real[0])
    expect(re.search(running_pattern, own),
           "the real thread's frames are '%s', not the running fiber's alone" % own, bt)
    expect("??" not in (names + " " + own).split(), "a frame lldb cannot name", bt)
    return fibers[name]


def frames_of(thread):
    # Addresses may differ where the system does not let the debuggers turn off address-space
    # randomisation; everything else must be the same.
    return [re.sub(r"0x[0-9a-f]+", "0x?", str(thread.GetFrameAtIndex(i)))
            for i in range(thread.GetNumFrames())]


def launch(breakpoint, name):
    command("target create " + PROGRAM)
    target = debugger().GetSelectedTarget()
    set_plugin()
    command("breakpoint set -n " + breakpoint)
    command("process launch -i /dev/null -o " + os.path.join(WORK_DIR, name + ".out"))
    process = target.GetProcess()
    expect(process.GetState() == lldb.eStateStopped,
           "the program did not stop at " + breakpoint)
    return target, process


def at_the_prompt():
    """The program waits in read for its one line: fiber A is suspended in VlaknoA."""
    target, process = launch("read", "lldb_fibers.live")
    fiber = check_threads(process, 2, FIBER_A, r" main( |$)")
    own = names_of(threads(process)[0][0])
    expect(not re.search(r"fiber_switch|VlaknoA|fiber_entry", own),
           "the real thread shows the suspended fiber's frames too: '%s'" % own)
    live = frames_of(fiber)
    # thread select and up reach the caller of the fiber's switch; frame variable shows its
    # arguments where the build has debug information (VlaknoA's DruheVlakno, or the fiber
    # SwitchToFiber switched to).
    select = command("thread select %d" % fiber.GetIndexID()) + command("up")
    variables = command("frame variable")
    selected = process.GetSelectedThread()
    expect(selected.GetName() == fiber.GetName()
           and selected.GetSelectedFrame().GetFrameID() == 1
           and selected.GetSelectedFrame().GetPC() == fiber.GetFrameAtIndex(1).GetPC(),
           "thread select and up do not reach the caller of fiber 2's switch", select)
    # Each argument with its value, where the compiler says where the value is at that place: an
    # optimised SwitchToFiber on 32-bit x86 (no tail call there) gives its handle a place only up
    # to the switch, and lldb then says "variable not available", as it must.
    arguments = fiber.GetFrameAtIndex(1).GetVariables(True, False, False, True)
    for argument in (arguments.GetValueAtIndex(i) for i in range(arguments.GetSize())):
        shown = r"\) %s = 0x" if argument.GetValue() is not None else r"\) %s = "
        expect(re.search(shown % re.escape(argument.GetName()), variables),
               "frame variable in the caller of fiber 2's switch does not show "
               + argument.GetName(), variables)
    # VlaknoA's frame, above the switch (or above SwitchToFiber where it is no tail call), keeps
    # its DruheVlakno, the main fiber's handle, in every build with debug information: frame
    # variable shows it there.
    above = next(frame for frame in fiber
                 if re.match(r"VlaknoA\b", frame.GetFunctionName() or ""))
    known = above.GetVariables(True, False, False, True)
    if any(known.GetValueAtIndex(i).GetName() == "DruheVlakno" for i in range(known.GetSize())):
        command("frame select %d" % above.GetFrameID())
        expect(re.search(r"\) DruheVlakno = 0x", command("frame variable DruheVlakno")),
               "frame variable in VlaknoA on fiber 2 does not show DruheVlakno",
               command("frame variable"))
    end(target)
    return live


def gdb_environment(core):
    """lldb's Python settings are not gdb's, whose Python may be another installation."""
    environment = dict(os.environ, VLAKNA_CORE=core)
    for name in ("PYTHONHOME", "PYTHONPATH"):
        environment.pop(name, None)
    return environment


def in_a_core_file(live):
    """The same on a core file made by gdb at the same place. The plug-in is set after the core
    is loaded, as the README has it."""
    core = os.path.join(WORK_DIR, "lldb_fibers.core")
    gdb = subprocess.run(
        [os.environ["VLAKNA_GDB"], "-batch", "-nx", "-x",
         os.path.join(os.path.dirname(os.path.abspath(__file__)), "gdb_core.py"), "-ex", "quit 1"],
        env=gdb_environment(core), stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120)
    expect(gdb.returncode == 0 and os.path.exists(core), "gdb made no core file", gdb.stdout)
    command("settings clear target.process.python-os-plugin-path")
    command("target create --core %s %s" % (core, PROGRAM))
    set_plugin()
    target = debugger().GetSelectedTarget()
    fiber = check_threads(target.GetProcess(), 2, FIBER_A, r" main( |$)")
    frames = frames_of(fiber)
    expect(frames == live, "the core file shows other frames of fiber 2 than the live process",
           "live:\n%s\ncore:\n%s" % ("\n".join(live), "\n".join(frames)))
    end(target)
    os.remove(core)


def inside_vlakno_a():
    """On fiber A: the thread's own fiber is suspended in VlaknoB, called from main."""
    target, process = launch("VlaknoA", "lldb_fibers.vlakno_a")
    check_threads(process, 1, FIBER_MAIN, r"^VlaknoA (EnterFiber )?fiber_entry$")
    end(target)


def check():
    live = at_the_prompt()
    if CORE_FILE:
        in_a_core_file(live)
    inside_vlakno_a()
    print("fiber 2 at the prompt%s, fiber 1 inside VlaknoA: as expected"
          % (" and on the core file" if CORE_FILE else ""))


def __lldb_init_module(lldb_debugger, _dict):
    run(lldb_debugger, check)
