"""One submission checked: the checks before any test runs, the build, the tests in the lab
table's order, each failure explained, and the points of the lab table."""

import os
import re

from . import diagnose, facts as factlib, record, structure
from .tree import Tree, program_command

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


def rerun_command(command, name, work=None):
    """The command that reruns one test under gdb (under qemu's gdb stub for an emulated one),
    as the student types it in their own clone once tools/lab-check has checked their file
    there: the scratch copy's paths under work (a teacher's, say) as they are under the
    default, build/lab-check/."""
    if not command:
        return None
    if work:
        command = [_in_clone(word, work) for word in command]
    quoted = " ".join(_quote(word) for word in command)
    if "--gtest_filter" not in quoted and not re.search(r"(switch|record)_probe", quoted):
        quoted += " --gtest_filter=" + _quote(name)
    if os.path.basename(command[0]).startswith("qemu-"):
        program = next((w for w in command[1:] if w.startswith(DEFAULT_WORK + "/")
                        or os.path.isfile(w)), "")
        return ("%s -g 1234 %s & gdb-multiarch -ex 'target remote :1234' %s" % (
            command[0], " ".join(_quote(w) for w in command[1:]), program))
    return "gdb --args " + quoted


DEFAULT_WORK = os.path.join("build", "lab-check")


def _in_clone(word, work):
    work = os.path.abspath(work).rstrip("/") + "/"
    return DEFAULT_WORK + "/" + word[len(work):] if word.startswith(work) else word


# What a runtime error's code means, where a mistake in a lab is its likely cause.
RUNTIME_ERRORS = {
    12: "Runtime error 12 is out of memory (ENOMEM): no room for one more fiber's stack. Each"
        " fiber keeps its stack until it is deleted, and a process may hold about 32,700"
        " mappings at once: a scheduler that never deletes a finished task's fiber"
        " (DeleteFiber) runs out after about that many tasks, however few are alive.",
    22: "Runtime error 22 is an invalid argument (EINVAL): here, SwitchToFiber to a fiber that is"
        " no more. It was deleted, or never made: a scheduler that deletes a task's fiber while"
        " the task still has turns to run switches to it later.",
}
# A switch lab's tests are the project's own, which make such errors on purpose (a test that a
# bad handle is refused) and run no scheduler of the student's: there the sentence says only
# what the code is.
SWITCH_RUNTIME_ERRORS = {
    12: "Runtime error 12 is out of memory (ENOMEM): no room for one more fiber's stack.",
    22: "Runtime error 22 is an invalid argument (EINVAL): here, SwitchToFiber to a fiber that is"
        " no more, deleted or never made.",
}


