"""Reading what gdb printed: the rows of `info proc mappings`, values, the words of `x/Na`."""

import re

from .drivers import Failure

MAPPING = re.compile(r"^\s*0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+0x[0-9a-f]+\s+(\S+)"
                     r"\s*(\S*)$")
# gcore's warning about the kernel's vsyscall page, which a debugger may not read: there only on
# machines whose kernel maps that page, so the transcripts leave it out.
VSYSCALL = re.compile(r"^warning: Memory read failed for corefile section, \d+ bytes at "
                      r"0xffffffffff600000\.\n", re.M)


def without_vsyscall(session):
    return VSYSCALL.sub("", session)


def keep_stacks(session):
    """Of every `info proc mappings` table, keeps the header and the rows of the stacks: the
    thread's [stack], and each fiber stack with the guard region below it. The row of the
    kernel's vsyscall page goes, `...` and all: only some machines have one."""
    out = []
    rows = []

    def flush():
        kept = []
        for i, (line, match) in enumerate(rows):
            if match.group(5) == "[vsyscall]":
                continue
            guard = match.group(4) == "---p" and not match.group(5)
            before = rows[i - 1][1] if i > 0 else None
            after_guard = before is not None and before.group(4) == "---p" and not before.group(5)
            if guard or after_guard or match.group(5) == "[stack]":
                kept.append(line)
            elif not kept or kept[-1] != "      ...":
                kept.append("      ...")
        out.extend(kept)
        rows.clear()

    for line in session.splitlines():
        match = MAPPING.match(line)
        if match:
            rows.append((line, match))
            continue
        if rows:
            flush()
        out.append(line)
    if rows:
        flush()
    return "\n".join(out) + "\n"


def mappings(session):
    """The rows of the last `info proc mappings` table: (start, end, permissions, name)."""
    found = []
    for line in session.splitlines():
        match = MAPPING.match(line)
        if match:
            if found and int(match.group(1), 16) < found[-1][0]:
                found = []
            found.append((int(match.group(1), 16), int(match.group(2), 16), match.group(4),
                          match.group(5)))
    return found


def value(session, pattern):
    match = re.search(pattern, session, re.M)
    if not match:
        raise Failure("no match for %r in:\n%s" % (pattern, session))
    return match.group(1)


def words(session):
    """The words gdb's x/Na printed: {address: text}."""
    found = {}
    for line in session.splitlines():
        match = re.match(r"^0x([0-9a-f]+):\t(.*)$", line)
        if not match:
            continue
        at = int(match.group(1), 16)
        for i, item in enumerate(match.group(2).split("\t")):
            found[at + 8 * i] = item
    return found


def fenced(text, language="text"):
    return "```%s\n%s```\n" % (language, text)
