"""Explains what the record lab's probe (tests/labs/record_probe.cpp) found: which register came
back wrong and from which field of the context it was loaded, where the switch saved each
register of the side it left (which field, or none), how far the stack pointer it saved lies
from where the call left it, where the resume address it saved points, and where a new fiber's
first switch went. The context's layout is the one the probe was compiled with (the lab's
header), which it prints: the checker keeps no copy of it."""

from . import diagnose

PARAMETER = 0x7A5C0DE5EED0000  # record_probe.cpp's kParameter


class Layout:
    """The context's fields as the probe printed them: {name: (offset, bytes, register)}."""

    def __init__(self, said):
        self.fields = said["fields"]
        self.size = said.get("size", 0)

    def at(self, offset):
        for name, (start, size, _) in self.fields.items():
            if start <= offset < start + size:
                return name
        return None

    def of(self, register):
        """The field that keeps register, or None."""
        return next((n for n, (_, _, r) in self.fields.items() if r == register), None)

    def words(self, region):
        """{field: its value in region (the bytes of a context)}."""
        return {name: int.from_bytes(region[start:start + size], "little")
                for name, (start, size, _) in self.fields.items() if start + size <= len(region)}

    def named(self, name):
        return "%s (+%d)" % (name, self.fields[name][0])

    def table(self):
        return ", ".join("+%d %s" % (start, name) for name, (start, _, _) in
                         sorted(self.fields.items(), key=lambda item: item[1][0]))


def parse(output):
    said = {"registers": {}, "symbols": {}, "fault_registers": {}, "fields": {}}
    for line in output.splitlines():
        words = line.split()
        if not words or diagnose.parse_shared(said, words[0], words, line):
            continue
        key = words[0]
        if key == "field" and len(words) >= 4:
            said["fields"][words[1]] = (int(words[2]), int(words[3]), " ".join(words[4:]))
        elif key == "context-size":
            said["size"] = int(words[1])
        elif key in ("resume-context", "saved-context", "prepared", "fault-save",
                     "fault-resume") and len(words) == 3:
            said[key] = bytes.fromhex(words[2])
        elif key in ("call-sp", "return-address", "top", "filler", "stack-words"):
            said[key] = int(words[1], 16)
        elif key == "started":
            said["started"] = {"parameter": int(words[2], 16), "aligned": words[4] == "1",
                               "modes": words[6] == "1"}
    return said


def _filler(said, size):
    byte = said.get("filler", 0x5A)
    return int.from_bytes(bytes([byte]) * size, "little")


def _place(said, address, lines_of):
    """Where an address lies, in words: your switch's line, the probe's routines."""
    symbols = said["symbols"]
    start = symbols.get("fiber_switch")
    if start is not None and lines_of and address >= start:
        where = lines_of(address - start)
        if where:
            return "in your file, %s" % where
    for name, words in (("registers_switch", "inside the register test's routine"),
                        ("landing", "the probe's resume routine"),
                        ("start", "the new fiber's start routine")):
        base = symbols.get(name)
        if base is not None and base <= address < base + 0x400:
            return "%s, +%d" % (words, address - base)
    return None


def _value_of(layout, region, value, kept, masks):
    """The fields of region (a context's bytes) that hold value under kept: only those of a
    register compared in the same bits (masks: {register: its bits}), for a control word's
    few bits match many a pattern; a field of no register only for a whole word."""
    words = layout.words(region) if region else {}
    whole = (1 << 64) - 1
    return [name for name, word in words.items() if word & kept == value & kept
            and masks.get(layout.fields[name][2], whole if not layout.fields[name][2] else 0)
            == kept]


