#!/usr/bin/python3
"""Checks tests/support/gtest-run through CTest, as the suite runs its tests: ending_fixture's
tests, registered as every GoogleTest program's are (vlakna_discover_tests) but kept out of the
suite's list, each end as a row of the table says, and CTest must make of each what the row
says, with the runner's words for why. Natively, under qemu and under wine alike. Each run's report
is kept in VLAKNA_GTEST_REPORT_DIR, where tools/lab-check reads it: there must be one for each test
that left one (whether it is to be believed is the runner's to say), named after its filter, and
none for the others. A scratch directory that a killed runner left (its lock free) is removed by
the next run, one whose runner still runs is not.

Usage: gtest_run_test.py CTEST INCLUDE_FILE WORK_DIR [--left-out TEST ...]
INCLUDE_FILE: the CTest script that discovers ending_fixture's tests; WORK_DIR: a scratch
directory, made afresh; --left-out: a row whose test this build does not have.
"""

import fcntl
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

BEFORE_THE_END = r"the test program ended, with status 0, before the test finished"

# test | what CTest must make of it | the runner's words (a regular expression), if it fails
CASES = [
    ("Ends.Passes", "passed", None),
    ("Kept/EndsWith.APass/1", "passed", None),
    ("Ends.IsSkipped", "skipped", None),
    ("Ends.ExitsZeroMidTest", "failed", BEFORE_THE_END),
    ("Ends.FailsThenAnExitHandlerExitsZero", "failed",
     r"the report records Ends\.FailsThenAnExitHandlerExitsZero as failed, though the program's"
     r" status is 0"),
    ("Ends.SaysSkippedThenFails", "failed", r"the test program ended with status 1"),
    ("Ends.SaysSkippedThenExitsZero", "failed", BEFORE_THE_END),
    ("Ends.WritesAPassingReportThenExitsZero", "failed", BEFORE_THE_END),
    # kernel32's DeleteFiber ends the thread with a status of its own.
    ("Ends.DeletesTheRunningFiber", "failed",
     r"the test program ended, with status \d+, before the test finished"),
    ("Ends.ExitsZeroBeforeItsTestRuns", "failed",
     r"the test program ended with status 0 but GoogleTest wrote no complete report"),
    # By the signal natively and under qemu; under wine, by wine's SIGSEGV without the exit
    # path's marker; under AddressSanitizer, by its report of the fault.
    ("Ends.PassesThenCorruptsTheStackAtExit", "failed",
     r"the test program ended by SIGSEGV|wine died by SIGSEGV before the program's exit path had"
     r" run to its end|the test program ended with status 1"),
]

OUTCOMES = {"run": "passed", "fail": "failed", "notrun": "skipped"}

# The tests that leave a report, by the name of its copy; none of the others leaves one.
KEPT = {"Ends.Passes.xml": "Ends.Passes", "Kept_EndsWith.APass_0.xml": "Kept/EndsWith.APass/0",
        "Ends.IsSkipped.xml": "Ends.IsSkipped",
        "Ends.FailsThenAnExitHandlerExitsZero.xml": "Ends.FailsThenAnExitHandlerExitsZero",
        "Ends.SaysSkippedThenFails.xml": "Ends.SaysSkippedThenFails",
        "Ends.WritesAPassingReportThenExitsZero.xml": "Ends.WritesAPassingReportThenExitsZero",
        "Ends.PassesThenCorruptsTheStackAtExit.xml": "Ends.PassesThenCorruptsTheStackAtExit"}


def scratch_directories():
    """Two scratch directories as gtest-run makes them: one whose runner was killed (its lock
    free) and one whose runner still runs (its lock held, by the file returned)."""
    parent = os.path.join(tempfile.gettempdir(), "vlakna-gtest-run-%d" % os.getuid())
    os.makedirs(parent, mode=0o700, exist_ok=True)
    left, live = tempfile.mkdtemp(dir=parent), tempfile.mkdtemp(dir=parent)
    for directory in (left, live):
        with open(os.path.join(directory, "premature-exit"), "w"):
            pass
    open(os.path.join(left, "lock"), "w").close()
    holder = open(os.path.join(live, "lock"), "w")
    fcntl.flock(holder, fcntl.LOCK_EX)
    return left, live, holder


def check_kept(kept, left_out):
    """The reports kept in VLAKNA_GTEST_REPORT_DIR: each test's own, and only those."""
    failures = 0
    # The listing of the tests is a run too; its filter is empty.
    found = set(os.listdir(kept)) - {".xml"} if os.path.isdir(kept) else set()
    for copy, test in KEPT.items():
        if test in left_out:
            continue
        try:
            cases = [c for c in ElementTree.parse(os.path.join(kept, copy)).getroot().iter(
                "testcase") if "%s.%s" % (c.get("classname"), c.get("name")) == test]
        except (OSError, ElementTree.ParseError) as error:
            cases, why = [], str(error)
        else:
            why = "it does not record %s" % test
        if not cases:
            print("FAILED: the report kept as %s: %s" % (copy, why))
            failures += 1
    for copy in sorted(found - set(KEPT)):
        print("FAILED: a report kept as %s, for a test that left none" % copy)
        failures += 1
    return failures


def main(ctest, include_file, work, left_out):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    with open(os.path.join(work, "CTestTestfile.cmake"), "w") as script:
        script.write('include("%s")\n' % include_file)
    left, live, holder = scratch_directories()
    junit = os.path.join(work, "results.xml")
    kept = os.path.join(work, "reports")
    ran = subprocess.run([ctest, "--test-dir", work, "--timeout", "300", "--output-junit", junit],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         universal_newlines=True,
                         env=dict(os.environ, VLAKNA_GTEST_REPORT_DIR=kept))
    try:
        results = {case.get("name"): case for case in ElementTree.parse(junit).getroot()}
    except (OSError, ElementTree.ParseError):
        print("FAILED: ctest wrote no results:\n" + ran.stdout)
        return 1

    failures = 0
    for name, expected, words in CASES:
        case = results.pop(name, None)
        if case is None:
            if name not in left_out:
                print("FAILED: %s: not among the fixture's tests" % name)
                failures += 1
            continue
        got = OUTCOMES.get(case.get("status"), case.get("status"))
        output = case.findtext("system-out") or ""
        if got != expected:
            print("FAILED: %s: %s, not %s; its output:\n%s" % (name, got, expected, output))
            failures += 1
        elif words and not re.search(words, output):
            print("FAILED: %s: %s, but its output does not say /%s/:\n%s"
                  % (name, got, words, output))
            failures += 1
    for name in results:
        print("FAILED: %s: a test of the fixture that the table has no row for" % name)
        failures += 1
    failures += check_kept(kept, left_out)
    if os.path.exists(left):
        print("FAILED: %s, left by a runner that was killed, is still there" % left)
        failures += 1
    if not os.path.exists(os.path.join(live, "lock")):
        print("FAILED: %s, of a runner that still runs, was removed" % live)
        failures += 1
    holder.close()
    shutil.rmtree(live, ignore_errors=True)
    if failures:
        return 1
    print("all %d cases as expected" % (len(CASES) - len(left_out)))
    return 0


if __name__ == "__main__":
    arguments = sys.argv[1:]
    if len(arguments) < 3 or any(a != "--left-out" for a in arguments[3::2]):
        sys.exit(__doc__)
    sys.exit(main(*arguments[:3], left_out=set(arguments[4::2])))
