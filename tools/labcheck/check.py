"""One submission checked: the checks before any test runs, the build, the tests in the lab
table's order, each failure explained, and the points of the lab table."""

import os
import re

from . import diagnose, facts as factlib, structure
from .tree import Tree

BANNER = re.compile(r"^(Running main\(\) from|Note: Google Test filter|\[==========\]|"
                    r"\[----------\]|\[ RUN      \]|\[       OK \]|\[  PASSED  \]|"
                    r"\[  FAILED  \] \d+ tests?, listed below|\s*\d+ FAILED TESTS?$|$)")


def explanation(output):
    """Every line of a failed test's output that says something: GoogleTest's frame lines
    left out, every assertion's expression, value and message kept."""
    return [line for line in output.splitlines() if not BANNER.match(line)]


def build_failure(output, submitted):
    """The build's lines that say what is wrong: the compiler's, the assembler's, the linker's."""
    name = os.path.basename(submitted)
    keep = [line for line in output.splitlines()
            if name in line or "error" in line.lower() or "undefined reference" in line
            or "warning" in line or line.startswith(" ")]
    return keep or output.splitlines()[-20:]


def rerun_command(command, name):
    """The command that reruns one test under gdb (under qemu's gdb stub for an emulated one)."""
    if not command:
        return None
    quoted = " ".join(_quote(word) for word in command)
    if "--gtest_filter" not in quoted and "switch_probe" not in quoted:
        quoted += " --gtest_filter=" + _quote(name)
    if os.path.basename(command[0]).startswith("qemu-"):
        program = next((w for w in command[1:] if os.path.isfile(w)), "")
        return ("%s -g 1234 %s & gdb-multiarch -ex 'target remote :1234' %s" % (
            command[0], " ".join(_quote(w) for w in command[1:]), program))
    return "gdb --args " + quoted


def _quote(word):
    return word if re.match(r"^[\w./=:,+-]+$", word) else "'" + word.replace("'", "'\\''") + "'"


class Outcome:
    def __init__(self, lab_name, lab, submitted, processor):
        self.lab_name, self.lab, self.file, self.processor = lab_name, lab, submitted, processor
        self.before = []  # what stops the tests from running
        self.items = {item["name"]: {"name": item["name"], "points": item["points"],
                                     "earned": 0, "status": "not run", "explanation": []}
                      for item in lab["tests"]}
        self.notes = []

    def grade(self, results, explain=None):
        """Marks the table's tests that results cover."""
        for item in self.lab["tests"]:
            mine = [r for r in results if re.search(item["ctest"], r["name"])]
            if not mine:
                continue
            entry = self.items[item["name"]]
            entry["ctest"] = [r["name"] for r in mine]
            lines, skipped = [], []
            for r in mine:
                extra = explain(r) if explain else None
                # A skip is no pass: only a test the lab's table lets skip where it cannot
                # run may, and then it counts for nothing either way.
                if r["status"] == "skipped" and not extra and any(
                        re.search(p, r["name"]) for p in self.lab.get("may_skip", [])):
                    skipped.append(r["name"])
                    continue
                if r["status"] == "passed" and not extra:
                    continue
                lines.append("%s: %s" % (r["name"], {
                    "passed": "found wrong", "failed": "FAILED", "crashed": "CRASHED",
                    "timeout": "TIMED OUT", "unfinished": "DID NOT FINISH",
                    "skipped": "SKIPPED, which this test may not"}[r["status"]]))
                why = r.get("why", [])
                lines += ["  " + line for line in why]
                lines += ["  " + line for line in (extra if extra else explanation(r["output"]))
                          if line not in why]
                if r.get("rerun") and not any("under gdb" in line for line in lines):
                    lines.append("  rerun it under gdb: " + r["rerun"])
                if r.get("stuck"):
                    lines += ["  " + line for line in r["stuck"]]
            entry["status"] = "failed" if lines else "passed"
            entry["earned"] = 0 if lines else item["points"]
            if not lines and len(skipped) == len(mine):
                entry["status"], entry["earned"] = "skipped", 0  # its points leave the maximum
            elif not lines and skipped:
                lines = ["skipped here, as the lab's table lets them: " + ", ".join(skipped)]
            entry["explanation"] = lines

    def as_dict(self):
        items = list(self.items.values())
        return {"lab": self.lab_name, "processor": self.processor, "file": self.file,
                "before_tests": self.before, "tests": items, "notes": self.notes,
                "earned": sum(i["earned"] for i in items),
                "points": sum(i["points"] for i in items if i["status"] != "skipped"),
                "passed": not self.before and all(i["status"] in ("passed", "skipped")
                                                  for i in items)}


