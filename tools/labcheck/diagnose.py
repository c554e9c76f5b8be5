"""Explains what the switch probe (tests/labs/switch_probe.cpp) found: which register came
back wrong and from which slot, where the switch saved each register of the side it left and
how far its saved stack pointer lies from the saves, and where a new fiber's first switch went.
Every explanation names what was found, against the frame the reference switch keeps."""

from . import facts as factlib

PARAMETER = 0x7A5C0DE5EED0000  # switch_probe.cpp's kParameter


class Region:
    """Memory the probe dumped around an address: bytes from address - below."""

    def __init__(self, address, below, data):
        self.address, self.below, self.data = address, below, data

    def word(self, offset, size=8):
        start = self.below + offset
        if start < 0 or start + size > len(self.data):
            return None
        return int.from_bytes(self.data[start:start + size], "little")

    def offsets(self, value, kept, size):
        """The offsets, from address, where value (under mask kept) lies in size bytes."""
        found = []
        for start in range(0, len(self.data) - size + 1, size):
            if int.from_bytes(self.data[start:start + size], "little") & kept == value & kept:
                found.append(start - self.below)
        return found


def parse_shared(said, key, words, line):
    """The lines both lab probes print (tests/labs/probe_common.cpp and the symbols, the end
    and the errors each scenario says) into said; False for a line that is not one of them."""
    if key in ("resumed-loaded", "resumed-found", "saved-loaded"):
        name, kept, value = line[len(key) + 1:].split("|")
        said["registers"].setdefault(key, {})[name] = (int(kept, 16), int(value, 16))
    elif key == "symbol":
        said["symbols"][words[1]] = int(words[2], 16)
    elif key == "fault":
        said["fault"] = {"signal": words[1], "pc": int(words[3], 16), "sp": int(words[5], 16),
                         "address": int(words[7], 16)}
    elif key == "fault-register":
        said["fault_registers"][" ".join(words[1:-1])] = int(words[-1], 16)
    elif key in ("done", "start-returned"):
        said[key] = True
    elif key == "probe-error":
        said["probe_error"] = line[len(key) + 1:]
    else:
        return False
    return True


def parse(output):
    """The probe's lines as a dictionary of what they say."""
    said = {"registers": {}, "symbols": {}, "fault_registers": {}}
    for line in output.splitlines():
        words = line.split()
        if not words or parse_shared(said, words[0], words, line):
            continue
        key = words[0]
        if key in ("suspended", "saved", "prepared", "their-prepared") and len(words) == 4:
            said[key] = Region(int(words[1], 16), int(words[2]), bytes.fromhex(words[3]))
        elif key == "started":
            said["started"] = {"parameter": int(words[2], 16), "aligned": words[4] == "1"}
        elif key == "top-offset":
            said["top_offset"] = (int(words[2]), int(words[4]))
    return said


def width(kept):
    return 2 if kept <= 0xFFFF else 4 if kept <= 0xFFFFFFFF else 8


def plus(offset):
    return "%+d" % offset


class Frame:
    def __init__(self, facts, switch_file):
        self.facts = facts
        table = factlib.frame(switch_file)
        self.slots, self.size, self._table = table.offsets(), table.size, table

    def slot(self, register):
        return factlib.slot_of(self.facts, register)

    def holder(self, offset):
        name = self._table.slot_at(offset)
        if name is None:
            return "outside the frame of %d bytes" % self.size
        return "%s's slot" % name if name != "return" else "the return address's slot"

    def table(self):
        return ", ".join("+%d %s" % (offset, name) for name, (offset, _) in
                         sorted(self.slots.items(), key=lambda item: item[1][0]))


def _where_in(frame, region, value, kept):
    offsets = region.offsets(value, kept, width(kept)) if region else []
    return [o for o in offsets if -frame.size - 64 <= o < frame.size + 64]


