"""What the checker knows of the labs and the processors: the lab table (docs/labs/labs.json)
and, per processor, the frame a switch keeps (read from the project's own switch, its
frame_slot lines) and the facts of fibers/processors.json where the tree has it."""

import json
import os
import re

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def labs(root=ROOT):
    with open(os.path.join(root, "docs", "labs", "labs.json")) as f:
        return json.load(f)["labs"]


def lab_path(lab, key, processor):
    return lab[key].replace("{processor}", processor)


# What fibers/processors.json does not say, or says under another name, per processor: the
# preset that builds for it, the slot the return address is saved in, the mnemonics that leave
# a routine for good, the binutils prefix, and how the register test names the slots.
# What the switch lab needs to know of a processor beyond the processor table
# (fibers/processors.json, which gives its preset, stack pointer and tool prefix): the
# instructions that leave fiber_switch for good, how the checker's reports name the slots of
# the frame table, and how the assembler names a register.
_LAB = {
    "x86_64": {"return_slot": "return", "exits": ["ret", "retq", "jmp", "jmpq"],
               "slot_of": {"MXCSR (control bits)": "mxcsr", "x87 control word": "x87cw"},
               "register_prefix": "%"},
    "aarch64": {"return_slot": "x30", "exits": ["ret", "br", "b"],
                "slot_of": {"x29 (frame pointer)": "x29", "FPCR": "fpcr"},
                "register_prefix": ""},
}


def processors():
    return sorted(_LAB)


def processor(name, root=ROOT):
    """The facts of one processor the switch lab can be done for."""
    with open(os.path.join(root, "fibers", "processors.json")) as f:
        entry = json.load(f)[name]
    facts = dict(entry)
    facts.update(_LAB[name])
    # Built natively, the system's binutils; cross-built, the target's, by its triplet.
    facts["binutils"] = entry["triplet"] + "-" if entry["emulator"] else ""
    facts["name"] = name
    return facts


def slot_of(facts, register):
    return facts["slot_of"].get(register, register.split()[0].lower())


_SLOT = re.compile(r"^\s*frame_slot\s+(\w+)\s*,\s*(\d+)\s*,\s*(\d+)")
_END = re.compile(r"^\s*frame_end\s+(\d+)")


def frame(switch_file):
    """The frame a suspended fiber keeps, as the switch's frame_slot lines give it:
    ({slot: (offset, bytes)}, frame size)."""
    slots, size = {}, None
    with open(switch_file) as f:
        for line in f:
            slot = _SLOT.match(line)
            if slot:
                slots[slot.group(1)] = (int(slot.group(2)), int(slot.group(3)))
            end = _END.match(line)
            if end:
                size = int(end.group(1))
    if not slots or size is None:
        raise ValueError("%s has no frame_slot lines" % switch_file)
    return slots, size


def slot_at(slots, offset):
    """The name of the slot that holds offset, or None."""
    for name, (start, length) in slots.items():
        if start <= offset < start + length:
            return name
    return None