def human(report):
    out = ["lab-check %s %s%s" % (report["lab"], report["file"],
                                  " (%s)" % report["processor"] if report["processor"] else "")]
    for line in report["before_tests"]:
        out.append(line)
    for item in report["tests"]:
        out.append("%-10s %-8s %d/%d" % (item["name"], item["status"].upper(), item["earned"],
                                         item["points"]))
        out += ["  " + line for line in item["explanation"]]
    out += report["notes"]
    out.append("Total: %d of %d points: %s" % (report["earned"], report["points"],
                                              "PASS" if report["passed"] else "FAIL"))
    return "\n".join(out)


def _with_reruns(tree, labels, results):
    commands = tree.commands(labels)
    for r in results:
        if r["status"] != "passed":
            r["rerun"] = rerun_command(commands.get(r["name"]), r["name"])
    return results, commands


def check_switch(work, lab_name, lab, source, processor):
    facts = factlib.processor(processor)
    outcome = Outcome(lab_name, lab, source, processor)
    reference = factlib.lab_path(lab, "reference", processor)
    frame = diagnose.Frame(facts, os.path.join(factlib.ROOT, reference))
    tree = Tree(work, "%s-%s" % (lab_name, processor), facts["preset"], lab["time_limit"],
                reference=reference)
    os.makedirs(tree.work, exist_ok=True)
    assembled = structure.Assembled(source, facts, os.path.join(factlib.ROOT, "fibers", "posix"),
                                    tree.work)
    outcome.before = assembled.problems()
    if outcome.before:
        return outcome
    tree.prepare()
    tree.put(source, factlib.lab_path(lab, "submitted", processor))
    built, words = tree.build(["switch_probe", "fiber_tests", "handshake_tests"])
    if not built:
        outcome.before = ["Your switch does not build:"] + [
            "  " + line for line in build_failure(words, source)]
        return outcome
    # The probe first, then the register test on its own, then the others.
    probe, _ = _with_reruns(tree, "^lab_probe$", tree.test("^lab_probe$"))
    explain = {"LabProbe.resume": diagnose.explain_resume, "LabProbe.new": diagnose.explain_new}

    def probe_lines(result):
        lines = explain[result["name"]](frame, result["output"], assembled.line_of)
        if result["status"] != "passed" and not lines:
            lines = explanation(result["output"])[-12:] or ["(it printed nothing)"]
        return lines
    outcome.grade(probe, probe_lines)
    registers, _ = _with_reruns(tree, "^fiber_tests$", tree.test("^fiber_tests$", "Registers"))
    outcome.grade(registers)
    rest, _ = _with_reruns(tree, "^(fiber_tests|handshake_tests)$",
                           [r for r in tree.test("^(fiber_tests|handshake_tests)$")
                            if "Registers" not in r["name"]])
    outcome.grade(rest)
    outcome.notes += tree.unlisted
    if not all(i["status"] == "passed" for i in outcome.items.values()):
        outcome.notes.append("The frame your switch keeps beside the one fiber_prepare lays: %s."
                             % frame.table())
        outcome.notes.append("Step through your switch in the switch viewer: (cd %s &&"
                             " tools/switch-viewer --preset %s)" % (tree.copy, facts["preset"]))
    return outcome


def stuck(command, tree, seconds):
    """Runs a test that ran out of time again under gdb, in the sandbox, and at the time-out
    asks the project's gdb commands what each fiber was doing: info fibers, fiber bt all."""
    script = os.path.join(tree.copy, "fibers", "posix", "vlakna-gdb.py")
    output, late = tree.gdb_at_time_out(command, ["source " + script, "run", "info fibers",
                                                  "fiber bt all", "kill"], seconds)
    if late:
        return ["gdb did not answer in time."]
    keep, on = [], False
    for line in output.splitlines():
        if line.startswith(("Program received signal", "  Id", "   Id")) or "Handle" in line:
            on = True
        if on and not line.startswith(("[Inferior", "[Thread debugging", "Using host", "Kill the")):
            keep.append(line)
    return ["At the time-out (%d s) each fiber was (gdb: info fibers, fiber bt all):" % seconds] \
        + ["  " + line for line in keep]


def check_program(work, lab_name, lab, source):
    outcome = Outcome(lab_name, lab, source, None)
    tree = Tree(work, lab_name, "default", lab["time_limit"])
    os.makedirs(tree.work, exist_ok=True)
    tree.prepare()
    tree.put(source, lab["submitted"])
    target = "lab_%s_tests" % lab_name
    built, words = tree.build([target])
    if not built:
        outcome.before = ["Your %s does not build:" % os.path.basename(lab["submitted"])] + [
            "  " + line for line in build_failure(words, lab["submitted"])]
        return outcome
    labels = "^lab_%s$" % lab_name
    results, commands = _with_reruns(tree, labels, tree.test(labels))
    for r in results:
        if r["status"] == "timeout" and commands.get(r["name"]):
            r["stuck"] = stuck(commands[r["name"]], tree, lab["time_limit"])
    outcome.grade(results)
    outcome.notes += tree.unlisted
    return outcome
