"""What the checker knows of the labs and the processors: the lab table (docs/labs/labs.json)
and, per processor, the frame a switch keeps (the project's own switch's frame table, read by
tools/frames/table.py) and the facts of fibers/processors.json."""

import json
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools"))
from frames import table as frames  # noqa: E402


def labs(root=ROOT):
    with open(os.path.join(root, "docs", "labs", "labs.json")) as f:
        return json.load(f)["labs"]


def lab_path(lab, key, processor):
    return lab[key].replace("{processor}", processor)


# What the switch lab needs of a processor beyond the processor table (fibers/processors.json,
# which gives its preset, stack pointer, triplet and emulator): the slot the return address is
# kept in, the instructions that leave fiber_switch for good, how the register test names the
# slots of the frame table where the names differ, how the assembler writes a register, the
# switch's two arguments, whether its ret pops the address it goes to, and the system registers
# a switch may name in place of the one a call preserves (what it named, its name, the right
# one's name and how to write it).
_LAB = {
    "x86_64": {"return_slot": "return", "exits": ["ret", "retq", "jmp", "jmpq"],
               "slot_of": {"MXCSR (control bits)": "mxcsr", "x87 control word": "x87cw"},
               "register_prefix": "%", "arguments": ["rdi", "rsi"], "ret_pops": True,
               "control": {}},
    "aarch64": {"return_slot": "x30", "exits": ["ret", "br", "b"],
                "slot_of": {"x29 (frame pointer)": "x29", "FPCR": "fpcr"},
                "register_prefix": "", "arguments": ["x0", "x1"], "ret_pops": False,
                "control": {"fpsr": ("FPSR", "FPCR", "fpcr")}},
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


def frame(switch_file):
    """The frame a suspended fiber keeps, by the switch's frame table (tools/frames/table.py)."""
    return frames.read(switch_file)