def restores(frame, said, found_registers):
    """What the resumed fiber found in each register, against what it was suspended with."""
    loaded = said["registers"].get("resumed-loaded", {})
    other = said["registers"].get("saved-loaded", {})
    suspended = said.get("suspended")
    lines = []
    moved = []  # how far from its own slot each register was loaded from
    for name, (kept, value) in loaded.items():
        if name not in found_registers:
            continue
        got = found_registers[name] & kept
        if got == value & kept:
            continue
        if name == frame.facts["stack_pointer"]:
            shift = got - value
            lines.append("After your switch the resumed fiber's stack pointer is %d bytes %s where"
                         " it was before it was suspended: your switch drops %d bytes %s than the"
                         " frame's %d." % (abs(shift), "above" if shift > 0 else "below",
                                           abs(shift), "more" if shift > 0 else "less",
                                           frame.size))
            continue
        own = frame.slot(name)
        own_at = frame.slots.get(own, (None,))[0]
        # Only a register of the same width: a control word's few bits match many a pattern.
        source = [q for q, (q_kept, q_value) in loaded.items()
                  if q != name and q_kept == kept and q_value & kept == got
                  and frame.slot(q) in frame.slots]
        if source:
            q = source[0]
            moved.append(frame.slots[frame.slot(q)][0] - own_at)
            lines.append("%s came back holding %s's value: your switch loads %s from +%d, %s,"
                         " where the frame keeps %s at +%d." % (
                             name, q, name, frame.slots[frame.slot(q)][0], frame.holder(
                                 frame.slots[frame.slot(q)][0]), name, own_at))
            continue
        if name in other and other[name][1] & kept == got:
            lines.append("%s came back holding the value the other side had in it: your switch"
                         " does not load %s from its slot at +%d." % (name, name, own_at))
            continue
        at = _where_in(frame, suspended, got, kept) if got else []
        if at:
            lines.append("%s came back as 0x%x, the word at %s of the resumed fiber's frame (%s):"
                         " the frame keeps %s at +%d." % (name, got, plus(at[0]),
                                                          frame.holder(at[0]), name, own_at))
        else:
            lines.append("%s came back as 0x%x, not 0x%x: it is not loaded from its slot at +%s."
                         % (name, got, value & kept, own_at))
    shifts = {m for m in moved}
    if len(moved) >= 3 and len(shifts) == 1:
        shift = moved[0]
        lines.insert(0, "Your switch loads every one of these registers %d bytes %s its slot: it"
                        " takes %d bytes %s off the stack before its loads than the frame has"
                        " below them (the room for the control words, or a load too %s)." % (
                            abs(shift), "above" if shift > 0 else "below", abs(shift),
                            "more" if shift > 0 else "less", "many" if shift > 0 else "few"))
    return lines


def saves(frame, said):
    """Where the switch saved each register of the side it left, against the frame."""
    return _saves(frame, said)[0]


def _saves(frame, said):
    """(saves' lines, the registers not saved where the frame keeps them)."""
    saved = said.get("saved")
    loaded = said["registers"].get("saved-loaded", {})
    if saved is None:
        return [], set(loaded)
    lines = []
    return_slot = frame.facts["return_slot"]
    expected_return = frame.slots[return_slot][0]
    base = said["symbols"].get("registers_switch", 0)
    returns = [o for o in range(-saved.below, len(saved.data) - saved.below - 7, 8)
               if base <= (saved.word(o) or 0) < base + 0x200
               and -frame.size - 64 <= o < frame.size + 64]
    found = {}
    for name, (kept, value) in loaded.items():
        if frame.slot(name) in frame.slots and frame.slot(name) != return_slot:
            found[name] = _where_in(frame, saved, value, kept)
    shift = 0
    if not returns:
        lines.append("The return address (where the side your switch left resumes) is nowhere in"
                     " the frame it saved: the frame keeps it at +%d." % expected_return)
    else:
        returns.sort(key=lambda o: abs(o - expected_return))
        shift = returns[0] - expected_return
    # Only what lies within the frame, counted from the return address: a copy of a value
    # elsewhere on the stack (a spill of the caller's, an earlier call's) is none of the switch's.
    for name in found:
        found[name] = [o for o in found[name]
                       if 0 <= o - shift < frame.size or 0 <= o < frame.size]
    if shift:
        # The saves where the frame has them, relative to the return address, all below the
        # saved stack pointer.
        below = [n for n, at in found.items()
                 if frame.slots[frame.slot(n)][0] + shift in at
                 and frame.slots[frame.slot(n)][0] + shift < 0]
        lines.append("The stack pointer your switch saved lies %d bytes %s where the frame"
                     " begins: the return address is at %s from it, the frame has it at +%d."
                     % (abs(shift), "below" if shift > 0 else "above", plus(returns[0]),
                        expected_return))
        if below and len(below) == len(found):
            lines.append("Every register it saved lies below the saved stack pointer: the"
                         " stack pointer was stored before the saves were made.")
        elif shift > 0:
            lines.append("That is %d bytes more room below the return address than the frame's"
                         " %d: the room made for the control words (or a save too many) is"
                         " off by %d." % (shift, expected_return, shift))
        else:
            lines.append("That is %d bytes less room below the return address than the frame's"
                         " %d: the room made for the control words (or a save too few) is off by"
                         " %d." % (-shift, expected_return, -shift))
    below = []  # saves that lie below the saved stack pointer, out of the frame's layout
    # With the saved stack pointer off, no save is where a resume looks for it.
    misplaced = set(found) if shift or not returns else set()
    for name, at in found.items():
        slot = frame.slots[frame.slot(name)][0]
        if not at or (slot + shift not in at and slot not in at):
            misplaced.add(name)
        if not at:
            lines.append("%s is not saved: its value, 0x%x, is nowhere in the frame your switch"
                         " left; the frame keeps it at +%d." % (name, loaded[name][1], slot))
        elif slot + shift not in at and slot not in at:
            raw = min(at, key=lambda o: abs(o - shift - slot))
            if raw < 0:
                below.append(name)
                lines.append("%s is saved at %s, below the stack pointer your switch saved; the"
                             " frame keeps it at +%d." % (name, plus(raw), slot))
                continue
            where = raw - shift
            lines.append("%s is saved at %s, %s; the frame keeps it at +%d." % (
                name, plus(where), frame.holder(where), slot))
    words = [n for n in found if found[n] and loaded[n][0] == 0xFFFFFFFFFFFFFFFF]
    if below and set(words) <= set(below):
        # Not a question of the room's size: there is none.
        lines = [line for line in lines if not line.startswith("That is ")]
        lines.insert(0, "Every register your switch saved lies below the stack pointer it saved:"
                        " the stores were made before the room for them was made on the stack."
                        " Below the stack pointer a word is anyone's (the next call, a signal"
                        " handler, overwrites it): move the stack pointer down first, then store"
                        " into the room above it, and save that stack pointer.")
    return lines, misplaced


