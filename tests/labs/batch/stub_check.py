#!/usr/bin/python3
"""Stands in for one submission's check in the batch's tests (lab-check batch --check-command):
called as the batch calls tools/lab-check, LAB FILE --processor P --work DIR --json OUT, it
does what a line "// stub: WHAT" of FILE says, so that a batch's own logic is tested without a
build: "points N" (N points, the first tests' first; a fraction, as a test whose points are shared
among the registers earns), "no-build", "hang", "garbage" (a report
that gives more points than there are), "fail" (the checker cannot run)."""

import json
import os
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))))


def main(arguments):
    lab_name, source = arguments[0], arguments[1]
    work = arguments[arguments.index("--work") + 1]
    out = arguments[arguments.index("--json") + 1]
    with open(os.path.join(ROOT, "docs", "labs", "labs.json")) as f:
        lab = json.load(f)["labs"][lab_name]
    with open(source) as f:
        said = [line.split("stub:", 1)[1].split() for line in f if "stub:" in line]
    what = said[0] if said else ["points", "0"]
    # Whose place this is: a place a check shares with another is a race the batch must not
    # have. The test reads these back.
    os.makedirs(work, exist_ok=True)
    mine = os.path.join(work, "owner")
    if os.listdir(work):
        print("the work place %s was not empty: %s" % (work, os.listdir(work)))
        return 2
    with open(mine, "w") as f:
        f.write("%d %s" % (os.getpid(), source))
    if what[0] == "hang":
        time.sleep(3600)
    if what[0] == "fail":
        print("lab-check: cannot check: the stub was told to fail")
        return 2
    left = float(what[1]) if what[0] == "points" else 0
    tests = []
    for item in lab["tests"]:
        earned = min(left, item["points"])
        left -= earned
        earned = int(earned) if earned == int(earned) else round(earned, 2)
        tests.append({"name": item["name"], "points": item["points"], "earned": earned,
                      "status": "passed" if earned == item["points"] else "failed",
                      "explanation": []})
    report = {"lab": lab_name, "processor": None, "file": source, "tests": tests, "notes": [],
              "before_tests": ["Your file does not build:", "  x.cpp:1: error: stub"]
              if what[0] == "no-build" else [],
              "earned": round(sum(t["earned"] for t in tests), 2),
              "points": sum(t["points"] for t in tests), "work": work}
    if what[0] == "garbage":  # well formed, but more points than the test has
        tests[0]["earned"] = report["earned"] = 99
    report["passed"] = report["earned"] == report["points"]
    with open(out, "w") as f:
        json.dump(report, f)
    print("stub checked %s in %s" % (source, work))
    return 0 if report["passed"] else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