def meanings(output, kind="program"):
    """A sentence for each runtime error the output reports, by its code."""
    table = SWITCH_RUNTIME_ERRORS if kind == "switch" else RUNTIME_ERRORS
    codes = [int(code) for code in re.findall(r"Runtime error (\d+) at", output)]
    return [table[code] for code in dict.fromkeys(codes) if code in table]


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

    def grade(self, results, explain=None, kept=None):
        """Marks the table's tests that results cover. A column the table shares among the
        registers (share: "registers") earns its points in proportion to the registers the
        probe found kept (kept: {register: kept?}), none where the probe found nothing."""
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
                          # The runner's own line of a sentence already given above.
                          if not any(line.endswith(w) for w in why)]
                lines += ["  " + line for line in meanings(r["output"], self.lab["kind"])]
                if r.get("rerun") and not any("under gdb" in line for line in lines):
                    lines.append("  rerun it under gdb, in your clone once tools/lab-check has"
                                 " checked your file there: " + r["rerun"])
                if r.get("stuck"):
                    lines += ["  " + line for line in r["stuck"]]
            earned = 0 if lines else item["points"]
            if item.get("share") == "registers" and kept is not None:
                # What the probe found, whatever the test's own end: a test program that ends
                # early cannot earn these points for itself.
                earned = _whole(round(item["points"] * sum(kept.values()) / len(kept), 2)) \
                    if kept else 0
                if not kept:
                    lines.append("The probe could check no register: its resume scenario did not"
                                 " get that far. 0 of %d points." % item["points"])
                elif earned < item["points"]:
                    where = "in their own field of the context" \
                        if self.lab.get("probe") == "record" else "where the frame keeps them"
                    lines.append("The probe saw %d of the %d registers it could check kept"
                                 " (loaded back as they were, and saved %s): %g of %d points." % (
                                     sum(kept.values()), len(kept), where, earned,
                                     item["points"]))
            entry["status"] = "failed" if lines else "passed"
            entry["earned"] = earned
            if not lines and len(skipped) == len(mine):
                entry["status"], entry["earned"] = "skipped", 0  # its points leave the maximum
            elif not lines and skipped:
                lines = ["skipped here, as the lab's table lets them: " + ", ".join(skipped)]
            entry["explanation"] = lines

    def as_dict(self):
        items = list(self.items.values())
        return {"lab": self.lab_name, "processor": self.processor, "file": self.file,
                "before_tests": self.before, "tests": items, "notes": self.notes,
                "earned": _whole(round(sum(i["earned"] for i in items), 2)),
                "points": sum(i["points"] for i in items if i["status"] != "skipped"),
                "passed": not self.before and all(i["status"] in ("passed", "skipped")
                                                  for i in items)}


def _whole(points):
    """Points as the CSV and the JSON give them: 2, not 2.0, where a share came out whole."""
    return int(points) if points == int(points) else points


def human(report):
    out = ["lab-check %s %s%s" % (report["lab"], report["file"],
                                  " (%s)" % report["processor"] if report["processor"] else "")]
    for line in report["before_tests"]:
        out.append(line)
    # One column of names as wide as the longest, so that every status stands in line.
    width = max([10] + [len(item["name"]) for item in report["tests"]])
    for item in report["tests"]:
        out.append("%-*s %-8s %g/%d" % (width, item["name"], item["status"].upper(),
                                        item["earned"], item["points"]))
        out += ["  " + line for line in item["explanation"]]
    out += report["notes"]
    out.append("Total: %g of %d points: %s" % (
        report["earned"], report["points"], "PASS" if report["passed"] else "FAIL"))
    return "\n".join(out)


def _with_reruns(tree, labels, results):
    commands = {name: program_command(command)
                for name, command in tree.commands(labels).items()}
    for r in results:
        if r["status"] != "passed":
            r["rerun"] = rerun_command(commands.get(r["name"]), r["name"],
                                       os.path.dirname(tree.work))
    return results, commands


def lab_tree(work, lab_name, lab, processor):
    """The scratch tree a lab is checked in (a batch prepares one and copies it for each). The
    record lab's is the fiber layer with the lab's variant applied, and no reference in it: its
    probe needs none, and its reference is a solution."""
    if lab["kind"] == "switch" and lab.get("probe") == "record":
        return Tree(work, "%s-%s" % (lab_name, processor), factlib.processor(processor)["preset"],
                    lab["time_limit"], variant=lab["variant"])
    if lab["kind"] == "switch":
        return Tree(work, "%s-%s" % (lab_name, processor), factlib.processor(processor)["preset"],
                    lab["time_limit"], reference=factlib.lab_path(lab, "reference", processor))
    return Tree(work, lab_name, "default", lab["time_limit"])


def lab_targets(lab_name, lab):
    if lab["kind"] == "switch":
        return [_probe_kind(lab).target, "fiber_tests", "handshake_tests"]
    return ["lab_%s_tests" % lab_name]