def fault(frame, said, region, what, symbols, lines_of, registers=True):
    """A fault in a scenario: where it struck, and what the address it went to was."""
    hit = said["fault"]
    pc = hit["pc"]
    start = symbols.get("fiber_switch", 0)
    text = "%s: %s at pc 0x%x" % (what, hit["signal"], pc)
    out = []
    where = lines_of(pc - start) if lines_of and pc >= start else None
    save = symbols.get("save")
    if save is not None and hit["sp"] and abs(hit["sp"] - save) < frame.size + 64:
        if where:
            text += " (fault address 0x%x), in your file: %s" % (hit["address"], where)
        out.append(text + ".")
        out.append("The stack pointer at the fault lay %s from the address your switch was given"
                   " to save the stack pointer at (its first argument): %s. It saves the stack"
                   " pointer through the first argument (%s) and loads the one to resume from"
                   " the second (%s)." % (plus(hit["sp"] - save), SWAPPED,
                                          *frame.facts["arguments"]))
        return out
    if where:
        text += " (fault address 0x%x), in your file: %s" % (hit["address"], where)
        out.append(text + ".")
        if registers:
            out += _registers_from(frame, region, said["fault_registers"])
        return out
    out.append(text + ".")
    if registers:
        out += _registers_from(frame, region, said["fault_registers"])
    if region is not None:
        at = _where_in(frame, region, pc, 0xFFFFFFFFFFFFFFFF) if pc else [
            o for o in range(0, frame.size, 8) if region.word(o) == 0]
        # A ret takes the word right below where it leaves the stack pointer: that slot, of
        # all that hold the same word.
        popped = hit["sp"] - frame.facts["word_bytes"] - region.address
        if frame.facts.get("ret_pops") and hit["sp"] and popped in at:
            at = [popped]
        if at:
            out.append("It jumped to 0x%x, the word at %s of the frame the fiber was suspended"
                       " with (%s); the frame keeps the address to resume at at +%d." % (
                           pc, plus(at[0]), frame.holder(at[0]),
                           frame.slots[frame.facts["return_slot"]][0]))
        elif hit["sp"]:
            off = hit["sp"] - region.address
            out.append("The stack pointer then lay at %s from the frame's start (a working switch"
                       " leaves it at +%d, the frame's end)." % (plus(off), frame.size))
    return out


def _registers_from(frame, region, registers):
    """The registers at a fault that hold a word of the frame other than their own slot's."""
    out = []
    if region is None:
        return out
    for name, value in registers.items():
        own = frame.slots.get(frame.slot(name))
        if own is None or not value or value == region.word(own[0], own[1]):
            continue
        at = [o for o in range(0, frame.size, 8) if region.word(o) == value]
        if at:
            out.append("%s held 0x%x, the word at +%d of the frame (%s); the frame keeps %s at"
                       " +%d." % (name, value, at[0], frame.holder(at[0]), name, own[0]))
    return out


