"""The scratch copy a lab is checked in: a copy of the project, configured once with the labs'
tests registered, into which each submission is put in place of the file it replaces; then
built and tested by CMake and CTest, each in a sandbox (sandbox.py). A test passes only when
GoogleTest itself recorded it as finished and passed, in its XML report of that run, and CTest
passed it too (time limits, a cross build's emulator and crashes are CTest's, read from its
JUnit report)."""

import filecmp
import fnmatch
import glob
import json
import os
import re
import shutil
import subprocess
import xml.etree.ElementTree as ElementTree

from . import sandbox
from .facts import ROOT


# What CTest says of a test that a signal ended, by the signal's name.
CRASHES = {"SegFault": "SIGSEGV", "Subprocess aborted": "SIGABRT", "Illegal": "SIGILL",
           "Bus error": "SIGBUS", "Numerical": "SIGFPE", "Other": "a signal"}


class CannotRun(Exception):
    pass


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


# What a submission must not see: the reference solutions and the checker's own answers (those
# of the lab table's handout list, and every wrong answer).
def secrets():
    with open(os.path.join(ROOT, "docs", "labs", "labs.json")) as f:
        listed = json.load(f)["left_out_of_handout"]
    return listed + ["tests/labs/answers", "tests/labs/wrong"]


def is_secret(relative):
    return any(relative == p or relative.startswith(p + "/") or fnmatch.fnmatch(relative, p)
               for p in secrets())


def left_out(folder, names):
    """The names in folder that the scratch copy leaves out (shutil.copytree's ignore)."""
    top = os.path.abspath(folder) == ROOT
    inside = os.path.relpath(os.path.abspath(folder), ROOT)
    return [n for n in names if n in LEFT_OUT_ANYWHERE or n.endswith(".core")
            or (top and n in LEFT_OUT_AT_THE_TOP)
            or is_secret(os.path.normpath(os.path.join(inside, n)))]


def sanitized(name):
    """The file name the runner gives a test's GoogleTest report: its --gtest_filter value."""
    return re.sub(r"[^A-Za-z0-9._-]", "_", name) + ".xml"


# The runner's words, and what a test's output says when the fiber layer ended its thread.
ENDED = re.compile(r"the test program ended, with status (\d+), before the test finished")


def gtest_filter(command):
    return next((w.split("=", 1)[1] for w in command or [] if w.startswith("--gtest_filter=")),
                None)


def recorded(folder, name):
    """What GoogleTest's own report of a run says of the test name: passed, skipped, failed,
    unstarted, or None where there is no report, or one that does not show the test
    finished."""
    try:
        root = ElementTree.parse(os.path.join(folder, sanitized(name))).getroot()
    except (OSError, ElementTree.ParseError):
        return None, []
    for case in root.iter("testcase"):
        if "%s.%s" % (case.get("classname"), case.get("name")) != name:
            continue
        if case.get("status") != "run" or case.get("result", "completed") not in (
                "completed", "skipped"):
            return None, []
        if case.get("timestamp", "").startswith("1970-01-01T00:00:00"):
            # Listed as run, but never started: a global set-up skipped or failed.
            return "unstarted", []
        failures = [f.get("message", "") for f in case.findall("failure")]
        if failures:
            return "failed", failures
        if case.get("result") == "skipped" or case.find("skipped") is not None:
            return "skipped", []
        return "passed", []
    return None, []


def program_command(command):
    """A test's own command, without the runner that CTest runs it through
    (tests/support/gtest-run ... -- program ...): gdb must debug the program, not the runner."""
    if command and os.path.basename(command[0]) == "gtest-run" and "--" in command:
        return command[command.index("--") + 1:]
    return command