class SwitchProbe:
    """The switch lab's probe (tests/labs/switch_probe.cpp), explained against the frame of the
    reference switch (diagnose.py)."""
    target, suite, label = "switch_probe", "LabProbe", "^lab_probe$"

    def __init__(self, facts, lab):
        self.facts = facts
        reference = factlib.lab_path(lab, "reference", facts["name"])
        self.frame = diagnose.Frame(facts, os.path.join(factlib.ROOT, reference))

    def explain(self, scenario, said, line_of):
        explain = {"resume": diagnose.explain_resume, "new": diagnose.explain_new}[scenario]
        return explain(self.frame, said, line_of)

    def kept(self, resumed):
        return diagnose.registers_kept(self.frame, resumed)

    def notes(self, tree):
        return ["The frame your switch keeps beside the one fiber_prepare lays: %s."
                % self.frame.table(),
                "Step through your switch in the switch viewer, in your clone once"
                " tools/lab-check has checked your file there: (cd %s &&"
                " tools/switch-viewer --preset %s)" % (
                    _in_clone(tree.copy + "/", os.path.dirname(tree.work)).rstrip("/"),
                    self.facts["preset"])]


def _probe_kind(lab):
    return record.Probe if lab.get("probe") == "record" else SwitchProbe


def check_switch(work, lab_name, lab, source, processor):
    facts = factlib.processor(processor)
    outcome = Outcome(lab_name, lab, source, processor)
    probe_of = _probe_kind(lab)(facts, lab)
    tree = lab_tree(work, lab_name, lab, processor)
    os.makedirs(tree.work, exist_ok=True)
    includes = [os.path.join(factlib.ROOT, "fibers", "posix")] + (
        [os.path.join(factlib.ROOT, lab["include"])] if lab.get("include") else [])
    assembled = structure.Assembled(source, facts, includes, tree.work, needed=lab.get("needs"))
    outcome.before = assembled.problems()
    if outcome.before:
        return outcome
    tree.prepare()
    tree.put(source, factlib.lab_path(lab, "submitted", processor))
    built, words = tree.build(lab_targets(lab_name, lab))
    if not built:
        outcome.before = ["Your switch does not build:"] + [
            "  " + line for line in build_failure(words, source)]
        return outcome
    # The probe first, then the register test on its own, then the others. The probe writes
    # what it found to a file of its scenario's name in a folder of the checker's choosing, out
    # of reach of whatever the switch prints.
    probe, _ = _with_reruns(tree, probe_of.label,
                            tree.test(probe_of.label, folders=["VLAKNA_PROBE_RESULTS"]))
    found = os.path.join(tree.results, "vlakna_probe_results")
    # Read now: the next test run starts its results afresh.
    probe_said = {}
    for result in probe:
        try:
            with open(os.path.join(found, result["name"].split(".", 1)[1]),
                      errors="replace") as f:
                probe_said[result["name"]] = f.read()
        except OSError:
            probe_said[result["name"]] = ""
    resume_name = probe_of.suite + ".resume"

    def said(result):
        return probe_said.get(result["name"], "")

    def probe_lines(result):
        lines = probe_of.explain(result["name"].split(".", 1)[1], said(result), assembled.line_of)
        if lines and result["name"] == resume_name:
            lines = assembled.misnamed() + lines
        if result["status"] != "passed" and not lines:
            lines = explanation(result["output"])[-12:] or ["(it printed nothing)"]
        return lines
    outcome.grade(probe, probe_lines)
    resumed = next((said(r) for r in probe if r["name"] == resume_name), "")
    kept = probe_of.kept(resumed)
    if not _hung(outcome, probe):
        registers, _ = _with_reruns(tree, "^fiber_tests$",
                                    tree.test("^fiber_tests$", "Registers"))
        outcome.grade(registers, kept=kept)
        if not _hung(outcome, registers):
            rest, _ = _with_reruns(tree, "^(fiber_tests|handshake_tests)$",
                                   [r for r in tree.test("^(fiber_tests|handshake_tests)$")
                                    if "Registers" not in r["name"]])
            outcome.grade(rest)
    outcome.notes += tree.unlisted
    if not all(i["status"] == "passed" for i in outcome.items.values()):
        outcome.notes += probe_of.notes(tree)
    return outcome