class Probe:
    """The record lab's probe, as check.check_switch drives it."""
    target, suite, label = "record_probe", "RecordProbe", "^lab_record_probe$"

    def __init__(self, facts, lab):
        self.facts, self.lab = facts, lab
        self.layout = None

    def explain(self, scenario, output, lines_of):
        said = parse(output)
        if said["fields"]:
            self.layout = Layout(said)
        if not said["fields"]:
            return [ENDED] if "probe_error" not in said else [
                "The probe could not run: %s." % said["probe_error"]]
        return (explain_resume if scenario == "resume" else explain_new)(
            Layout(said), said, lines_of, self.facts)

    def kept(self, resumed):
        said = parse(resumed)
        return registers_kept(Layout(said), said) if said["fields"] else {}

    def notes(self, tree):
        if self.layout is None:
            return []
        return ["The context your switch is given (docs/labs/record/record_%s.h): %s."
                % (self.facts["name"], self.layout.table())]


def restores(layout, said, found):
    """What the resumed side found in each register, against the context it was resumed from."""
    loaded = said["registers"].get("resumed-loaded", {})
    left = said["registers"].get("saved-loaded", {})
    region = said.get("resume-context")
    lines = []
    for name, (kept, value) in loaded.items():
        if name not in found:
            continue
        got = found[name] & kept
        if got == value & kept:
            continue
        own = layout.of(name)
        masks = {n: k for n, (k, _) in loaded.items()}
        others = [f for f in _value_of(layout, region, got, kept, masks) if f != own] if got \
            else []
        if name == layout.fields.get("sp", (0, 0, ""))[2] and not others:
            shift = got - value
            lines.append("After your switch the resumed side's stack pointer lies %d bytes %s the"
                         " context's %s." % (abs(shift), "above" if shift > 0 else "below",
                                             layout.named("sp")))
        elif others:
            lines.append("%s came back holding the value of the context's %s: your switch loads"
                         " %s from +%d, where the context keeps it in %s." % (
                             name, others[0], name, layout.fields[others[0]][0],
                             layout.named(own) if own else "no field"))
        elif name in left and left[name][1] & kept == got:
            lines.append("%s came back holding the value the side your switch left had in it:"
                         " your switch does not load %s from the context's %s." % (
                             name, name, layout.named(own) if own else "field"))
        else:
            lines.append("%s came back as 0x%x, not 0x%x: it is not loaded from the context's %s."
                         % (name, got, value & kept, layout.named(own) if own else "field"))
    return lines


def _saves(layout, said, lines_of, facts):
    """(lines, the registers not saved in their own field) for the side the switch left."""
    region = said.get("saved-context")
    left = said["registers"].get("saved-loaded", {})
    if region is None:
        return [], set(left)
    lines, misplaced = [], set()
    words = layout.words(region)
    sp_field = layout.fields.get("sp", (0, 8, ""))[2]
    for name, (kept, value) in left.items():
        own = layout.of(name)
        if own is None:
            continue
        if name == sp_field:
            continue  # below, against where the call left it
        if words.get(own, 0) & kept == value & kept:
            continue
        misplaced.add(name)
        elsewhere = _value_of(layout, region, value, kept, {n: k for n, (k, _) in left.items()})
        if elsewhere:
            lines.append("%s is saved in the context's %s; the context keeps %s in %s." % (
                name, layout.named(elsewhere[0]), name, layout.named(own)))
        else:
            lines.append("%s is not saved: its value, 0x%x, is in no field of the context your"
                         " switch saved into; the context keeps it in %s." % (
                             name, value & kept, layout.named(own)))
    call_sp = said.get("call-sp")
    if "sp" in words and call_sp is not None:
        saved_sp = words["sp"]
        if saved_sp != call_sp:
            misplaced.add(sp_field)
            if saved_sp == _filler(said, layout.fields["sp"][1]):
                lines.append("The stack pointer is not saved: the context's %s still holds what"
                             " the probe filled it with." % layout.named("sp"))
            elif abs(saved_sp - call_sp) < 4096:
                shift = saved_sp - call_sp
                lines.append("The stack pointer your switch saved lies %d bytes %s where the"
                             " call left it once it returns (0x%x), which is where the side it"
                             " left must resume.%s" % (
                                 abs(shift), "below" if shift < 0 else "above", call_sp,
                                 " That is the stack pointer at your switch's entry, with the"
                                 " call's return address still on the stack." if
                                 shift == -8 and facts["ret_pops"] else ""))
            else:
                lines.append("The stack pointer your switch saved, 0x%x, is not the side's stack"
                             " pointer (0x%x, where the call left it once it returns)."
                             % (saved_sp, call_sp))
    back = said.get("return-address")
    if "resume" in words and back is not None and words["resume"] != back:
        saved = words["resume"]
        where = _place(said, saved, lines_of)
        holder = [n for n, (k, v) in left.items() if v & k == saved and k == (1 << 64) - 1]
        if saved == _filler(said, layout.fields["resume"][1]):
            what = "still holds what the probe filled it with: it is not saved"
        elif holder:
            what = "holds %s's value, 0x%x" % (holder[0], saved)
        elif call_sp is not None and abs(saved - call_sp) < 4096:
            what = "holds 0x%x, an address on the stack, %+d from where the call left it" % (
                saved, saved - call_sp)
        else:
            what = "holds 0x%x%s" % (saved, ", " + where if where else "")
        lines.append("The resume address your switch saved in the context's %s %s; the side it"
                     " left resumes where its call returns to, 0x%x (%s)." % (
                         layout.named("resume"), what, back,
                         _place(said, back, lines_of) or "its caller"))
    return lines, misplaced


