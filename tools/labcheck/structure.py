"""Checks of a submitted switch before any test runs: it assembles on its own, defines the
symbols the build needs, refers to nothing undefined (`pushq r12` refers to a symbol r12), and
fiber_switch ends in an unconditional exit. Also maps an offset in fiber_switch to its line."""

import os
import re
import subprocess

NEEDED = ["fiber_switch", "fiber_prepare", "fiber_switch_resume"]
MAY_USE = {"fiber_start_returned", "_GLOBAL_OFFSET_TABLE_"}
NOPS = re.compile(r"^(nop|data16|xchg\s+%ax,%ax|cs nop|\.word|\.inst|udf)")


# nm -S: "ADDRESS [SIZE] KIND NAME", or "KIND NAME" for an undefined (U) or weak (w) symbol.
_DEFINED = re.compile(r"^([0-9a-fA-F]+)\s+(?:([0-9a-fA-F]+)\s+)?([A-Za-z?-])\s+(\S+)$")
_UNDEFINED = re.compile(r"^\s+([Uw])\s+(\S+)$")


def run(command, cwd=None):
    return subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, errors="replace")


class Assembled:
    """The submitted switch assembled alone, with line information."""

    def __init__(self, source, facts, includes, work, needed=None):
        self.source, self.facts = source, facts
        self.needed = needed or NEEDED
        prefix = facts["binutils"]
        self.object = os.path.join(work, "submitted.o")
        compiler = (prefix + "g++") if prefix else "g++"
        done = run([compiler, "-c", "-g", "-x", "assembler-with-cpp"]
                   + ["-I" + folder for folder in includes] + [source, "-o", self.object])
        self.errors = done.stdout if done.returncode != 0 else None
        self.symbols, self.lines, self.instructions = {}, {}, []
        if self.errors is None:
            self._read(prefix)

    def _read(self, prefix):
        # nm's own words (an object with no symbols: "nm: submitted.o: no symbols") go to its
        # standard error, and only its listing is read.
        listed = subprocess.run([prefix + "nm", "-S", self.object], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                errors="replace").stdout
        for line in listed.splitlines():
            undefined = _UNDEFINED.match(line)
            defined = _DEFINED.match(line)
            if undefined:
                self.symbols[undefined.group(2)] = ("U", None, None)
            elif defined:
                size = int(defined.group(2), 16) if defined.group(2) else None
                self.symbols[defined.group(4)] = (defined.group(3), int(defined.group(1), 16),
                                                  size)
        dumped = run([prefix + "objdump", "-d", "-l", "--no-show-raw-insn", self.object]).stdout
        line = None
        for text in dumped.splitlines():
            where = re.match(r"^(/.*|\S+\.S):(\d+)", text)
            if where:
                line = int(where.group(2))
                continue
            instruction = re.match(r"^\s*([0-9a-f]+):\s+(.*)$", text)
            if instruction:
                address = int(instruction.group(1), 16)
                self.instructions.append((address, instruction.group(2).strip(), line))

    def source_line(self, number):
        with open(self.source, errors="replace") as f:
            lines = f.read().splitlines()
        return lines[number - 1].strip() if 0 < number <= len(lines) else ""

    def line_of(self, offset):
        """The line of the submitted file and its instruction at fiber_switch + offset."""
        start = self.symbols.get("fiber_switch", (None, 0))[1] or 0
        for address, text, line in self.instructions:
            if address == start + offset:
                return "line %s, %s" % (line, self.source_line(line) if line else text)
        return None

    def problems(self):
        """What keeps the switch from being tested, each with the line it is on."""
        if self.errors is not None:
            shown = [line for line in self.errors.splitlines() if line.strip()]
            return ["Your switch does not assemble:"] + ["  " + line for line in shown[:40]]
        found = []
        if not self.symbols:
            return ["Your file defines no symbol at all (is it empty, or not your switch?): the"
                    " fiber layer needs %s, each defined and global (.globl)."
                    % ", ".join(self.needed)]
        for name in self.needed:
            kind = self.symbols.get(name, ("?",))[0]
            if kind == "?" or kind == "U":
                found.append("%s is not defined in your file: the fiber layer needs it." % name)
            elif kind.islower():
                found.append("%s is defined but not global: add .globl %s." % (name, name))
        for name, (kind, _, _) in sorted(self.symbols.items()):
            if kind == "U" and name not in MAY_USE:
                uses = self._uses(name)
                found.append("Your file refers to a symbol %s that nothing defines%s" % (
                    name, (":\n" + "\n".join(uses)) if uses else "."))
                if name in self.facts.get("register_names", REGISTERS.get(self.facts["name"], ())):
                    found.append("  %s is a register: write it %s%s." % (
                        name, self.facts["register_prefix"], name))
        if "fiber_switch" in self.symbols and not found:
            last = self._last_of("fiber_switch")
            if last is None:
                found.append("fiber_switch holds no instruction.")
            elif last[1].split()[0] not in self.facts["exits"]:
                found.append(
                    "fiber_switch ends in `%s`%s, which is no unconditional exit: without a ret or"
                    " a jump (the project's own switch ends in a jump) it runs on into whatever"
                    " follows it." % (last[1], " (line %d)" % last[2] if last[2] else ""))
        return found

    def misnamed(self):
        """A system register the switch names in place of the one a call preserves (AArch64's
        FPSR for FPCR), as a sentence. Only the switch's own instructions count: fiber_prepare
        reads the right one for the creator's modes whatever the switch does."""
        out = []
        named = " ".join(text for _, text, _ in self._inside("fiber_switch"))
        for wrong, (called, right, written) in sorted(self.facts.get("control", {}).items()):
            if re.search(r"\b%s\b" % wrong, named) and not re.search(r"\b%s\b" % written,
                                                                     named):
                out.append("Your switch saves and loads %s, not %s: %s holds the status flags of"
                           " earlier operations, which a call need not keep; %s holds the"
                           " control bits (the rounding mode, flush-to-zero), which it must."
                           % (called, right, called, right))
        return out

    def _uses(self, name):
        out = []
        with open(self.source, errors="replace") as f:
            for number, line in enumerate(f, 1):
                code = line.split("//")[0]
                if re.search(r"(?<![%\w])" + re.escape(name) + r"\b", code):
                    out.append("  line %d: %s" % (number, line.strip()))
        return out

    def _last_of(self, name):
        inside = self._inside(name)
        return inside[-1] if inside else None

    def _inside(self, name):
        """The instructions of a routine of the file, nops left out (none: it is not there)."""
        if name not in self.symbols or self.symbols[name][1] is None:
            return []
        _, start, size = self.symbols[name]
        if size is None:
            later = [a for n, (k, a, _) in self.symbols.items()
                     if k not in ("U",) and a is not None and a > start
                     and n != "fiber_switch_resume" and not n.startswith(".L")]
            end = min(later) if later else None
        else:
            end = start + size
        return [i for i in self.instructions if i[0] >= start and (end is None or i[0] < end)
                and not NOPS.match(i[1])]


REGISTERS = {
    "x86_64": ("rax rbx rcx rdx rsi rdi rbp rsp r8 r9 r10 r11 r12 r13 r14 r15 eax ebx ecx edx"
               " esi edi ebp esp".split()),
    "aarch64": [],
}
