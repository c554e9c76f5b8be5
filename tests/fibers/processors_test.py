"""Holds fibers/processors.json to the tree it describes, by the checklist of docs/processors.md
("Adding a processor"): for every processor of the table, each step the checklist names is
there, and a missing one is named by its step. Besides, every switch routine of the tree has an
entry, every file an entry names exists, the processor's own name picks it in the build, and the
places that list processors (the viewer's recordings and explanations) list the table's.

Usage: python3 processors_test.py [SOURCE_ROOT]   (exits nonzero, naming each disagreement)"""

import glob
import json
import os
import re
import sys

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                       os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.dont_write_bytecode = True  # no compiled copy of the readers left in the source tree
sys.path.insert(0, os.path.join(ROOT, "fibers"))
sys.path.insert(0, os.path.join(ROOT, "viewer"))
import processors  # noqa: E402
import decoder  # noqa: E402

# The checklist's steps, by number, as docs/processors.md gives them.
STEPS = {
    1: "the switch",
    2: "the register test",
    3: "the table's entry",
    4: "the presets",
    5: "the packages",
    6: "the mutation plan",
    7: "the decoder",
    8: "the viewer's recordings",
    9: "the ELF machine",
    10: "the debugger",
}
REQUIRED = ("system_processor", "switch", "register_test", "preset", "triplet", "sysroot",
            "emulator", "emulator_options", "debian", "elf_machine", "gdb", "gdb_architecture",
            "decoder", "delay_slot_branches", "word_bytes", "byte_order", "stack_pointer",
            "program_counter", "return_address", "flags", "callee_saved", "control", "tail_call")
FILE_KEYS = ("switch", "register_test", "windows_toolchain", "windows_register_test")
CROSS_TOOLCHAIN = "cmake/toolchains/linux-cross.cmake"

problems = []


def problem(name, step, text):
    problems.append("%s: step %d (%s): %s" % (name, step, STEPS[step], text))


def read(relative):
    with open(os.path.join(ROOT, relative), encoding="utf-8") as file:
        return file.read()


described = json.loads(read("fibers/processors.json"))["_keys"]
table = processors.load(os.path.join(ROOT, "fibers", "processors.json"))
presets = json.loads(read("CMakePresets.json"))
kinds = {kind: {preset["name"]: preset for preset in presets[kind + "Presets"]}
         for kind in ("configure", "build", "test", "workflow")}
configure = kinds["configure"]
install_deps = set(re.findall(r"[\w.:+-]+", read("tools/install-deps")))
mutate_switch = read("tools/mutate-switch")
decoder_test = read("viewer/decoder_test.py")
index_html = read("viewer/index.html")
explanations = read("viewer/explanations.js")
maintaining = read("docs/maintaining.md")


def inherited(kind, name, key):
    """A preset's key, following what it inherits (the first parent that has it)."""
    preset = kinds[kind].get(name, {})
    if key in preset:
        return preset[key]
    parents = preset.get("inherits", [])
    for parent in [parents] if isinstance(parents, str) else parents:
        value = inherited(kind, parent, key)
        if value is not None:
            return value
    return None


def inherits(kind, name, ancestor):
    parents = kinds[kind].get(name, {}).get("inherits", [])
    parents = [parents] if isinstance(parents, str) else parents
    return ancestor in parents or any(inherits(kind, parent, ancestor) for parent in parents)


def cache_variable(name, variable):
    preset = configure.get(name, {})
    value = preset.get("cacheVariables", {}).get(variable)
    if value is None and preset.get("inherits"):
        parents = preset["inherits"]
        for parent in [parents] if isinstance(parents, str) else parents:
            value = value or cache_variable(parent, variable)
    return value.get("value") if isinstance(value, dict) else value


