# What the lldb checks share: the build they check, commands that must not fail, the fibers lldb
# shows through the plug-in (fibers/posix/vlakna_lldb.py, set from the source tree as a user sets
# it there), and ending lldb with the check's status.
#
# A check is an lldb Python script, run as tests/CMakeLists.txt runs it:
#   lldb -b -x -o "command script import <check>.py" -o vlakna_check_end -o "quit 1"
# with the build described in the environment as for the gdb checks (gdb_check.py), and
#   VLAKNA_GDB        the gdb that makes core files (lldb cannot write a usable one)
#   PYTHONPATH        where lldb's Python module lies, where lldb -P is wrong (Debian's lldb 14)
#   PYTHONHOME        the Python installation lldb embeds, whatever python3 PATH finds first
#                     (cmake/lldb.cmake)
# lldb ignores a script that raises and a quit from inside one: the check defines the command
# vlakna_check_end as "quit <status>" when it has run to its end, so that an lldb whose Python
# does not run, or a check that broke off, ends with the "quit 1" after it.
import os
import re
import traceback

import lldb

PROGRAM = os.environ.get("VLAKNA_PROGRAM", "")
WORK_DIR = os.environ.get("VLAKNA_WORK_DIR", ".")
# The plug-in, from the source tree as a user sets it there, or where VLAKNA_LLDB_PLUGIN says.
PLUGIN = os.environ.get("VLAKNA_LLDB_PLUGIN") or os.path.join(
    os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
    "fibers", "posix", "vlakna_lldb.py")
FIBER = re.compile(r"fiber \d+ \(suspended, tid \d+\)$")


class _Session:
    debugger = None  # the lldb that runs the check


def debugger():
    return _Session.debugger


class Failed(Exception):
    pass


def expect(condition, what, text=""):
    if not condition:
        raise Failed("%s%s" % (what, ":\n" + text if text else ""))


def _context():
    """Where a command runs: the selected target, its process, thread and frame, as far as they
    are there. Inside an imported script lldb would otherwise run every command where it stood
    when the import began, on no target."""
    target = _Session.debugger.GetSelectedTarget()
    process = target.GetProcess()
    if not process.IsValid():
        return lldb.SBExecutionContext(target)
    thread = process.GetSelectedThread()
    if not thread.IsValid():
        return lldb.SBExecutionContext(process)
    return lldb.SBExecutionContext(thread.GetSelectedFrame())


def command(line):
    """Runs an lldb command, which must succeed, and returns what it printed."""
    result = lldb.SBCommandReturnObject()
    _Session.debugger.GetCommandInterpreter().HandleCommand(line, _context(), result)
    output = result.GetOutput() + result.GetError()
    expect(result.Succeeded(), "the command '%s' failed" % line, output)
    return output


def end(target):
    """Kills the target's process, if it has one, and leaves the target in lldb: lldb 14's event
    thread may still be handling the process's last events, and deleting the target under it
    crashes lldb (seen on two busy cores). lldb frees it when it quits."""
    process = target.GetProcess()
    if process.IsValid():
        process.Kill()


def set_plugin():
    expect(os.path.exists(PLUGIN), "no " + PLUGIN)
    command("settings set target.process.python-os-plugin-path " + PLUGIN)


def name_of(frame):
    """A frame's function, one word: "VlaknoA" for "(anonymous namespace)::VlaknoA(void*)",
    "SwitchToFiber" for "::SwitchToFiber" (lldb's name of a C function defined in C++),
    "(anonymous)" for a lambda; "??" where lldb cannot name it."""
    name = frame.GetFunctionName() or frame.GetSymbol().GetName()
    if not name:
        return "??"
    name = name.replace("(anonymous namespace)::", "")
    if name.startswith("::"):
        name = name[2:]
    return re.split(r"[ (]", name)[0] or "(anonymous)"


def names_of(thread):
    return " ".join(name_of(thread.GetFrameAtIndex(i)) for i in range(thread.GetNumFrames()))


def threads(process):
    """The real threads (there is one) and the fiber threads by name."""
    real, fibers = [], {}
    for thread in process:
        name = thread.GetName() or ""
        if FIBER.match(name):
            fibers[name] = thread
        else:
            real.append(thread)
    return real, fibers


def run(debugger, check):
    """Runs check() with lldb set up for it and defines vlakna_check_end: 0 when it passed.
    Called from the check's __lldb_init_module with the debugger lldb gave it."""
    _Session.debugger = debugger
    status = 1
    print("lldb's Python runs")
    try:
        debugger.SetAsync(False)
        check()
        status = 0
    except Failed as failure:
        print("FAILED: %s" % failure)
    except Exception:
        print("FAILED: the check broke off\n" + traceback.format_exc())
    finally:
        for index in range(debugger.GetNumTargets()):
            process = debugger.GetTargetAtIndex(index).GetProcess()
            if process.IsValid() and process.GetState() not in (lldb.eStateExited,
                                                                lldb.eStateDetached):
                process.Kill()
    debugger.HandleCommand("command alias vlakna_check_end quit %d" % status)
