"""The table of what each processor has (processors.json beside this file), for the tools and the
debugger scripts: load() gives it keyed by the processor's name (VLAKNA_PROCESSOR), each entry
a dict with the keys that the table's "_keys" entry describes."""

import json
import os

PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "processors.json")


def load(path=PATH):
    with open(path, encoding="utf-8") as table:
        processors = json.load(table)
    processors.pop("_keys", None)
    return processors


def by_gdb_architecture(name, path=PATH):
    """The processor's name and entry for gdb's name of its architecture, or (None, None): the
    entry with that name (armel's armv5te), else the one with its family's (armhf's arm for
    armv7, mips for mips:isa64r2)."""
    table = load(path)
    family = next((f for f in ("arm", "mips") if name.startswith(f)), name)
    for wanted in (name, family):
        for processor, entry in table.items():
            if entry["gdb_architecture"] == wanted:
                return processor, entry
    return None, None