def fault(layout, said, region, what, lines_of, facts, marked):
    """A fault in a scenario: where it struck, and where the address it went to came from.
    marked names the place of the stack that the probe marked (kStackWords)."""
    hit = said["fault"]
    pc = hit["pc"]
    out = []
    where = _place(said, pc, lines_of)
    out.append("%s: %s at pc 0x%x%s." % (what, hit["signal"], pc, ", " + where if where else ""))
    fill = _filler(said, 8)
    given = layout.words(region) if region else {}
    written = [f for f, v in layout.words(said.get("fault-resume", b"")).items()
               if f in given and v != given[f]]
    if pc == fill or hit["address"] == fill or written:
        out.append("Your switch takes its arguments the wrong way round: it %s. It saves the side"
                   " it leaves through the first (%s) and loads the one to resume from the"
                   " second (%s)." % (
                       "wrote the side it left into the context it was to resume" if written
                       else "loaded what fills the context it was to save into, never written",
                       *facts["arguments"]))
        return out
    words = layout.words(region) if region else {}
    holders = [f for f, value in words.items() if value == pc and pc]
    marker = said.get("stack-words")
    if marker is not None and -32 <= pc - marker < 32:
        out.append("It jumped to the word at %s %+d, on the fiber's stack: your switch takes the"
                   " address to resume at from the stack (a ret?); the context keeps it in %s."
                   % (marked, pc - marker, layout.named("resume")))
    elif where and where.startswith("inside the register test's routine"):
        out.append("Your switch went back into the code that called it on the side it left (the"
                   " register test's routine), with the stack pointer of the context it resumed:"
                   " it does not go where the context says it resumes, %s."
                   % layout.named("resume"))
    elif holders and not where:
        out.append("It jumped to 0x%x, the value of the context's %s; the context keeps where"
                   " the fiber resumes in %s."
                   % (pc, layout.named(holders[0]), layout.named("resume")))
    for name, value in said["fault_registers"].items():
        own = layout.of(name)
        others = [f for f, v in words.items() if v == value and value and f != own]
        if own and others and words.get(own) != value:
            out.append("%s held 0x%x, the value of the context's %s; the context keeps %s in %s."
                       % (name, value, layout.named(others[0]), name, layout.named(own)))
    return out