def _hung(outcome, results):
    """Whether a test of results ran out of time: a switch that hangs once hangs in every test,
    each waiting out its limit, so the tests not yet run are left so, and the report says why."""
    hung = [r["name"] for r in results if r["status"] == "timeout"]
    if not hung:
        return False
    for entry in outcome.items.values():
        if entry["status"] == "not run":
            entry["explanation"] = ["not run: %s ran out of time, and a switch that hangs there"
                                    " hangs in these tests too" % hung[0]]
    return True


def stuck(command, tree, seconds, crashed=None):
    """Runs a test that ran out of time again under gdb, in the sandbox, and at the time-out
    asks the project's gdb commands what each fiber was doing: info fibers, fiber bt all. For a
    test that crashed (crashed: the signal's name), the same where the signal stops it, with the
    backtrace of the fiber that crashed, down to its source line, first."""
    copy = tree.copy
    script = os.path.join(copy, "fibers", "posix", "vlakna-gdb.py")
    output, late = tree.gdb_at_time_out(
        command, ["source " + script, "run"] + (["bt"] if crashed else [])
        + ["info fibers", "fiber bt all", "kill"], seconds)
    if late:
        return ["gdb did not answer in time."]
    keep, on = [], False
    for line in output.splitlines():
        if line.startswith(("Program received signal", "  Id", "   Id")) or "Handle" in line:
            on = True
        # GoogleTest's own frames below the test's body say nothing of the submission.
        if on and not GDB_CHATTER.match(line) and not GTEST_FRAME.match(line):
            # Paths as they are in the student's own clone, not in the scratch copy.
            keep.append(line.replace(copy.rstrip("/") + "/", ""))
    if crashed:
        if not keep:
            return ["Run again under gdb, it did not crash: what it does depends on what memory"
                    " held before (a fiber used after it was deleted?)."]
        return ["Where it crashed (%s), and what each fiber was doing (gdb: bt, info fibers,"
                " fiber bt all):" % crashed] + ["  " + line for line in keep]
    return ["At the time-out (%d s) each fiber was (gdb: info fibers, fiber bt all):" % seconds] \
        + ["  " + line for line in keep]


GDB_CHATTER = re.compile(r"^(\[Inferior|\[Thread debugging|Using host|Kill the)")
GTEST_FRAME = re.compile(r"^#\d+ +0x[0-9a-f]+ in (.* testing::|testing::|main \()")


def check_program(work, lab_name, lab, source):
    outcome = Outcome(lab_name, lab, source, None)
    tree = lab_tree(work, lab_name, lab, None)
    os.makedirs(tree.work, exist_ok=True)
    tree.prepare()
    tree.put(source, lab["submitted"])
    built, words = tree.build(lab_targets(lab_name, lab))
    if not built:
        outcome.before = ["Your %s does not build:" % os.path.basename(lab["submitted"])] + [
            "  " + line for line in build_failure(words, lab["submitted"])]
        return outcome
    labels = "^lab_%s$" % lab_name
    results, commands = _with_reruns(tree, labels, tree.test(labels))
    # Each test that ran out of time again under gdb would cost its limit once more: the first
    # shows what the fibers were doing.
    timed_out = [r for r in results if r["status"] == "timeout" and commands.get(r["name"])]
    if timed_out:
        timed_out[0]["stuck"] = stuck(commands[timed_out[0]["name"]], tree,
                                      lab["time_limit"])
    for r in timed_out[1:]:
        r["stuck"] = ["What the fibers were doing: see %s, which ran out of time too."
                      % timed_out[0]["name"]]
    for r in results:
        if r["status"] == "crashed" and commands.get(r["name"]):
            signal_name = re.search(r"\(CRASHED: (.*)\)", r["output"])
            r["stuck"] = stuck(commands[r["name"]], tree, lab["time_limit"],
                               crashed=signal_name.group(1) if signal_name else "a signal")
    outcome.grade(results)
    outcome.notes += tree.unlisted
    return outcome
