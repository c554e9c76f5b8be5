#!/usr/bin/python3
"""The batch's similarity flag (tools/labcheck/similar.py) on one table: a file made from
another by what does not change the work (comments, layout, the names it makes up, the order of
independent lines) is flagged as the same, and as the project's own switch where it is that;
one real change, another way of writing it, or the handout as it is, is not."""

import os
import re
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
sys.path.insert(0, os.path.join(ROOT, "tools"))

from labcheck import similar  # noqa: E402

SWITCH = os.path.join(ROOT, "fibers", "posix", "context_x86_64.S")
SWITCH_HANDOUT = os.path.join(ROOT, "docs", "labs", "switch", "context_x86_64.S")
PUSH_ANSWER = os.path.join(ROOT, "tests", "labs", "answers", "x86_64_push.S")
SCHEDULER = os.path.join(ROOT, "docs", "labs", "solutions", "scheduler.cpp")
SCHEDULER_HANDOUT = os.path.join(ROOT, "docs", "labs", "scheduler", "scheduler.cpp")

# Two ways of one small task, for where the tree has no reference solution.
TOY_QUEUE = """#include <deque>
// the ready tasks, oldest first
static std::deque<int> pending;
int Next() { int item = pending.front(); pending.pop_front(); return item; }
void Add(int item) { pending.push_back(item); }
"""
TOY_RING = """#include <array>
static std::array<int, 64> ring;
static unsigned head, tail;
int Next() { return ring[head++ % 64]; }
void Add(int task) { ring[tail++ % 64] = task; }
"""


def read(path):
    with open(path) as f:
        return f.read()


def no_comments(text):
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return re.sub(r"\s*//[^\n]*", "", text)


def relaid(text):
    """Every line's indentation and spacing changed; blank lines added."""
    return "\n\n".join(re.sub(r"[ \t]+", "   ", line.strip()) for line in text.splitlines())


def swapped(first, second):
    """The two lines that start with first and second exchanged."""
    def change(text):
        lines = text.splitlines()
        a = next(i for i, line in enumerate(lines) if line.strip().startswith(first))
        b = next(i for i, line in enumerate(lines) if line.strip().startswith(second))
        lines[a], lines[b] = lines[b], lines[a]
        return "\n".join(lines) + "\n"
    return change


def labelled(name, before):
    """A label of its own, and a jump to it, before the line that starts with before."""
    def change(text):
        return text.replace("\n        " + before, "\n%s:\n        jmp %s\n        %s"
                            % (name, name, before), 1)
    return change


def without(start):
    def change(text):
        return "\n".join(line for line in text.splitlines()
                         if not line.strip().startswith(start)) + "\n"
    return change


def renamed(old, new):
    return lambda text: re.sub(r"\b%s\b" % re.escape(old), new, text)


KNOWN = similar.known_names([SCHEDULER_HANDOUT, os.path.join(
    ROOT, "docs", "labs", "scheduler", "scheduler.h"), os.path.join(
    ROOT, "fibers", "posix", "fiber_services.h")])


def rename_all(text):
    """Every name the file makes up (neither the language's nor the lab's), renamed."""
    names = sorted(set(re.findall(r"\b[A-Za-z_]\w*\b", no_comments(text)))
                   - KNOWN - similar.CPP_KEYWORDS)
    assert names, "the file makes up no name"
    for i, name in enumerate(names):
        text = renamed(name, "renamed_%d" % i)(text)
    return text


def then(*changes):
    def change(text):
        for step in changes:
            text = step(text)
        return text
    return change


# (case, the handout, the file changed, how, the file compared with, flagged as the same)
TABLE = [
    ("switch without comments, laid out anew", SWITCH_HANDOUT, SWITCH,
     then(no_comments, relaid), SWITCH, True),
    ("switch with two independent saves swapped", SWITCH_HANDOUT, SWITCH,
     swapped("movq    %r15, slot_r15", "movq    %rbx, slot_rbx"), SWITCH, True),
    ("switch's own label renamed", SWITCH_HANDOUT, SWITCH,
     then(labelled(".Lresume", "ldmxcsr"), renamed(".Lresume", "back_here")),
     (SWITCH, labelled(".Lresume", "ldmxcsr")), True),
    ("switch's label moved", SWITCH_HANDOUT, SWITCH, labelled(".Lresume", "fldcw"),
     (SWITCH, labelled(".Lresume", "ldmxcsr")), False),
    ("switch with one restore left out", SWITCH_HANDOUT, SWITCH,
     without("movq    slot_r13(%rsp)"), SWITCH, False),
    ("the push-style answer against the project's switch", SWITCH_HANDOUT, PUSH_ANSWER,
     None, SWITCH, False),
    ("scheduler without comments, names changed", SCHEDULER_HANDOUT, SCHEDULER,
     then(no_comments, relaid, rename_all), SCHEDULER, True),
    ("scheduler with one statement left out", SCHEDULER_HANDOUT, SCHEDULER,
     without("DeleteFiber("), SCHEDULER, False),
    ("two ways of a queue", SCHEDULER_HANDOUT, TOY_QUEUE, None, TOY_RING, False),
    ("a queue, its names changed and its lines in another order", SCHEDULER_HANDOUT, TOY_QUEUE,
     then(renamed("pending", "waiting"), renamed("item", "t"),
          swapped("int Next()", "void Add(")), TOY_QUEUE, True),
]


def source(what, folder, name):
    """A file of the table: a path of the tree, a text, or (path, change)."""
    change = None
    if isinstance(what, tuple):
        what, change = what
    text = read(what) if what.startswith("/") else what
    if change:
        text = change(text)
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write(text)
    return path


def main():
    ran, failed, left_out = 0, [], []
    with tempfile.TemporaryDirectory() as folder:
        for case, handout, changed, how, compared, same in TABLE:
            needed = [p if isinstance(p, str) else p[0] for p in (changed, compared)]
            if any(p.startswith("/") and not os.path.isfile(p) for p in needed):
                left_out.append(case)  # a students' copy has no answers
                continue
            extension = ".S" if handout.endswith(".S") else ".cpp"
            change = how
            first = source((changed, change) if change else changed, folder, "a" + extension)
            second = source(compared, folder, "b" + extension)
            flags = similar.flags({"a": first, "b": second}, handout, {}, KNOWN)
            ran += 1
            if bool(flags.get("a")) != same or bool(flags.get("b")) != same:
                failed.append("%s: flagged %s, expected %s" % (case, flags, same))
        # The project's own switch, handed in, is named as that; the handout as it is is no one's.
        own = source((SWITCH, then(no_comments, relaid)), folder, "own.S")
        flags = similar.flags({"own": own, "handout": SWITCH_HANDOUT,
                               "handout2": SWITCH_HANDOUT}, SWITCH_HANDOUT,
                              {"the project's own switch": SWITCH})
        ran += 1
        if flags != {"own": ["the same as the project's own switch"]}:
            failed.append("the project's own switch: flagged %s" % flags)
    for case in left_out:
        print("left out (no answers here): %s" % case)
    for failure in failed:
        print("FAILED " + failure)
    if failed:
        return 1
    print("every similarity case held: %d" % ran)
    return 0


if __name__ == "__main__":
    sys.exit(main())
