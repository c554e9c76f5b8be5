"""The scratch copy a lab is checked in: a copy of the project, configured once with the labs'
tests registered, into which each submission is put in place of the file it replaces; then
built and tested by CMake and CTest (time limits, a cross build's emulator and crashes are
CTest's: the results are read from its JUnit report)."""

import filecmp
import json
import os
import re
import shutil
import subprocess
import xml.etree.ElementTree as ElementTree

from .facts import ROOT


# What CTest says of a test that a signal ended, by the signal's name.
CRASHES = {"SegFault": "SIGSEGV", "Subprocess aborted": "SIGABRT", "Illegal": "SIGILL",
           "Bus error": "SIGBUS", "Numerical": "SIGFPE", "Other": "a signal"}


class CannotRun(Exception):
    pass


def run(command, cwd=None, timeout=None, env=None):
    return subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, errors="replace", timeout=timeout,
                          env=env)


def copy_if_changed(source, target):
    """Copies a file only when its content differs, so that the next check in the same copy
    rebuilds only what changed."""
    if not (os.path.exists(target) and filecmp.cmp(source, target, shallow=False)):
        # A new time stamp, not the source's: make must see the file as newer than its objects.
        shutil.copyfile(source, target)
        shutil.copymode(source, target)


# What a student's clone holds besides the project (.gitignore): builds, and in the top
# directory what the lesson has them make there (gdb's core file of 18 MB, a benchmark's run).
LEFT_OUT_ANYWHERE = {".git", "build", "node_modules"}
LEFT_OUT_AT_THE_TOP = {"out.txt", "switch-costs.json", "switch-costs.svg"}


def left_out(folder, names):
    """The names in folder that the scratch copy leaves out (shutil.copytree's ignore)."""
    top = os.path.abspath(folder) == ROOT
    return [n for n in names if n in LEFT_OUT_ANYWHERE or n.endswith(".core")
            or (top and n in LEFT_OUT_AT_THE_TOP)]


