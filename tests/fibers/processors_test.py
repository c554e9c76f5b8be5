"""Holds fibers/processors.json to the tree it describes: every switch routine of the tree has an
entry, every file an entry names exists, each preset builds with the entry's toolchain file and
that file names the processor, the processor's own name picks it in the build, and its register
test checks as many preserved and control registers as the entry lists.

Usage: python3 processors_test.py [SOURCE_ROOT]   (exits nonzero, naming each disagreement)"""

import glob
import json
import os
import re
import sys

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                       os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.dont_write_bytecode = True  # no compiled copy of the reader left in the source tree
sys.path.insert(0, os.path.join(ROOT, "fibers"))
import processors  # noqa: E402

REQUIRED = ("system_processor", "switch", "register_test", "preset", "toolchain", "triplet",
            "sysroot", "emulator", "emulator_options", "debian", "gdb", "gdb_architecture",
            "word_bytes", "byte_order", "stack_pointer", "program_counter", "return_address",
            "flags", "callee_saved", "control", "tail_call")
FILE_KEYS = ("switch", "register_test", "toolchain", "windows_toolchain", "windows_register_test")

problems = []


def problem(text):
    problems.append(text)


with open(os.path.join(ROOT, "fibers", "processors.json"), encoding="utf-8") as table_file:
    described = json.load(table_file)["_keys"]
table = processors.load(os.path.join(ROOT, "fibers", "processors.json"))
with open(os.path.join(ROOT, "CMakePresets.json"), encoding="utf-8") as presets_file:
    presets = json.load(presets_file)
configure = {preset["name"]: preset for preset in presets["configurePresets"]}
workflows = {preset["name"] for preset in presets["workflowPresets"]}


def toolchain_of(name):
    """The preset's toolchain file, relative to the source tree, following what it inherits."""
    preset = configure[name]
    while "toolchainFile" not in preset and preset.get("inherits"):
        preset = configure[preset["inherits"]]
    path = preset.get("toolchainFile")
    return path.replace("${sourceDir}/", "") if path else None


switches = {entry["switch"] for entry in table.values() if "switch" in entry}
for path in sorted(glob.glob(os.path.join(ROOT, "fibers", "posix", "context_*.S"))):
    relative = os.path.relpath(path, ROOT)
    if relative not in switches:
        problem("%s: no processor of the table has it as its switch" % relative)

for name, entry in table.items():
    for key in REQUIRED:
        if key not in entry:
            problem("%s: no %s" % (name, key))
    for key in entry:
        if key not in described:
            problem("%s: %s is not described in _keys" % (name, key))
    for key in FILE_KEYS:
        paths = entry.get(key) or []
        for path in [paths] if isinstance(paths, str) else paths:
            if not os.path.isfile(os.path.join(ROOT, path)):
                problem("%s: %s %s does not exist" % (name, key, path))

    # The build takes the first processor whose system_processor matches (cmake/processor.cmake);
    # a toolchain file sets CMAKE_SYSTEM_PROCESSOR to the processor's own name.
    first = next((other for other, e in table.items()
                  if re.search(e.get("system_processor", "^$"), name)), None)
    if first != name:
        problem("%s: the build takes %s for CMAKE_SYSTEM_PROCESSOR %s" % (name, first, name))

    for preset_key, toolchain_key in (("preset", "toolchain"),
                                      ("windows_preset", "windows_toolchain")):
        preset = entry.get(preset_key)
        if preset is None:
            continue
        if preset not in configure or preset not in workflows:
            problem("%s: %s %s is no configure and workflow preset" % (name, preset_key, preset))
            continue
        if toolchain_of(preset) != entry.get(toolchain_key):
            problem("%s: preset %s uses %s, not %s" % (name, preset, toolchain_of(preset),
                                                       entry.get(toolchain_key)))
        toolchain = entry.get(toolchain_key)
        if toolchain and os.path.isfile(os.path.join(ROOT, toolchain)):
            with open(os.path.join(ROOT, toolchain), encoding="utf-8") as toolchain_file:
                text = toolchain_file.read()
            named = re.search(r"set\(vlakna_toolchain_processor (\S+)\)", text)
            if not named and "set(CMAKE_SYSTEM_PROCESSOR %s)" % name not in text:
                problem("%s: %s does not name the processor" % (name, toolchain))
            elif named and named.group(1) != name:
                problem("%s: %s names %s" % (name, toolchain, named.group(1)))

    # The register test's table: one row per preserved register (a vector register may take two,
    # its halves) and one per control register.
    tests = [path for path in entry.get("register_test", []) if path.endswith(".cpp")]
    if tests and os.path.isfile(os.path.join(ROOT, tests[0])):
        with open(os.path.join(ROOT, tests[0]), encoding="utf-8") as test_file:
            rows = re.findall(r'\{"([^"]+)",\s*RegisterKind::(k\w+)', test_file.read())
        preserved = {re.sub(r" \(.*\)$", "", row) for row, kind in rows if kind == "kPreserved"}
        modes = [row for row, kind in rows if kind == "kMode"]
        if len(preserved) != len(entry.get("callee_saved", [])):
            problem("%s: %s checks %d preserved registers, the table lists %d" % (
                name, tests[0], len(preserved), len(entry.get("callee_saved", []))))
        if len(modes) != len(entry.get("control", [])):
            problem("%s: %s checks %d control registers, the table lists %d" % (
                name, tests[0], len(modes), len(entry.get("control", []))))

for text in problems:
    print("processors.json: " + text, file=sys.stderr)
if not problems:
    print("processors.json: %d processors agree with the tree" % len(table))
sys.exit(1 if problems else 0)
