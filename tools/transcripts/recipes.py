"""The transcripts of the lesson's sections and docs/debuggers.md, each made by typing its commands
into the clone, after the setup that section 0 of the lesson shows."""

import os
import re

from . import frame
from .drivers import Failure, gdb, shell, SETTINGS
from .sessions import fenced, keep_stacks, mappings, value, without_vsyscall, words

# Section 0's setup, as the student types it in the top directory of the clone.
SETUP = ["cmake --preset debug && cmake --build build/debug -j4",
         "cmake --preset default && cmake --build build/default -j4"]
DEBUG, DEFAULT = "build/debug", "build/default"
SWITCH = "fibers/posix/context_x86_64.S"


def setup():
    return fenced("\n".join(SETUP) + "\n", "sh")


def settings(tree):
    with open(os.path.join(tree.path, SETTINGS)) as f:
        return fenced("$ cat %s\n%s" % (SETTINGS, f.read()))


def run_program(tree):
    return fenced(shell(tree, [
        "build/default/vlakna < /dev/null > out.txt", "echo $?", "wc -c out.txt",
        "cat -v out.txt"]))


# Fiber A's record, as gdb reads it by the layer's own type: its fields are read by name.
RECORD = "('(anonymous namespace)::Fiber' *) PVlaknoA"


def memory_sessions(tree):
    new = gdb(tree, DEBUG, [
        "break fiber_switch", "run < /dev/null > /dev/null", "print PVlaknoA",
        "print *" + RECORD, "x/8a $rsi", "info proc mappings"])
    suspended = gdb(tree, DEBUG, [
        "break ReadLine", "run < /dev/null > /dev/null", "print PVlaknoA",
        "print *" + RECORD, "x/30a (%s)->stackPointer" % RECORD])
    return new, suspended


def memory_pictures(tree, new, suspended):
    """The two pictures of fiber A's stack, from the sessions' real addresses and values and the
    switch's frame table."""
    table, size = frame.frame_table(os.path.join(tree.path, SWITCH))
    rows = mappings(new)
    record = int(value(new, r"^\$1 = \(FiberHandle\) 0x([0-9a-f]+)"), 16)
    stack = next(r for r in rows if r[0] <= record < r[1])
    guard = next(r for r in rows if r[1] == stack[0] and r[2] == "---p")
    first = int(value(new, r"stackPointer = 0x([0-9a-f]+)"), 16)
    saved = int(value(suspended, r"stackPointer = 0x([0-9a-f]+)"), 16)
    # A routine by its name, a parameter by the symbol it points at where it has one.
    start = value(new, r"start = 0x[0-9a-f]+ <([^>(]+)")
    parameter = re.sub(r"^0x[0-9a-f]+ <(.*)>$", r"\1", value(
        new, r"parameter = (0x[0-9a-f]+(?: <[^>]+>)?)")).replace("(anonymous namespace)::", "")
    if record - first < size:
        raise Failure("the first frame at %#x overlaps the record at %#x" % (first, record))
    return (frame.new_fiber(table, size, words(new), first, record, stack[1] - record, stack,
                            guard, start, parameter),
            frame.suspended_fiber(table, size, words(suspended), saved, record, stack[1], guard))


def disassembly(tree):
    return fenced(gdb(tree, DEFAULT, ["disassemble VlaknoB"]))


def walkthrough(tree):
    session = gdb(tree, DEBUG, [
        "break fiber_switch", "run < /dev/null > /dev/null", "bt", "print A", "print B",
        "disassemble", "info registers rsp", "display/i $pc", "stepi 10",
        "info registers rsp rsi", "stepi", "info registers rsp", "info proc mappings", "bt",
        "continue", "bt", "print A", "print B", "info breakpoints"])
    return fenced(keep_stacks(session))


def fiber_commands(tree):
    """The gdb commands for fibers on the debug build: stopped at the prompt, on a core file
    made there, and stopped inside VlaknoA, where the thread's own fiber is the suspended one."""
    core = os.path.join(tree.path, "vlakna.core")
    if os.path.exists(core):
        os.remove(core)
    prompt = gdb(tree, DEBUG, [
        "break ReadLine", "run < /dev/null > /dev/null", "bt", "info fibers", "fiber bt 2",
        "fiber 2", "info locals", "up", "info locals", "up", "info args", "bt",
        "gcore vlakna.core"], fibers=True)
    if not os.path.exists(core):
        raise Failure("gcore made no core file:\n" + prompt)
    on_core = gdb(tree, DEBUG, ["info fibers", "fiber bt 2"], fibers=True, core="vlakna.core")
    os.remove(core)
    reverse = gdb(tree, DEBUG, [
        "break VlaknoA", "run < /dev/null > /dev/null", "bt", "info fibers", "fiber bt 1",
        "fiber 1", "up 2", "info args"], fibers=True)
    return fenced(without_vsyscall(prompt)), fenced(on_core), fenced(reverse)


def readme_fibers(tree):
    """docs/debuggers.md's session: the default build, stopped at its prompt, with the fiber
    commands loaded as that page says."""
    return fenced(gdb(tree, DEFAULT, [
        "break ReadLine", "run < /dev/null > /dev/null", "info fibers", "fiber bt 2", "fiber 2",
        "up", "info args"], fibers=True))


def sections(tree):
    """{transcript name: text} of the sections, and the two pictures of section 2."""
    new, suspended = memory_sessions(tree)
    new_picture, suspended_picture = memory_pictures(tree, new, suspended)
    prompt, on_core, reverse = fiber_commands(tree)
    produced = {
        "setup": setup(),
        "settings": settings(tree),
        "run": run_program(tree),
        "memory-new": fenced(keep_stacks(new)),
        "memory-suspended": fenced(suspended),
        "disassembly": disassembly(tree),
        "walkthrough": walkthrough(tree),
        "fibers-prompt": prompt,
        "fibers-core": on_core,
        "fibers-reverse": reverse,
        "readme-fibers": readme_fibers(tree),
    }
    return produced, {"memory-new-picture": new_picture,
                      "memory-suspended-picture": suspended_picture}