def check_presets(name, entry):
    preset = entry.get("preset")
    if not preset:
        problem(name, 4, "no preset")
        return
    for kind in ("configure", "build", "test", "workflow"):
        if preset not in kinds[kind]:
            problem(name, 4, "no %s preset %s in CMakePresets.json" % (kind, preset))
    if preset not in configure:
        return
    steps = [(step["type"], step["name"])
             for step in kinds["workflow"].get(preset, {}).get("steps", [])]
    if steps[:3] != [("configure", preset), ("build", preset), ("test", preset)]:
        problem(name, 4, "workflow %s does not configure, build and test %s" % (preset, preset))
    toolchain = (inherited("configure", preset, "toolchainFile") or "").replace(
        "${sourceDir}/", "")
    if entry.get("triplet"):
        if toolchain != CROSS_TOOLCHAIN:
            problem(name, 4, "preset %s uses %s, not %s" % (preset, toolchain or "no toolchain",
                                                            CROSS_TOOLCHAIN))
        named = cache_variable(preset, "vlakna_toolchain_processor")
        if named != name:
            problem(name, 4, "preset %s gives vlakna_toolchain_processor %s" % (preset, named))
    elif toolchain and "set(CMAKE_SYSTEM_PROCESSOR %s)" % name not in read(toolchain):
        problem(name, 4, "%s does not name the processor" % toolchain)
    if entry.get("emulator") and not inherits("test", preset, "emulated"):
        problem(name, 4, "test preset %s does not inherit emulated" % preset)
    if "`cmake --workflow --preset %s`" % preset not in maintaining:
        problem(name, 4, "docs/maintaining.md's table of configurations has no row for %s" % preset)


def check_packages(name, entry):
    wanted = []
    if entry.get("triplet"):
        wanted.append("g++-" + entry["triplet"])
    if entry.get("emulator"):
        wanted.append("qemu-user")
    if entry.get("gdb"):
        wanted.append(entry["gdb"])
    for package in wanted:
        if package not in install_deps:
            problem(name, 5, "tools/install-deps does not install %s" % package)


def check_register_test(name, entry):
    paths = entry.get("register_test") or []
    if len(paths) != 2 or sorted(os.path.splitext(p)[1] for p in paths) != [".S", ".cpp"]:
        problem(name, 2, "register_test names %s, not its routine (.S) and table (.cpp)" % paths)
        return
    test = next(p for p in paths if p.endswith(".cpp"))
    if not os.path.isfile(os.path.join(ROOT, test)):
        return  # said with the files
    # One row per preserved register (a vector register may take two, its halves) and one per
    # control register.
    rows = re.findall(r'\{"([^"]+)",\s*RegisterKind::(k\w+)', read(test))
    preserved = {re.sub(r" \(.*\)$", "", row) for row, kind in rows if kind == "kPreserved"}
    modes = [row for row, kind in rows if kind == "kMode"]
    if len(preserved) != len(entry.get("callee_saved", [])):
        problem(name, 2, "%s checks %d preserved registers, the table lists %d" % (
            test, len(preserved), len(entry.get("callee_saved", []))))
    if len(modes) != len(entry.get("control", [])):
        problem(name, 2, "%s checks %d control registers, the table lists %d" % (
            test, len(modes), len(entry.get("control", []))))


def check_mutation_plan(name):
    plan = re.search(r"^switch_routine %s\n((?:(?:#.*|restore .*)\n)*)" % re.escape(name),
                     mutate_switch, re.M)
    if not plan:
        problem(name, 6, "no switch_routine %s line in tools/mutate-switch" % name)
    elif not re.search(r"^restore ", plan.group(1), re.M):
        problem(name, 6, "no restore line after switch_routine %s in tools/mutate-switch" % name)


def check_decoder(name, entry):
    if decoder.decoder_of(name) is None:
        problem(name, 7, "its decoder %s is none of viewer/decoder.py's" % entry.get("decoder"))
    if not re.search(r'^\s*\("%s", ' % re.escape(name), decoder_test, re.M):
        problem(name, 7, "no line of its disassembly in viewer/decoder_test.py")