def explain_resume(layout, said, lines_of, facts):
    lines = []
    if "came back" in said.get("probe_error", ""):
        lines.append("Your switch came back to the side it was leaving, not to the context it"
                     " was to resume (its second argument, %s)." % facts["arguments"][1])
    elif "fault" in said:
        lines += fault(layout, said, said.get("resume-context"),
                       "Resuming a context through your switch faulted", lines_of, facts,
                       "the context's sp")
        # Within the switch its loads may not be done: what the registers held says nothing.
        inside = (_place(said, said["fault"]["pc"], lines_of) or "").startswith("in your file")
        if not any("wrong way round" in line for line in lines) and not inside:
            lines += restores(layout, said, said["fault_registers"])
    elif "done" in said:
        found = {n: v for n, (_, v) in said["registers"].get("resumed-found", {}).items()}
        lines += restores(layout, said, found)
        lines += _saves(layout, said, lines_of, facts)[0]
    elif "probe_error" in said:
        lines.append("The probe could not run: %s." % said["probe_error"])
    else:
        lines.append(ENDED)
    return lines


def registers_kept(layout, said):
    """{register: kept?}: kept when the resumed side found it as its context held it and the
    switch saved it, for the side it left, in its own field; at a fault, those the fault caught;
    empty when the scenario did not get that far."""
    loaded = said["registers"].get("resumed-loaded", {})
    if "fault" in said:
        caught = said["fault_registers"]
        return {name: caught[name] & kept == value & kept
                for name, (kept, value) in loaded.items() if name in caught}
    if "done" not in said:
        return {}
    found = said["registers"].get("resumed-found", {})
    misplaced = _saves(layout, said, None, {"ret_pops": False})[1]
    return {name: name in found and found[name][1] & kept == value & kept
            and name not in misplaced for name, (kept, value) in loaded.items()}


def explain_new(layout, said, lines_of, facts):
    lines = []
    prepared = said.get("prepared")
    words = layout.words(prepared) if prepared else {}
    if "came back" in said.get("probe_error", ""):
        return ["The first switch into a new fiber came back to the side it left: it does not"
                " go where the context fiber_prepare filled says it resumes, %s."
                % layout.named("resume")]
    if "fault" in said:
        before = "started" not in said
        lines += fault(layout, said, prepared, "The first switch into a new fiber faulted" if
                       before else "After the new fiber's start routine returned, the fiber"
                       " faulted", lines_of, facts, "the top fiber_prepare was given")
        if not before:
            lines.append("A start routine that returns must reach fiber_start_returned: what"
                         " calls it must call fiber_start_returned next.")
    if "started" in said:
        started = said["started"]
        if started["parameter"] != PARAMETER:
            holder = [f for f, v in words.items() if v == PARAMETER]
            lines.append("The start routine of a new fiber got 0x%x as its parameter, not 0x%x,"
                         " which %s." % (started["parameter"], PARAMETER,
                                         "your fiber_prepare put in the context's %s"
                                         % layout.named(holder[0]) if holder else
                                         "your fiber_prepare put in no field of the context"))
        if not started["aligned"]:
            top = said.get("top")
            lines.append("The start routine of a new fiber ran on a stack that is not aligned as"
                         " the ABI has it at a function's entry (16 bytes)%s." % (
                             ": your fiber_prepare left the context's %s at top %+d" % (
                                 layout.named("sp"), words["sp"] - top)
                             if top is not None and "sp" in words else ""))
        if not started["modes"]:
            lines.append("The new fiber did not start with the floating-point modes its creator"
                         " had when it called fiber_prepare (the rounding mode, here): the"
                         " context's floating-point modes are the creator's.")
        if "start-returned" not in said and "fault" not in said:
            lines.append("The start routine returned, and fiber_start_returned was never"
                         " reached.")
    elif "fault" not in said:
        lines.append("The first switch into a new fiber never reached its start routine.")
    return lines


ENDED = ("The probe's program ended before its scenario had finished, with no fault: your switch"
         " ended the program (a system call that exits?), or jumped to where it exits.")