class Tree:
    def __init__(self, work, name, preset, time_limit, reference=None):
        self.work = os.path.join(work, name)
        self.copy = os.path.join(self.work, "vlakna")
        self.preset = preset
        self.build_dir = os.path.join(self.copy, "build", preset)
        self.time_limit = time_limit
        self.reference = reference  # a file of the project to keep aside, as it is

    def prepare(self):
        shutil.copytree(ROOT, self.copy, copy_function=copy_if_changed, dirs_exist_ok=True,
                        ignore=left_out)
        options = ["-DVLAKNA_REQUIRE_ALL=OFF", "-DVLAKNA_LAB=ON",
                   "-DVLAKNA_LAB_TIME_LIMIT=%d" % self.time_limit]
        if self.reference:
            kept = os.path.join(self.work, "reference")
            os.makedirs(kept, exist_ok=True)
            copy_if_changed(os.path.join(ROOT, self.reference),
                            os.path.join(kept, os.path.basename(self.reference)))
            options.append("-DVLAKNA_LAB_REFERENCE_DIR=" + kept)
        if os.path.exists(os.path.join(self.build_dir, "CMakeCache.txt")):
            return  # configured by an earlier check; the build configures again if it must
        # What else the copy leaves out (viewer/node_modules, say) is no error here.
        environment = {k: v for k, v in os.environ.items() if k != "VLAKNA_REQUIRE_ALL"}
        configured = run(["cmake", "--preset", self.preset] + options, cwd=self.copy,
                         env=environment)
        if configured.returncode != 0:
            raise CannotRun("cmake --preset %s failed:\n%s" % (self.preset, configured.stdout))

    def put(self, source, replaced):
        copy_if_changed(source, os.path.join(self.copy, replaced))

    def build(self, targets):
        """(True, "") when the targets build, else (False, the build's words)."""
        built = run(["cmake", "--build", self.build_dir, "--parallel", "4", "--target"]
                    + targets, cwd=self.copy)
        return built.returncode == 0, built.stdout

    def commands(self, labels):
        """Each test's command line, as CTest runs it (with a cross build's emulator)."""
        listed = run(["ctest", "--test-dir", self.build_dir, "--show-only=json-v1", "-L",
                      labels])
        try:
            tests = json.loads(listed.stdout)["tests"]
        except (ValueError, KeyError):
            return {}
        return {t["name"].split("  #")[0]: t.get("command", []) for t in tests}

    def test(self, labels, select=None):
        """Runs the tests of the labels (and, with select, of that name pattern): a list of
        {name, status, output, seconds}, status being passed, failed or timeout."""
        report = os.path.join(self.work, "results.xml")
        if os.path.exists(report):
            os.remove(report)
        command = ["ctest", "--test-dir", self.build_dir, "-L", labels, "--output-junit", report,
                   "--timeout", str(self.time_limit), "-j", "4",
                   "--test-output-size-passed", "1000000", "--test-output-size-failed", "1000000"]
        if select:
            command += ["-R", select]
        ran = run(command)
        if not os.path.exists(report):
            raise CannotRun("ctest wrote no results:\n%s" % ran.stdout)
        # CTest's own words for each test that did not pass: a crash's signal, a time-out.
        words = {}
        for line in ran.stdout.splitlines():
            said = re.search(r"Test +#\d+: (.*?) \.+\s*\*\*\*(.*?)\s+[\d.]+ sec", line)
            if said:
                words[said.group(1).strip()] = said.group(2).strip()
        results = []
        for case in ElementTree.parse(report).getroot().iter("testcase"):
            failure = case.find("failure")
            out = case.find("system-out")
            output = out.text if out is not None and out.text else ""
            status = "passed"
            if case.get("status") == "fail" or failure is not None:
                message = failure.get("message", "") if failure is not None else ""
                status = "timeout" if "Timeout" in message or "Timeout" in output[-200:] \
                    else "failed"
                output = output + ("" if not message or message == "Failed" else
                                   "\n(" + message + ")")
            if case.find("skipped") is not None or "[  SKIPPED ]" in output:
                status = "passed"  # a test that does not apply here, as the suite has it
            elif case.get("status") in ("notrun", "disabled"):
                status = "failed"
            said = words.get(case.get("name"), "")
            if said.startswith("Timeout"):
                status = "timeout"
            elif said.startswith("Exception"):
                status = "crashed"
                output += "\n(CRASHED: %s)" % CRASHES.get(said.split(":", 1)[-1].strip(), said)
            results.append({"name": case.get("name").split("  #")[0], "status": status, "output": output,
                            "seconds": float(case.get("time", 0))})
        return results

    def clone(self, work):
        """The same tree, prepared and built, at work/NAME for a check of its own: every file
        copied (a submission's build writes only its own copy), the text files that name this
        tree's place naming the new one (the build's cache and makefiles), every time stamp
        kept, so that the build there rebuilds only what the submission changes."""
        target = Tree(work, os.path.basename(self.work), self.preset, self.time_limit,
                      self.reference)
        old, new = os.fsencode(self.work), os.fsencode(target.work)
        folders = []
        for folder, dirs, files in os.walk(old):
            # A build keeps the objects of a source outside its tree (the reference switch)
            # under a folder named after the source's whole path.
            there = new + folder[len(old):].replace(old.lstrip(b"/"), new.lstrip(b"/"))
            os.makedirs(there, exist_ok=True)
            folders.append((folder, there))
            for name in dirs + files:
                source, copy = os.path.join(folder, name), os.path.join(there, name)
                if os.path.islink(source):
                    os.symlink(os.readlink(source).replace(old, new), copy)
                elif name in files:
                    with open(source, "rb") as f:
                        data = f.read()
                    if old in data and b"\0" not in data:
                        data = data.replace(old, new)
                    with open(copy, "wb") as f:
                        f.write(data)
                    shutil.copystat(source, copy)
        for folder, there in reversed(folders):
            shutil.copystat(folder, there)
        return target
