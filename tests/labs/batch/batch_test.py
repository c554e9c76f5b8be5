#!/usr/bin/python3
"""tools/lab-check batch on small classes: every folder a row with its status and what it held,
a stray file no student, a roster's ids and its students who handed in nothing, the CSV and the
JSON giving the same points, two batches at once each in places of its own, input it refuses,
and (where the tree has the reference solutions) a real batch of three scheduler submissions.
The batch's own logic runs with a stand-in check (stub_check.py): no build."""

import argparse
import csv
import glob
import json
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
LAB_CHECK = os.path.join(ROOT, "tools", "lab-check")
STUB = "%s %s" % (sys.executable, os.path.join(HERE, "stub_check.py"))

# A class of the scheduler lab: each path and its content (None: an empty folder).
CLASS = {
    "alice/scheduler.cpp": "// stub: points 12\nint a;\n",
    "alice2/scheduler.cpp": "/* stub: points 12 */   int\n   a ;\n",
    "bob/": None,
    "carol/Scheduler.cpp": "// stub: points 12\n", "carol/notes.txt": "x\n",
    "dave/scheduler.cpp": "  \n",
    "erin/scheduler.cpp": "// stub: points 5\nlong e;\n", "erin/extra.txt": "",
    "frank/scheduler.cpp": "// stub: no-build\n",
    "gina/scheduler.cpp": "// stub: hang\n",
    "hal/scheduler.cpp": "// stub: garbage\n",
    "ivan.cpp": "// stub: points 3\nint i = 3;\n",
    "jack/scheduler.cpp": "// stub: points 9.5\nchar j[2];\n",
    "ivy/scheduler.cpp": "// stub: fail\n",
    "readme.txt": "the class of 2027\n",
    ".DS_Store": "",
}
ROSTER = "folder,id,name\nalice,1001,Alice Novak\nbob,1002,Bob Horak\nzoe,1099,Zoe Dvorak\n"

# The row each student gets: status, total, words its message holds, words its similarity
# column holds, id.
ROWS = {
    "alice": ("graded", 12, "", "alice2", "1001"),
    "alice2": ("graded", 12, "", "alice", ""),
    "bob": ("no submission", 0, "no scheduler.cpp in the folder; it holds nothing", "", "1002"),
    "carol": ("no submission", 0, "it holds Scheduler.cpp, notes.txt", "", ""),
    "dave": ("no submission", 0, "scheduler.cpp is empty", "", ""),
    "erin": ("graded", 5, "also in the folder, not checked: extra.txt", "", ""),
    "frank": ("did not build", 0, "does not build", "", ""),
    "gina": ("timed out", 0, "longer than 10 s", "", ""),
    "hal": ("checker error", 0, "", "", ""),
    "ivan": ("graded", 3, "", "", ""),
    "ivy": ("checker error", 0, "the stub was told to fail", "", ""),
    "jack": ("graded", 9.5, "", "", ""),
    "zoe": ("no submission", 0, "nothing in", "", "1099"),
}


def make(folder, files):
    for path, content in files.items():
        full = os.path.join(folder, path)
        os.makedirs(os.path.dirname(full) if content is not None else full, exist_ok=True)
        if content is not None:
            with open(full, "w") as f:
                f.write(content)