class Tree:
    def __init__(self, work, name, preset, time_limit, reference=None, variant=None):
        self.work = os.path.join(os.path.abspath(work), name)
        self.copy = os.path.join(self.work, "vlakna")
        self.preset = preset
        self.build_dir = os.path.join(self.copy, "build", preset)
        self.time_limit = time_limit
        self.reference = reference  # a file of the project to keep aside, as it is
        self.kept = os.path.join(self.work, "reference")
        self.variant = variant  # a patch of the project the copy holds applied (the record lab's)
        self.results = os.path.join(self.work, "results")  # a test run's reports, fresh each run
        self.unlisted = []  # why the last test run found no tests to run, where it did not

    def sandboxed(self, command, seconds, writable=(), overlays=(), env=None):
        """command in the sandbox: the copy (and the kept reference) read-only. The limits are
        the sandbox's own, and smaller where VLAKNA_LAB_CHECK_LIMITS says (processes=64,
        file_size=..., memory=..., cpu_seconds=..., output=..., scratch=...: bytes, seconds)."""
        read_only = [self.copy] + ([self.kept] if self.reference else [])
        limits = sandbox.Limits(seconds)
        for setting in filter(None, os.environ.get("VLAKNA_LAB_CHECK_LIMITS", "").split(",")):
            key, _, value = setting.partition("=")
            if not hasattr(limits, key.strip()) or not value.strip().isdigit():
                raise CannotRun("VLAKNA_LAB_CHECK_LIMITS: no such limit: %s" % setting)
            setattr(limits, key.strip(), min(int(value), getattr(limits, key.strip())))
        hidden = [os.path.join(ROOT, p) for p in secrets() if "*" not in p]
        return sandbox.run(command, self.copy, limits, read_only=read_only,
                           writable=writable, overlays=overlays, hidden=hidden, env=env)

    def patched(self):
        """{file of the project: the same file with the variant applied}, made afresh in the
        tree's folder; CannotRun when the variant does not apply to the project as it is."""
        if not self.variant:
            return {}
        patch = os.path.join(ROOT, self.variant)
        folder = os.path.join(self.work, "variant")
        shutil.rmtree(folder, ignore_errors=True)
        with open(patch, errors="replace") as f:
            names = re.findall(r"^--- a/(\S+)", f.read(), re.MULTILINE)
        for name in names:
            os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
            shutil.copyfile(os.path.join(ROOT, name), os.path.join(folder, name))
        done = subprocess.run(["patch", "-p1", "--fuzz=0", "--forward", "--batch",
                               "--no-backup-if-mismatch", "--reject-file=-", "-d", folder,
                               "-i", patch], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, errors="replace")
        if done.returncode != 0 or not names:
            raise CannotRun("the lab's variant %s does not apply to the project with no fuzz"
                            " (the project changed? make the patch again):\n  %s"
                            % (self.variant, done.stdout.strip().replace("\n", "\n  ")))
        return {name: os.path.join(folder, name) for name in names}

    def prepare(self):
        patched = {os.path.join(ROOT, name): path for name, path in self.patched().items()}

        def copy(source, target):
            copy_if_changed(patched.get(os.path.abspath(source), source), target)
        shutil.copytree(ROOT, self.copy, copy_function=copy, dirs_exist_ok=True,
                        ignore=left_out)
        # A copy made before these were left out still holds them.
        for secret in secrets():
            for path in _globbed(os.path.join(self.copy, secret)):
                if os.path.isdir(path):
                    shutil.rmtree(path)
                else:
                    os.remove(path)
        options = ["-DVLAKNA_REQUIRE_ALL=OFF", "-DVLAKNA_LAB=ON",
                   "-DVLAKNA_LAB_TIME_LIMIT=%d" % self.time_limit]
        if self.reference:
            os.makedirs(self.kept, exist_ok=True)
            copy_if_changed(os.path.join(ROOT, self.reference),
                            os.path.join(self.kept, os.path.basename(self.reference)))
            options.append("-DVLAKNA_LAB_REFERENCE_DIR=" + self.kept)
        stamp = os.path.join(self.work, "configured")
        if os.path.exists(os.path.join(self.build_dir, "CMakeCache.txt")) \
                and os.path.exists(stamp) and open(stamp).read() == "\n".join(options):
            return  # configured by an earlier check; the build configures again if it must
        os.makedirs(self.build_dir, exist_ok=True)
        configured = self.sandboxed(["cmake", "--preset", self.preset] + options, 600,
                                    writable=[self.build_dir])
        if configured.returncode != 0:
            shutil.rmtree(self.build_dir, ignore_errors=True)  # configure again next time
            raise CannotRun("cmake --preset %s failed:\n%s" % (self.preset, configured.stdout))
        with open(stamp, "w") as f:
            f.write("\n".join(options))

    def put(self, source, replaced):
        copy_if_changed(source, os.path.join(self.copy, replaced))

    def build(self, targets):
        """(True, "") when the targets build, else (False, the build's words)."""
        built = self.sandboxed(["cmake", "--build", self.build_dir, "--parallel", "4",
                                "--target"] + targets, 900, writable=[self.build_dir])
        if built.timed_out:
            return False, built.stdout + "\n(the build ran out of time)"
        return built.returncode == 0, built.stdout

    def commands(self, labels):
        """Each test's command line, as CTest runs it (with a cross build's emulator), without
        the runner. Listing the tests runs the programs (GoogleTest's list of its tests), so
        in the sandbox too, the build's folder written only into a layer that goes."""
        listed = self.sandboxed(["ctest", "--test-dir", self.build_dir, "--show-only=json-v1",
                                 "-L", labels], 300, overlays=[self.build_dir])
        try:
            tests = json.loads(listed.stdout)["tests"]
        except (ValueError, KeyError):
            return {}
        return {t["name"].split("  #")[0]: program_command(t.get("command", [])) for t in tests}

    def test(self, labels, select=None, folders=()):
        """Runs the tests of the labels (and, with select, of that name pattern): a list of
        {name, status, output, seconds}, status being passed, failed, timeout, crashed,
        skipped or unfinished (the program ended before the test did: "ended" its status).
        Each of folders, an environment variable's name, names a fresh folder of its own under
        self.results that the tests may write (the switch probe's results, say)."""
        shutil.rmtree(self.results, ignore_errors=True)
        reports = os.path.join(self.results, "gtest")
        os.makedirs(reports)
        given = {"VLAKNA_GTEST_REPORT_DIR": reports}
        for variable in folders:
            given[variable] = os.path.join(self.results, variable.lower())
            os.makedirs(given[variable])
        junit = os.path.join(self.results, "results.xml")
        command = ["ctest", "--test-dir", self.build_dir, "-L", labels, "--output-junit", junit,
                   "--timeout", str(self.time_limit), "-j", "4",
                   "--test-output-size-passed", "1000000", "--test-output-size-failed", "1000000"]
        if select:
            command += ["-R", select]
        ran = self.sandboxed(command, self.time_limit * 60 + 300, writable=[self.results],
                             overlays=[self.build_dir], env=given)
        if not os.path.exists(junit):
            # The build went well, so what stopped CTest is the test programs: listing their
            # tests runs them (a process left holding the output, an exit before main). Their
            # tests did not run, and the report says why.
            self.unlisted = self.unlisted or [
                "CTest could not list the tests (it runs the test programs for that): they did"
                " not run:"] + ["  " + line for line in ran.stdout.splitlines()[-30:]]
            return []
        commands = self.commands(labels)
        # CTest's own words for each test that did not pass: a crash's signal, a time-out.
        words = {}
        for line in ran.stdout.splitlines():
            said = re.search(r"Test +#\d+: (.*?) \.+\s*\*\*\*(.*?)\s+[\d.]+ sec", line)
            if said:
                words[said.group(1).strip()] = said.group(2).strip()
        results = []
        for case in ElementTree.parse(junit).getroot().iter("testcase"):
            failure = case.find("failure")
            out = case.find("system-out")
            output = out.text if out is not None and out.text else ""
            status = "passed"
            if case.get("status") == "notrun" and case.find("skipped") is not None:
                # CTest's word, by GoogleTest's skip line in the output (any output's):
                # GoogleTest's own report says whether the test skipped.
                status = "skipped"
            elif case.get("status") != "run" or failure is not None:
                message = failure.get("message", "") if failure is not None else ""
                status = "timeout" if "Timeout" in message or "Timeout" in output[-200:] \
                    else "failed"
                output = output + ("" if not message or message == "Failed" else
                                   "\n(" + message + ")")
            said = words.get(case.get("name"), "")
            if said.startswith("Timeout"):
                status = "timeout"
            elif said.startswith("Exception"):
                status = "crashed"
                output += "\n(CRASHED: %s)" % CRASHES.get(said.split(":", 1)[-1].strip(), said)
            name = case.get("name").split("  #")[0]
            result = {"name": name, "status": status, "output": output,
                      "seconds": float(case.get("time", 0)), "why": []}
            self._cross_check(result, commands.get(name), reports)
            results.append(result)
        return results

    def _cross_check(self, result, command, reports):
        """A GoogleTest test passes only when its own report shows it finished and passed, and
        CTest passed it too; one that skipped is skipped whatever its status."""
        name = gtest_filter(command)
        if name is None and result["status"] == "skipped":
            result["status"] = "failed"  # only a GoogleTest test can skip
        if name is None or result["status"] in ("timeout", "crashed"):
            return  # not a GoogleTest test (the switch lab's probe), or CTest's words say it
        said, failures = recorded(reports, name)
        if said is None:
            result["status"] = "unfinished"
            ended = ENDED.findall(result["output"])
            result["ended"] = int(ended[-1]) if ended else None
            if result["ended"] is not None:
                result["why"].append("the test program ended, with status %d, before the test"
                                     " finished" % result["ended"])
            else:
                result["why"].append("the test program ended before the test finished")
            if result["ended"] in (0, 1) and command and self._ended_its_thread(command):
                result["why"].append(
                    "its last act was DeleteFiber of the running fiber, which ends the thread,"
                    " as on Windows (and a process whose last thread ends so ends with status"
                    " 1): let the scheduler delete a finished task's fiber, from its own fiber")
        elif said == "unstarted":
            result["status"] = "failed"
            result["why"].append("GoogleTest's report shows the test never started (no start"
                                 " time): a global set-up before it skipped or failed")
        elif said == "skipped":
            result["status"] = "skipped" if result["status"] in ("passed", "skipped") \
                else "failed"
        elif said == "failed":
            result["status"] = "failed"
        elif result["status"] == "skipped":
            result["status"] = "failed"
            result["why"].append("GoogleTest recorded it as passed, but the test program printed"
                                 " GoogleTest's word for a skip, which hides from CTest how it"
                                 " ended")
        elif result["status"] != "passed":
            result["why"].append("GoogleTest recorded it as passed, but the test program then"
                                 " ended with a failure")

    def _ended_its_thread(self, command):
        """Whether the program, run again under gdb, ends a thread by DeleteFiber of the
        running fiber (natively only: gdb under qemu's stub is too slow for a report)."""
        if os.path.basename(command[0]).startswith("qemu-"):
            return False
        gdb = ["gdb", "-nx", "-batch", "-ex", "set pagination off", "-ex",
               "break pthread_exit", "-ex", "run", "-ex", "bt 8", "-ex", "kill", "--args"]
        ran = self.sandboxed(gdb + command, self.time_limit + 60, overlays=[self.build_dir])
        # The layer ends the thread from a fresh frame of its own, ExitThread, with the deleted
        # fiber's frames left behind.
        return re.search(r"#\d+ .*\b(DeleteFiber|ExitThread)\b", ran.stdout) is not None

    def gdb_at_time_out(self, command, gdb_commands, seconds):
        """gdb's output for command run under it in the sandbox, the program interrupted after
        seconds, then gdb_commands run."""
        gdb = ["gdb", "-nx", "-batch", "-ex", "set pagination off"]
        for line in gdb_commands:
            gdb += ["-ex", line]
        script = ('"$@" & gdb=$!; sleep %d; for child in $(cat /proc/$gdb/task/$gdb/children);'
                  ' do kill -INT "$child"; done; wait "$gdb"' % seconds)
        ran = self.sandboxed(["/bin/sh", "-c", script, "gdb"] + gdb + ["--args"] + command,
                             seconds + 90, overlays=[self.build_dir])
        return ran.stdout, ran.timed_out

    def clone(self, work):
        """The same tree, prepared and built, at work/NAME for a check of its own: every file
        copied (a submission's build writes only its own copy), the text files that name this
        tree's place naming the new one (the build's cache and makefiles), every time stamp
        kept, so that the build there rebuilds only what the submission changes."""
        target = Tree(work, os.path.basename(self.work), self.preset, self.time_limit,
                      self.reference, self.variant)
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


def _globbed(pattern):
    return glob.glob(pattern)