def explain_resume(frame, output, lines_of=None):
    said = parse(output)
    lines = []
    if "fault" in said:
        lines += fault(frame, said, said.get("suspended"), "Resuming a suspended fiber faulted",
                       said["symbols"], lines_of, registers=False)
        registers = {name: value for name, value in said["fault_registers"].items()}
        # With the arguments the wrong way round no frame was loaded: each register's story
        # would only restate that.
        if not any(SWAPPED in line for line in lines):
            lines += restores(frame, said, registers)
    elif "done" in said:
        lines += restores(frame, said,
                          {n: v for n, (_, v) in said["registers"]["resumed-found"].items()})
        lines += saves(frame, said)
    elif "came back" in said.get("probe_error", ""):
        lines.append("Your switch came back to the fiber it was suspending, not to the one it was"
                     " to resume: it loads the stack pointer it has just saved. The stack pointer"
                     " to resume is the second argument (%s) itself; the first (%s) is where to"
                     " save the running one's." % (frame.facts["arguments"][1],
                                                   frame.facts["arguments"][0]))
    elif "probe_error" in said:
        lines.append("The probe could not run: %s." % said["probe_error"])
    else:
        lines.append(ENDED)
    return lines


SWAPPED = "your switch takes its arguments the wrong way round"
ENDED = ("The probe's program ended before its scenario had finished, with no fault: your switch"
         " ended the program (a system call that exits?), or jumped to where it exits.")


def registers_kept(frame, output):
    """{register: kept?} from the resume scenario's results: kept when the resumed fiber found
    it as it was suspended and the switch saved it, for the side it left, where the frame keeps
    it (at a fault, those the fault caught, as they were then); empty when the scenario did not
    get that far."""
    said = parse(output)
    loaded = said["registers"].get("resumed-loaded", {})
    if "fault" in said:
        # Those the fault caught (the general registers): what the others held is unknown.
        caught = said["fault_registers"]
        return {name: caught[name] & kept == value & kept
                for name, (kept, value) in loaded.items() if name in caught}
    if "done" not in said:
        return {}
    found = said["registers"].get("resumed-found", {})
    misplaced = _saves(frame, said)[1]
    return {name: name in found and found[name][1] & kept == value & kept
            and name not in misplaced for name, (kept, value) in loaded.items()}


def explain_new(frame, output, lines_of=None):
    said = parse(output)
    lines = []
    reference, theirs = said.get("prepared"), said.get("their-prepared")
    tops = said.get("top_offset")
    if tops and tops[0] != tops[1]:
        lines.append("Your fiber_prepare lays its frame %d bytes below the top of the stack; the"
                     " frame is %d bytes." % (tops[1], tops[0]))
    elif reference and theirs:
        for name, (offset, size) in sorted(frame.slots.items(), key=lambda s: s[1][0]):
            if name == frame.facts["return_slot"]:
                continue
            mine, ours = theirs.word(offset, size), reference.word(offset, size)
            if mine != ours:
                lines.append("Your fiber_prepare lays 0x%x at +%d (%s), where the frame has 0x%x."
                             % (mine, offset, frame.holder(offset), ours))
    if "fault" in said:
        lines += fault(frame, said, reference, "The first switch into a new fiber faulted",
                       said["symbols"], lines_of)
    elif "started" in said:
        started = said["started"]
        if started["parameter"] != PARAMETER:
            holder = [o for o in range(0, frame.size, 8)
                      if reference and reference.word(o) == PARAMETER]
            lines.append("The start routine of a new fiber got 0x%x as its parameter, not 0x%x,"
                         " which fiber_prepare lays in %s." % (
                             started["parameter"], PARAMETER,
                             frame.holder(holder[0]) if holder else "its frame"))
        if not started["aligned"]:
            lines.append("The start routine of a new fiber ran on a stack that is not aligned to"
                         " 16 bytes: after the first switch the stack pointer must be the top"
                         " fiber_prepare was given (the frame's end, +%d), so that the call into"
                         " the start routine finds the alignment every function expects."
                         % frame.size)
    elif "came back" in said.get("probe_error", ""):
        lines.append("The first switch into a new fiber came back to the side it left: it loads"
                     " the stack pointer it has just saved, not the second argument (%s)."
                     % frame.facts["arguments"][1])
    elif "start-returned" not in said:
        lines.append("The first switch into a new fiber never reached its start routine.")
    return lines