def lab_check(*words):
    done = subprocess.run([sys.executable, LAB_CHECK] + list(words), stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return done.returncode, done.stdout


def read_csv(path):
    with open(path, newline="") as f:
        return {row["student"]: row for row in csv.DictReader(f)}


class Cases:
    def __init__(self):
        self.failed, self.ran = [], 0

    def expect(self, case, holds, words=""):
        self.ran += 1
        if not holds:
            self.failed.append("%s: %s" % (case, words))


def class_batch(cases, work):
    folder = os.path.join(work, "class")
    make(folder, CLASS)
    roster = os.path.join(work, "roster.csv")
    with open(roster, "w") as f:
        f.write(ROSTER)
    grades, whole = os.path.join(work, "grades.csv"), os.path.join(work, "grades.json")
    status, said = lab_check("batch", "scheduler", folder, "--csv", grades, "--json", whole,
                             "--roster", roster, "--work", os.path.join(work, "w"),
                             "--time-limit", "10", "--jobs", "4", "--check-command", STUB)
    cases.expect("class: exit status 1 for the checker errors", status == 1, said)
    rows = read_csv(grades)
    cases.expect("class: a row for every folder and roster entry, none for strays",
                 sorted(rows) == sorted(ROWS), sorted(rows))
    with open(whole) as f:
        batch = json.load(f)
    students = {s["student"]: s for s in batch["students"]}
    for student, (state, total, message, similar, number) in ROWS.items():
        row = rows.get(student)
        if row is None:
            continue
        case = "class: %s" % student
        cases.expect(case + " status", row["status"] == state, row)
        cases.expect(case + " total", row["total"] == str(total), row)
        cases.expect(case + " maximum", row["maximum"] == "12", row)
        cases.expect(case + " message", message in row["message"], row)
        cases.expect(case + " similar", similar in row["similar"] and bool(similar)
                     == bool(row["similar"]), row)
        cases.expect(case + " id", row["id"] == number, row)
        tests = round(sum(float(row[t]) for t in ("one-task", "three-tasks", "finished-skipped",
                                                  "waiting", "spawned", "hundred-thousand")), 2)
        cases.expect(case + " columns add up", tests == total, row)
        entry = students.get(student, {})
        cases.expect(case + " JSON as the CSV", entry.get("total") == total
                     and entry.get("status") == state and entry.get("maximum") == 12
                     and entry.get("id") == number, entry)
        report = os.path.join(entry.get("reports") or "", "report.txt")
        cases.expect(case + " report", os.path.isfile(report), report)
    cases.expect("class: strays named",
                 batch.get("not_submissions") == [".DS_Store", "readme.txt"], batch)
    cases.expect("class: roster names", rows.get("alice", {}).get("name") == "Alice Novak", rows)
    cases.expect("class: not in the roster said", "not in the roster: ivan" in said, said)
    with open(os.path.join(students["alice"]["reports"], "report.txt")) as f:
        cases.expect("class: similarity in the report", "the same as the submission of alice2"
                     in f.read())


def two_at_once(cases, work):
    """Three batches at once in one work folder, two of one lab and one of another: each
    student's check in a place of its own (the stand-in refuses a place that is not empty), each
    batch's reports apart."""
    runs = []
    for name, lab, points in (("first", "scheduler", 4), ("second", "scheduler", 6),
                              ("third", "preempt", 7)):
        folder = os.path.join(work, name)
        make(folder, {"%s/%s.cpp" % (s, lab): "// stub: points %d\nint %s;\n" % (points, s)
                      for s in ("ann", "ben", "cid")})
        runs.append((name, lab, points, folder, os.path.join(work, name + ".csv"),
                     os.path.join(work, name + ".json")))
    results = {}

    def run(name, lab, points, folder, grades, whole):
        results[name] = lab_check("batch", lab, folder, "--csv", grades, "--json", whole,
                                  "--work", os.path.join(work, "w"), "--jobs", "3",
                                  "--check-command", STUB)
    threads = [threading.Thread(target=run, args=r) for r in runs]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    places, kept = set(), set()
    for name, lab, points, folder, grades, whole in runs:
        status, said = results[name]
        case = "at once: %s batch (%s)" % (name, lab)
        cases.expect(case + ": exit status", status == 0, said)
        rows = read_csv(grades) if os.path.exists(grades) else {}
        cases.expect(case + ": rows", sorted(rows) == ["ann", "ben", "cid"], rows)
        cases.expect(case + ": points", all(
            r["total"] == str(points) and r["status"] == "graded" for r in rows.values()), rows)
        if not os.path.exists(whole):
            continue
        with open(whole) as f:
            for student in json.load(f)["students"]:
                try:
                    with open(os.path.join(student["reports"], "report.json")) as f:
                        report = json.load(f)
                except (OSError, TypeError, ValueError) as failure:
                    cases.expect(case + ": %s's report" % student["student"], False, failure)
                    continue
                places.add(report["work"])
                kept.add(report["file"])
                cases.expect(case + ": %s checked as %s" % (student["student"], lab),
                             report["lab"] == lab and report["file"].endswith(lab + ".cpp"),
                             report)
    cases.expect("at once: nine places", len(places) == 9 and len(kept) == 9, places)


REFUSED = [
    # (what, arguments after the folder, the folder exists, words)
    ("no such folder", [], False, "no such folder"),
    ("no jobs", ["--jobs", "0"], True, "--jobs"),
    ("a roster's folder that climbs out", ["--roster", "ROSTER"], True, "no folder's name"),
    ("no such roster", ["--roster", "/nonexistent/roster.csv"], True, "cannot read the roster"),
]


def refused(cases, work):
    folder = os.path.join(work, "refused")
    make(folder, {"ann.cpp": "// stub: points 1\n"})
    roster = os.path.join(work, "bad-roster.csv")
    with open(roster, "w") as f:
        f.write("../ann,1,Ann\n")
    for what, words, exists, expected in REFUSED:
        words = [roster if w == "ROSTER" else w for w in words]
        status, said = lab_check("batch", "scheduler", folder if exists else folder + "-none",
                                 "--csv", os.path.join(work, "refused.csv"),
                                 "--work", os.path.join(work, "w"), "--check-command", STUB,
                                 *words)
        cases.expect("refused: " + what, status == 2 and expected in said, said)


def interrupted(cases, work):
    """A batch ended by an interrupt or by SIGTERM while its checks hang: it ends every check it
    started (each in a session of its own, which the terminal's interrupt does not reach) and
    writes no grades."""
    for name, sent in (("interrupt", signal.SIGINT), ("term", signal.SIGTERM)):
        folder, place = os.path.join(work, name), os.path.join(work, name + "-w")
        make(folder, {"%s.cpp" % s: "// stub: hang\n" for s in ("ann", "ben", "cid")})
        grades = os.path.join(work, name + ".csv")
        batch = subprocess.Popen([sys.executable, LAB_CHECK, "batch", "scheduler", folder,
                                  "--csv", grades, "--work", place, "--jobs", "2",
                                  "--check-command", STUB], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        owners = []
        while len(owners) < 2 and batch.poll() is None:  # until two checks are under way
            time.sleep(0.1)
            owners = glob.glob(os.path.join(place, "batch", "*", "scratch", "*", "owner"))
        pids = []
        for owner in owners:
            with open(owner) as f:
                pids.append(int(f.read().split()[0]))
        batch.send_signal(sent)
        try:  # a bound for a batch that waits on its hanging checks: that is the fault
            said, _ = batch.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            batch.kill()
            said = batch.communicate()[0] + "\n(the batch did not end after the signal)"
        left = []
        for pid in pids:
            try:
                os.kill(pid, 0)
                left.append(pid)
            except ProcessLookupError:
                pass
        for pid in left:
            os.kill(pid, signal.SIGKILL)
        case = "ended by %s" % name
        cases.expect(case + ": two checks had started", len(pids) == 2, said)
        cases.expect(case + ": exit status 130", batch.returncode == 130, said)
        cases.expect(case + ": no check left running", not left, left)
        cases.expect(case + ": no grades", not os.path.exists(grades), said)


def real_batch(cases, work):
    """Three scheduler submissions checked for real, two at once, each in its own copy of one
    prepared tree: the reference, the handout, one that does not build."""
    solution = os.path.join(ROOT, "docs", "labs", "solutions", "scheduler.cpp")
    handout = os.path.join(ROOT, "docs", "labs", "scheduler", "scheduler.cpp")
    folder = os.path.join(work, "real")
    with open(handout) as f:
        text = f.read()
    make(folder, {"handout/scheduler.cpp": text, "broken/scheduler.cpp": text + "int broken(\n"})
    shutil.copyfile(solution, os.path.join(folder, "reference.cpp"))
    grades = os.path.join(work, "real.csv")
    status, said = lab_check("batch", "scheduler", folder, "--csv", grades, "--jobs", "2",
                             "--work", os.path.join(work, "w"))
    rows = read_csv(grades)
    expected = {"reference": ("graded", "12", "reference solution"),
                "handout": ("graded", "0", ""), "broken": ("did not build", "0", "")}
    cases.expect("real: exit status", status == 0, said)
    for student, (state, total, similar) in expected.items():
        row = rows.get(student, {})
        cases.expect("real: " + student, row.get("status") == state and row.get("total") == total
                     and similar in row.get("similar", "") and bool(similar) ==
                     bool(row.get("similar")), row)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--work", required=True)
    options = parser.parse_args()
    work = os.path.abspath(options.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    cases = Cases()
    class_batch(cases, work)
    two_at_once(cases, work)
    refused(cases, work)
    interrupted(cases, work)
    if os.path.isfile(os.path.join(ROOT, "docs", "labs", "solutions", "scheduler.cpp")):
        real_batch(cases, work)
    else:
        print("no reference solutions here (a students' copy): the real batch is left out")
    for failure in cases.failed:
        print("FAILED " + failure)
    if cases.failed:
        return 1
    print("every case of the batch held: %d" % cases.ran)
    return 0


if __name__ == "__main__":
    sys.exit(main())
