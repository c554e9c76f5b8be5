# What the gdb checks share: the build they check, the processor's facts they depend on (from
# fibers/processors.json), starting
# the program under gdb (natively, or under qemu's gdb stub with gdb attached to it) and failing.
#
# A check is a gdb Python script, run as tests/CMakeLists.txt runs it:
#   gdb -batch -nx -x <check>.py -ex "quit 1"
# with the build described in the environment:
#   VLAKNA_PROGRAM    the program
#   VLAKNA_EMULATOR   the emulator that runs it, |-separated (qemu-aarch64|-L|/usr/...); empty
#                     where it runs natively
#   VLAKNA_PROCESSOR  the processor's name (cmake/processor.cmake)
#   VLAKNA_OPTIMISED  ON in an optimised build
#   VLAKNA_SANITIZE   ON in the sanitizer build
#   VLAKNA_WORK_DIR   where the check leaves its transcript and the program's output
# The check ends gdb with its own status through run(); gdb would end a script that raised with
# status 0, hence the "quit 1" after it.
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import traceback

import gdb

# The processor table (fibers/processors.json), through its reader beside it.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "fibers"))
import processors  # noqa: E402


class Failed(Exception):
    pass


def fail(what, text=""):
    raise Failed("%s%s" % (what, ":\n" + text if text else ""))


def expect(condition, what, text=""):
    if not condition:
        fail(what, text)


PROGRAM = os.environ.get("VLAKNA_PROGRAM", "")
EMULATOR = [word for word in os.environ.get("VLAKNA_EMULATOR", "").split("|") if word]
WORK_DIR = os.environ.get("VLAKNA_WORK_DIR", ".")
OPTIMISED = os.environ.get("VLAKNA_OPTIMISED", "OFF") == "ON"
SANITIZE = os.environ.get("VLAKNA_SANITIZE", "OFF") == "ON"
# The gdb commands for fibers, from the source tree as a user loads them there.
FIBER_COMMANDS = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "fibers", "posix", "vlakna-gdb.py")


def load_fiber_commands():
    expect(os.path.exists(FIBER_COMMANDS), "no " + FIBER_COMMANDS)
    command("source " + FIBER_COMMANDS)


def processor():
    """The processor's entry in the table: stack_pointer, tail_call and the rest."""
    name = os.environ.get("VLAKNA_PROCESSOR", "")
    table = processors.load()
    if name not in table:
        fail("no processor '%s' in %s" % (name, processors.PATH))
    return table[name]


def switch_tail_call():
    """Whether SwitchToFiber's call of fiber_switch is a tail call in this build: optimised, on
    a processor where it can be, and not with AddressSanitizer, whose end of the switch
    (FinishSwitch) follows the call."""
    return OPTIMISED and not SANITIZE and processor()["tail_call"]


class _Windows:
    stopped = False  # stopped since the windows were last flushed


def _stopped(_event):
    _Windows.stopped = True


def _flush_register_windows():
    """With register windows (SPARC) a frame's caller is read from the stack, where a kernel
    writes every window when a debugger stops the program; qemu's gdb stub leaves them in the
    emulator's registers. A call of _setjmp (its jmp_buf well below the stack pointer), which
    flushes them, does what that kernel does, once after each stop: on the selected thread only,
    since gdb 13 fails an assertion (inline-frame.c, skip_inline_frames) on a call made on
    another thread of the stub's."""
    if not (_Windows.stopped and EMULATOR and "register_windows" in processor()):
        return
    _Windows.stopped = False
    if gdb.selected_inferior().pid == 0:
        return
    try:
        gdb.parse_and_eval("_setjmp")
    except gdb.error:
        return  # the C library is not loaded yet, nor has anything run
    buffer = int(gdb.newest_frame().read_register("sp")) + 2047 - 8192
    gdb.execute("call (int) _setjmp((void*) %d)" % buffer, to_string=True)
    _Windows.stopped = False


def command(line):
    """Runs a gdb command and returns what it printed."""
    _flush_register_windows()
    return gdb.execute(line, to_string=True)


def frame_names(backtrace):
    """The function of each frame of a backtrace as gdb prints it, outermost last, with spaces
    between them: "fiber_switch SwitchToFiber VlaknoA"."""
    names = []
    for line in backtrace.splitlines():
        match = re.match(r"#\d+ +(?:0x[0-9a-f]+ in )?(.*)", line)
        if match:
            name = match.group(1).replace("(anonymous namespace)::", "")
            names.append(re.split(r"[ (]", name)[0])
    return " ".join(names)


class _Session:
    emulator = None  # the emulator's process, while it runs the program
    stub_dir = None


def start(breakpoint, name):
    """Starts the program with standard input from /dev/null and its output to
    WORK_DIR/<name>.out, and stops it at the first breakpoint's stop; then deletes the
    breakpoint."""
    output = os.path.join(WORK_DIR, name + ".out")
    command("break " + breakpoint)
    if not EMULATOR:
        command("set disable-randomization off")
        command("run </dev/null >" + output)
    else:
        # qemu's gdb stub listens on a socket of this session's own, a short path (a socket's
        # name has at most 107 bytes), so that checks of builds side by side never meet, and no
        # port has to be picked.
        _Session.stub_dir = tempfile.mkdtemp(prefix="vlakna-gdb-")
        stub = os.path.join(_Session.stub_dir, "stub")
        with open(output, "wb") as out:
            _Session.emulator = subprocess.Popen(
                [EMULATOR[0], "-g", stub] + EMULATOR[1:] + [PROGRAM],
                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        for _ in range(100):
            if os.path.exists(stub) or _Session.emulator.poll() is not None:
                break
            time.sleep(0.1)
        expect(os.path.exists(stub), "the emulator did not start its gdb stub: %s" % EMULATOR)
        command("target remote " + stub)
        command("continue")
    expect(gdb.selected_inferior().pid != 0, "the program ended without stopping at " + breakpoint)
    command("delete")


def stop():
    """Ends the program started by start(), if it still runs."""
    try:
        if gdb.selected_inferior().pid != 0:
            command("kill")
    except gdb.error:
        pass
    if _Session.emulator is not None:
        try:
            _Session.emulator.wait(timeout=30)
        except subprocess.TimeoutExpired:
            _Session.emulator.kill()
            _Session.emulator.wait()
        _Session.emulator = None
    if _Session.stub_dir is not None:
        shutil.rmtree(_Session.stub_dir, ignore_errors=True)
        _Session.stub_dir = None


def run(check, again_under_emulator=False):
    """Sets gdb up for the program, runs check() and ends gdb: status 0 when it passed.
    again_under_emulator: under qemu's gdb stub, a check that failed runs once more; a fault of
    the program or of the fiber commands fails both times."""
    status = 1
    gdb.events.stop.connect(_stopped)
    try:
        command("set debuginfod enabled off")
        command("set pagination off")
        command("set width 0")
        command("set confirm off")
        command("set breakpoint pending on")
        # The emulator's -L names the target's libraries; gdb finds them there too.
        if "-L" in EMULATOR[:-1]:
            command("set sysroot " + EMULATOR[EMULATOR.index("-L") + 1])
        command("file " + PROGRAM)
        try:
            check()
        except Exception:
            if not (again_under_emulator and EMULATOR):
                raise
            print("the check failed under the emulator's gdb stub; once more, after:\n"
                  + traceback.format_exc())
            stop()
            check()
        status = 0
    except Failed as failure:
        print("FAILED: %s" % failure)
    except Exception:
        print("FAILED: the check broke off\n" + traceback.format_exc())
    finally:
        stop()
    gdb.execute("quit %d" % status)