def recordings_list():
    """viewer/index.html's list of recordings: one script per processor with a switch of its
    own, in the table's order."""
    return ['<script src="recordings/%s.js" onerror="this.remove()"></script>' % name
            for name, entry in table.items() if entry.get("switch")]


def check_debugger(name, entry):
    if not entry.get("gdb") or not entry.get("gdb_architecture"):
        problem(name, 10, "no gdb or gdb_architecture")
    elif entry.get("emulator") and entry["gdb"] != "gdb-multiarch":
        problem(name, 10, "an emulated build is debugged through qemu's stub with gdb-multiarch,"
                " not %s" % entry["gdb"])


switches = {entry["switch"] for entry in table.values() if entry.get("switch")}
for path in sorted(glob.glob(os.path.join(ROOT, "fibers", "posix", "context_*.S"))):
    relative = os.path.relpath(path, ROOT)
    if relative not in switches:
        problems.append("%s: no processor of the table has it as its switch" % relative)

machines = {}
for name, entry in table.items():
    for key in REQUIRED:
        if key not in entry:
            problem(name, 3, "no %s" % key)
    for key in entry:
        if key not in described:
            problem(name, 3, "%s is not described in _keys" % key)
    for key in FILE_KEYS:
        paths = entry.get(key) or []
        for path in [paths] if isinstance(paths, str) else paths:
            if not os.path.isfile(os.path.join(ROOT, path)):
                problem(name, 1 if key == "switch" else 2 if "register" in key else 4,
                        "%s %s does not exist" % (key, path))
    if not entry.get("switch"):
        problem(name, 1, "no switch")

    # The build takes the first processor whose system_processor matches and whose ABI the
    # compiler has (cmake/processor.cmake); a toolchain file sets CMAKE_SYSTEM_PROCESSOR to the
    # processor's own name. An entry before it that matches too must be another ABI's.
    for other, e in table.items():
        if other == name:
            break
        if re.search(e.get("system_processor", "^$"), name) and (
                not e.get("abi") or not entry.get("abi")
                or e["abi"].get("compiler") == entry["abi"].get("compiler")):
            problem(name, 3, "the build takes %s for CMAKE_SYSTEM_PROCESSOR %s" % (other, name))
            break
    if not re.search(entry.get("system_processor", "^$"), name):
        problem(name, 3, "its system_processor does not match its own name")

    check_register_test(name, entry)
    check_presets(name, entry)
    if entry.get("windows_preset") and entry["windows_preset"] not in kinds["workflow"]:
        problem(name, 4, "windows_preset %s is no workflow preset" % entry["windows_preset"])
    check_packages(name, entry)
    check_mutation_plan(name)
    check_decoder(name, entry)
    if not isinstance(entry.get("elf_machine"), int):
        problem(name, 9, "elf_machine %s is not e_machine's number" % entry.get("elf_machine"))
    else:
        variant = (entry["elf_machine"], (entry.get("abi") or {}).get("elf_flags"))
        if variant in machines:
            problem(name, 9, "%s has the same ELF machine and ABI flags" % machines[variant])
        machines[variant] = name
    check_debugger(name, entry)

listed = re.findall(r'<script src="recordings/[^"]*"[^>]*></script>', index_html)
if listed != recordings_list():
    problems.append("viewer/index.html: step 8 (%s): its list of recordings is not the table's;"
                    " it must read:\n%s" % (STEPS[8], "\n".join(recordings_list())))
for named in sorted(set(re.findall(r'"(\w+):[\w-]+":', explanations))):
    if named not in table:
        problems.append("viewer/explanations.js: %s is no processor of the table" % named)

for text in problems:
    print("processors.json: " + text, file=sys.stderr)
if not problems:
    print("processors.json: %d processors agree with the tree, every step of the checklist"
          " there" % len(table))
sys.exit(1 if problems else 0)
