# gdb check: the gdb commands for fibers (fibers/posix/vlakna-gdb.py) on fibers of two threads,
# one deleted and one made on one thread and running on the other (fibers_on_threads.cpp, the
# program in VLAKNA_PROGRAM), stopped in Stopped, live and, with VLAKNA_CORE_FILE=ON, on a core
# file made there with gcore:
# - info fibers lists each live fiber once, with its state, its thread (running on it, or that
#   made it or last ran it) and start routine, * on the selected thread's running fiber, and not
#   the deleted one;
# - fiber bt N shows each fiber's frames: a suspended one's from the switch to where it waits,
#   a running one's on its own thread; fiber N of a fiber running on the other thread selects
#   that thread;
# - the core file shows the same.
# The rest of the environment as in gdb_check.py.
import os
import re
import sys

import gdb

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gdb_check import WORK_DIR, command, expect, frame_names, load_fiber_commands, run, \
    start, stop  # noqa: E402

CORE_FILE = os.environ.get("VLAKNA_CORE_FILE", "OFF") == "ON"

# Each live fiber: its state, the thread it runs on or last ran on, its start routine, and a
# pattern its frames (function names, from fiber bt N) must match.
EXPECTED = {
    1: ("running", "first", "(the thread)", r"^Stopped main( |$)"),
    2: ("suspended", "first", "Parked",
        r"^fiber_switch (SwitchToFiber )?Parked (EnterFiber )?fiber_entry$"),
    4: ("running", "second", "Migrant", r"(^| )Migrant (EnterFiber )?fiber_entry$"),
    5: ("suspended", "second", "(the thread)", r"^fiber_switch (SwitchToFiber )?SecondThread "),
}
ROW = re.compile(r"^([* ]) +(\d+) +(\d+|-) +(0x[0-9a-f]+) +(running|suspended|not started) +"
                 r"(\(the thread\)|(?:\(anonymous namespace\)::)?\S+)(.*)$", re.M)


def threads_by_role():
    """The first thread and the second, by their kernel ids: the first thread's is the
    process's own. Under qemu's gdb stub, which gives gdb no process id of the program's, the
    lower id is taken for the first: ids grow, unless they wrapped round between the two."""
    inferior = gdb.selected_inferior()
    threads = sorted(inferior.threads(), key=lambda t: t.ptid[1])
    expect(len(threads) == 2, "not two threads", command("info threads"))
    own = [t for t in threads if t.ptid[1] == inferior.pid]
    if own:
        threads = own + [t for t in threads if t is not own[0]]
    return {"first": threads[0], "second": threads[1]}


def check_fibers(where):
    """info fibers, fiber bt N and fiber N as EXPECTED; returns what they showed, with gdb's
    thread numbers by the threads' roles, so that a core file must show the same."""
    roles = threads_by_role()
    numbers = {str(thread.num): role for role, thread in roles.items()}
    info = command("info fibers")
    rows = {int(m.group(2)): m for m in ROW.finditer(info)}
    expect(sorted(rows) == sorted(EXPECTED),
           "%s: info fibers does not list fibers %s, each once" % (where, sorted(EXPECTED)), info)
    shown = []
    for number, (state, thread, routine, frames) in sorted(EXPECTED.items()):
        row = rows[number]
        expect(row.group(5) == state and numbers.get(row.group(3)) == thread
               and row.group(6).replace("(anonymous namespace)::", "") == routine,
               "%s: fiber %d is not %s on the %s thread, running %s"
               % (where, number, state, thread, routine), info)
        # * on the selected thread's running fiber alone: the first thread stopped in Stopped.
        expect((row.group(1) == "*") == (number == 1),
               "%s: * is not on fiber 1 alone" % where, info)
        bt = command("fiber bt %d" % number)
        names = frame_names(bt)
        # Every frame of the fiber's own is named. Above them a running fiber may be stopped in
        # code without symbols: armel's atomics call the kernel's helpers, at a fixed address.
        found = re.search(frames, names)
        expect(found and "??" not in names[found.start():].split(),
               "%s: fiber %d's frames are '%s', not '%s'" % (where, number, names, frames), bt)
        shown.append((number, row.group(1), numbers.get(row.group(3)), state, routine,
                      re.sub(r"0x[0-9a-f]+", "0x?", row.group(7)).strip(), names))
        expect(gdb.selected_thread() == roles["first"],
               "%s: fiber bt %d leaves another thread selected" % (where, number))
    # fiber 2, selected on the first thread, is shown there alone: the second thread's frames
    # stay its own.
    chosen = command("fiber 2")
    roles["second"].switch()
    second = frame_names(command("bt"))
    roles["first"].switch()
    first = frame_names(command("bt"))
    expect(re.search(EXPECTED[4][3], second) and "Parked" not in second
           and re.search(EXPECTED[2][3], first),
           "%s: with fiber 2 selected on the first thread, the threads' frames are '%s' and '%s'"
           % (where, first, second), chosen)
    command("fiber 1")
    # fiber 4 runs on the second thread: selecting it selects that thread.
    chosen = command("fiber 4")
    expect(gdb.selected_thread() == roles["second"] and "Migrant" in frame_names(command("bt")),
           "%s: fiber 4 does not select the second thread, where it runs" % where, chosen)
    roles["first"].switch()
    try:
        command("fiber 3")
        expect(False, "%s: fiber 3 was deleted, and fiber 3 still selects it" % where)
    except gdb.error as error:
        expect("No fiber 3" in str(error), "%s: fiber 3: %s" % (where, error))
    return shown


def check():
    load_fiber_commands()
    start("Stopped", "gdb_threads")
    live = check_fibers("live")
    if not CORE_FILE:
        stop()
        print("the fibers of two threads shown right live")
        return
    core = os.path.join(WORK_DIR, "gdb_threads.core")
    if os.path.exists(core):
        os.remove(core)
    command("gcore " + core)
    stop()
    expect(os.path.exists(core), "gcore made no core file")
    command("core-file " + core)
    # The core's first thread is the one gcore was on: the first.
    in_core = check_fibers("core file")
    expect(in_core == live, "the core file shows the fibers otherwise than the live process",
           "live:\n%s\ncore:\n%s" % ("\n".join(map(str, live)), "\n".join(map(str, in_core))))
    command("core-file")
    os.remove(core)
    print("the fibers of two threads shown right live%s"
          % (" and in a core file" if CORE_FILE else ""))


# While the first thread is stopped in qemu's gdb stub, the second runs on; on a busy machine
# the stub then sometimes gives zeros for a read, closes the connection or reports the second
# thread late (5 of 40 runs with two cores loaded).
run(check, again_under_emulator=True)
