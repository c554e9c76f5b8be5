# lldb check: the plug-in for fibers (fibers/posix/vlakna_lldb.py) on fibers of two threads, one
# deleted and one made on one thread and running on the other (fibers_on_threads.cpp, the
# program in VLAKNA_PROGRAM), stopped in Stopped, live and, with VLAKNA_CORE_FILE=ON, on a core
# file made there by gdb's gcore (gdb_core.py):
# - the two real threads show the fibers running on them: the first its own fiber, in Stopped;
#   the second fiber 4, Migrant, made on the first thread;
# - each suspended fiber is one thread, named with the thread that made it or last ran it:
#   fiber 2 (Parked) of the first thread, fiber 5 (the second thread's own, in SecondThread) of
#   the second; the deleted fiber 3 is none, nor is a running fiber;
# - the plug-in's command fibers lists each live fiber once, with its state, its thread and start
#   routine, * on the first thread's running fiber, where lldb stopped;
# - the core file shows the same. The rest of the environment as in lldb_check.py.
import os
import re
import subprocess
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lldb_check import PROGRAM, WORK_DIR, command, debugger, end, expect, names_of, run, \
    set_plugin, threads  # noqa: E402

CORE_FILE = os.environ.get("VLAKNA_CORE_FILE", "OFF") == "ON"

# Each suspended fiber: the thread that last ran it, and a pattern its frames must match.
SUSPENDED = {2: ("first", r"^fiber_switch (SwitchToFiber )?Parked (EnterFiber )?fiber_entry$"),
             5: ("second", r"^fiber_switch (SwitchToFiber )?SecondThread ")}
# Each real thread: a pattern its frames, those of the fiber running on it, must match.
# The command fibers: each live fiber's state, thread and start routine.
LISTED = {1: ("running", "first", "(the thread)"), 2: ("suspended", "first", "Parked"),
          4: ("running", "second", "Migrant"), 5: ("suspended", "second", "(the thread)")}
ROW = re.compile(r"^([* ]) +(\d+) +(\S+) +0x[0-9a-f]+ +(running|suspended|not started) +(.+)$",
                 re.M)
RUNNING = {"first": r"^(::)?Stopped main( |$)",
           "second": r"(^| )Migrant (EnterFiber )?fiber_entry$"}


def check_threads(process, where):
    """The threads lldb shows, as SUSPENDED and RUNNING; returns their names and frames."""
    listed = command("thread list")
    real, fibers = threads(process)
    expect(len(real) == 2, "%s: not two real threads" % where, listed)
    pid = process.GetProcessID()
    roles = {"first" if thread.GetThreadID() == pid else "second": thread for thread in real}
    expect(sorted(roles) == ["first", "second"], "%s: no thread with the process's id" % where,
           listed)
    expected = sorted("fiber %d (suspended, tid %d)" % (number, roles[role].GetThreadID())
                      for number, (role, _) in SUSPENDED.items())
    expect(sorted(fibers) == expected,
           "%s: the fiber threads are %s, not %s" % (where, sorted(fibers), expected), listed)
    shown = []
    for number, (role, pattern) in sorted(SUSPENDED.items()):
        name = "fiber %d (suspended, tid %d)" % (number, roles[role].GetThreadID())
        names = names_of(fibers[name])
        expect(re.search(pattern, names) and "??" not in names.split(),
               "%s: fiber %d's frames are '%s', not '%s'" % (where, number, names, pattern),
               command("bt all"))
        shown.append((number, role, names))
    for role, pattern in sorted(RUNNING.items()):
        names = names_of(roles[role])
        expect(re.search(pattern, names) and "??" not in names.split(),
               "%s: the %s thread's frames are '%s', not '%s'" % (where, role, names, pattern),
               command("bt all"))
        # From the fiber's routine on: the second thread spins in Migrant, stopped wherever.
        shown.append((role, re.sub(r"^.*?(?=(::)?Stopped |Migrant )", "", names)))
    listing = command("fibers")
    numbers = {str(thread.GetIndexID()): role for role, thread in roles.items()}
    rows = {int(m.group(2)): (m.group(1), m.group(4), numbers.get(m.group(3)),
                              m.group(5).replace("(anonymous namespace)::", ""))
            for m in ROW.finditer(listing)}
    expected = {number: ("*" if number == 1 else " ",) + fiber
                for number, fiber in LISTED.items()}
    expect(rows == expected and len(ROW.findall(listing)) == len(LISTED),
           "%s: the command fibers shows %s, not %s" % (where, rows, expected), listing)
    shown.append(listing.count("\n"))
    return shown


def core_of_the_stop():
    core = os.path.join(WORK_DIR, "lldb_threads.core")
    environment = dict(os.environ, VLAKNA_CORE=core, VLAKNA_CORE_AT="Stopped")
    for name in ("PYTHONHOME", "PYTHONPATH"):  # lldb's Python settings are not gdb's
        environment.pop(name, None)
    gdb = subprocess.run(
        [os.environ["VLAKNA_GDB"], "-batch", "-nx", "-x",
         os.path.join(os.path.dirname(os.path.abspath(__file__)), "gdb_core.py"), "-ex", "quit 1"],
        env=environment, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT, text=True, timeout=120)
    expect(gdb.returncode == 0 and os.path.exists(core), "gdb made no core file", gdb.stdout)
    return core


def check():
    command("target create " + PROGRAM)
    target = debugger().GetSelectedTarget()
    set_plugin()
    command("breakpoint set -n Stopped")
    command("process launch -i /dev/null -o " + os.path.join(WORK_DIR, "lldb_threads.out"))
    process = target.GetProcess()
    live = check_threads(process, "live")
    end(target)
    if CORE_FILE:
        core = core_of_the_stop()
        command("settings clear target.process.python-os-plugin-path")
        command("target create --core %s %s" % (core, PROGRAM))
        set_plugin()
        target = debugger().GetSelectedTarget()
        in_core = check_threads(target.GetProcess(), "core file")
        expect(in_core == live, "the core file shows other fibers than the live process",
               "live:\n%s\ncore:\n%s" % (live, in_core))
        end(target)
        os.remove(core)
    print("the fibers of two threads shown right live%s"
          % (" and on a core file" if CORE_FILE else ""))


def __lldb_init_module(lldb_debugger, _dict):
    run(lldb_debugger, check)
