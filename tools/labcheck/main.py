"""The lab checker's commands (tools/lab-check)."""

import argparse
import collections
import concurrent.futures
import csv
import json
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from . import check, facts as factlib, similar
from .tree import CannotRun

BATCH_LIMIT = 600  # seconds for one submission of a batch: build and every test


def check_one(lab_name, source, processor, work):
    lab = factlib.labs()[lab_name]
    if lab["kind"] == "switch":
        return check.check_switch(work, lab_name, lab, source, processor).as_dict()
    return check.check_program(work, lab_name, lab, source).as_dict()


def one(arguments, doc):
    labs = factlib.labs()
    parser = argparse.ArgumentParser(prog="tools/lab-check", description=doc.split("\n\n")[0])
    parser.add_argument("lab", choices=sorted(labs))
    parser.add_argument("file")
    parser.add_argument("--processor", choices=factlib.processors(),
                        help="the processor a switch is written for (default: the one its file"
                        " is named after, context_aarch64.S say, else x86_64)")
    parser.add_argument("--json")
    parser.add_argument("--work", default=os.path.join(factlib.ROOT, "build", "lab-check"))
    parser.add_argument("--expect-fail", action="store_true")
    options = parser.parse_args(arguments)
    if not os.path.isfile(options.file):
        print("lab-check: no such file: %s" % options.file, file=sys.stderr)
        return 2
    if options.processor is None:
        named = [p for p in factlib.processors() if p in os.path.basename(options.file)]
        options.processor = named[0] if named else "x86_64"
    try:
        report = check_one(options.lab, os.path.abspath(options.file), options.processor,
                           os.path.abspath(options.work))
    except CannotRun as failure:
        print("lab-check: cannot check: %s" % failure, file=sys.stderr)
        return 2
    report["file"] = options.file
    print(check.human(report))
    if options.json:
        with open(options.json, "w") as f:
            json.dump(report, f, indent=1)
    if options.expect_fail:
        return 1 if report["passed"] else 0
    return 0 if report["passed"] else 1


STATUSES = ("graded", "did not build", "no submission", "timed out", "checker error")


def _kind(path):
    return os.path.splitext(path)[1].lower()


def submissions(folder, submitted):
    """Every submission in a batch's folder: ([(student, file or None, words)], strays). A file
    of the lab's kind (its extension) is a student's, and so is every folder, whatever it holds:
    the lab's file by its name, or a row that says what the folder holds instead. Anything else
    (a readme.txt beside the students' files) is no student's."""
    name = os.path.basename(submitted)
    rows, strays, taken = [], [], set()
    entries = sorted(os.listdir(folder))
    folders = {e for e in entries if os.path.isdir(os.path.join(folder, e))
               and not os.path.islink(os.path.join(folder, e))}
    for entry in entries:
        path = os.path.join(folder, entry)
        if entry.startswith("."):
            strays.append(entry)
        elif entry in folders:
            inside = os.path.join(path, name)
            found = sorted(e + ("/" if os.path.isdir(os.path.join(path, e)) else "")
                           for e in os.listdir(path))
            if os.path.islink(inside):
                rows.append((entry, None, "%s is a symbolic link, not a file: not checked"
                             % name))
            elif os.path.isfile(inside):
                rows.append((entry, inside, _extra(found, name)))
            else:
                rows.append((entry, None, "no %s in the folder; it holds %s" % (
                    name, ", ".join(found) if found else "nothing")))
            taken.add(entry)
        elif _kind(entry) == _kind(name) and (os.path.islink(path) or os.path.isfile(path)):
            student = os.path.splitext(entry)[0]
            if student in folders or student in taken:
                student = entry
            taken.add(student)
            if os.path.islink(path):
                rows.append((student, None, "%s is a symbolic link, not a file: not checked"
                             % entry))
            else:
                rows.append((student, path, ""))
        else:
            strays.append(entry)
    # An empty file is handed in, but there is nothing to check.
    checked = []
    for student, path, words in rows:
        if path and not _has_text(path):
            path, words = None, "%s is empty" % os.path.basename(path)
        checked.append((student, path, words))
    return checked, strays


def _extra(found, name):
    others = [e for e in found if e != name]
    return "also in the folder, not checked: %s" % ", ".join(others) if others else ""


def _has_text(path):
    with open(path, "rb") as f:
        return bool(f.read(1 << 16).strip())


def read_roster(path):
    """{folder: (id, name)} from a CSV of folder,id,name (a first line of those words is
    a header)."""
    roster = {}
    with open(path, newline="", encoding="utf-8-sig") as f:
        for number, row in enumerate(csv.reader(f), 1):
            row = [cell.strip() for cell in row]
            if not row or not any(row) or (number == 1 and row[0].lower() == "folder"):
                continue
            if row[0] in ("", ".", "..") or "/" in row[0] or "\0" in row[0]:
                raise ValueError("%s, line %d: %r is no folder's name" % (path, number, row[0]))
            if row[0] in roster:
                raise ValueError("%s, line %d: %s is in the roster twice" % (path, number,
                                                                             row[0]))
            roster[row[0]] = (row[1] if len(row) > 1 else "", row[2] if len(row) > 2 else "")
    return roster


def cores():
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except AttributeError:
        return os.cpu_count() or 1


class Batch:
    """One batch: its own place (WORK/batch/LAB-TIME-XXXX/), a tree prepared and built once,
    a copy of it for each submission, checked in parallel."""

    def __init__(self, options, lab):
        self.options, self.lab = options, lab
        self.columns = [item["name"] for item in lab["tests"]]
        self.maximum = sum(item["points"] for item in lab["tests"])
        label = options.lab + ("-" + options.processor if lab["kind"] == "switch" else "")
        parent = os.path.join(os.path.abspath(options.work), "batch")
        os.makedirs(parent, exist_ok=True)
        self.place = tempfile.mkdtemp(prefix="%s-%s-" % (label, time.strftime("%Y%m%d-%H%M%S")),
                                      dir=parent)
        self.base = None
        self.printing = threading.Lock()
        self.running, self.stopped = set(), False  # the checks under way, for an interrupt

    def prepare(self):
        """The tree every submission's copy starts from, configured and built with the project's
        own file in place: a submission then rebuilds only what its file changes."""
        if self.options.check_command:
            return
        base = check.lab_tree(os.path.join(self.place, "base"), self.options.lab, self.lab,
                              self.options.processor)
        os.makedirs(base.work, exist_ok=True)
        base.prepare()
        base.build(check.lab_targets(self.options.lab, self.lab))
        self.base = base

    def command(self, kept, scratch, report_file):
        lab_check = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                 "lab-check")
        start = (shlex.split(self.options.check_command) if self.options.check_command
                 else [sys.executable, lab_check])
        return start + [self.options.lab, kept, "--processor", self.options.processor,
                        "--work", scratch, "--json", report_file]

    def grade(self, submission):
        student, path, words = submission
        row = {"student": student, "status": "no submission", "message": words, "total": 0,
               "maximum": self.maximum, "tests": {name: 0 for name in self.columns},
               "similar": [], "file": None}
        folder = os.path.join(self.place, "students", student)
        os.makedirs(folder)
        row["reports"] = folder
        if path is None:
            with open(os.path.join(folder, "report.txt"), "w") as f:
                f.write("%s: %s\n" % (student, words))
            return row
        kept = os.path.join(folder, os.path.basename(
            factlib.lab_path(self.lab, "submitted", self.options.processor)))
        shutil.copyfile(path, kept)  # the student's file as checked, whatever happens to theirs
        row["file"] = kept
        scratch = os.path.join(self.place, "scratch", student)
        os.makedirs(scratch)
        report_file = os.path.join(folder, "report.json")
        try:
            if self.base:
                self.base.clone(scratch)
            said, status = self._run(self.command(kept, scratch, report_file))
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
        with open(os.path.join(folder, "report.txt"), "w") as f:
            f.write(said)
        report = _read_report(report_file, self.columns)
        if status == "timed out":
            row["message"] = "its check took longer than %d s" % self.options.time_limit
        elif report is None:
            status = "checker error"
            lines = [line for line in said.splitlines() if line.strip()]
            row["message"] = lines[-1] if lines else "the checker wrote no report"
        else:
            status = "did not build" if report["before_tests"] else "graded"
            if report["before_tests"]:
                before = report["before_tests"]
                first = [line for line in before[1:] if "error" in line.lower()] or before[1:2]
                row["message"] = " ".join(line.strip() for line in before[:1] + first[:1])
            row["tests"] = {item["name"]: item["earned"] for item in report["tests"]}
            row["total"] = report["earned"]
            row["maximum"] = report["points"]
        if words and status != "checker error":
            row["message"] = "; ".join(w for w in (row["message"], words) if w)
        row["status"] = status
        return row

    def _run(self, command):
        """Runs one check in a session of its own, so that at the time limit everything it
        started ends with it: (its words, "timed out" or None)."""
        with self.printing:
            if self.stopped:
                return "lab-check: the batch was interrupted before this check\n", None
            process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                       text=True, errors="replace", start_new_session=True)
            self.running.add(process)
        status = None
        try:
            said, _ = process.communicate(timeout=self.options.time_limit)
        except subprocess.TimeoutExpired:
            self._end(process)
            said, _ = process.communicate()
            said += "\nlab-check: out of time after %d s\n" % self.options.time_limit
            status = "timed out"
        self._end(process)
        with self.printing:
            self.running.discard(process)
        return said, status

    @staticmethod
    def _end(process):
        try:
            os.killpg(process.pid, signal.SIGKILL)  # what it left behind
        except ProcessLookupError:
            pass

    def interrupt(self):
        """Ends every check under way (each runs in a session of its own, which an interrupt
        at the terminal does not reach) and starts no other."""
        with self.printing:
            self.stopped = True
            for process in self.running:
                self._end(process)

    def similar(self, rows):
        """Flags the work that is the same as another's, or as an answer students can read."""
        processor = self.options.processor
        handout = os.path.join(factlib.ROOT, factlib.lab_path(self.lab, "handout", processor))
        reference = factlib.lab_path(self.lab, "reference", processor)
        words = ("the project's own switch (%s)" if self.lab["kind"] == "switch"
                 and not self.lab.get("probe") else "the reference solution (%s)") % reference
        lab_files = [handout] + [os.path.join(factlib.ROOT, p) for p in
                                 self.lab.get("sources", []) + [self.lab.get("force_include", "")]
                                 if p]
        folder = os.path.dirname(handout)
        lab_files += [os.path.join(folder, n) for n in sorted(os.listdir(folder))
                      if n.endswith(".h")]
        lab_files.append(os.path.join(factlib.ROOT, "fibers", "posix", "fiber_services.h"))
        found = similar.flags({row["student"]: row["file"] for row in rows if row["file"]},
                              handout, {words: os.path.join(factlib.ROOT, reference)},
                              similar.known_names(lab_files))
        for row in rows:
            row["similar"] = found.get(row["student"], [])
            if not row["similar"]:
                continue
            said = ["Similarity (for the teacher to judge; the points stand): this work is "
                    + "; ".join(row["similar"]) + ", up to layout, comments, names and the"
                    " order of independent lines."]
            with open(os.path.join(row["reports"], "report.txt"), "a") as f:
                f.write("\n" + said[0] + "\n")
            report_file = os.path.join(row["reports"], "report.json")
            if os.path.exists(report_file):
                with open(report_file) as f:
                    report = json.load(f)
                report["similar"] = row["similar"]
                with open(report_file, "w") as f:
                    json.dump(report, f, indent=1)


def _read_report(path, columns):
    """A check's report, or None when there is none, or it is not one of this lab's."""
    try:
        with open(path) as f:
            report = json.load(f)
        names = [item["name"] for item in report["tests"]]
        earned = [item["earned"] for item in report["tests"]]
        points = [item["points"] for item in report["tests"]]
        # A column shared among the registers earns a fraction of its points (1.78 of 2).
        if (names != columns or not all(isinstance(e, (int, float)) and not isinstance(e, bool)
                                        and 0 <= e <= p for e, p in zip(earned, points))
                or report["earned"] != round(sum(earned), 2)
                or not isinstance(report["points"], int)
                or not isinstance(report["before_tests"], list)):
            return None
        return report
    except (OSError, ValueError, KeyError, TypeError):
        return None


def batch(arguments, doc):
    labs = factlib.labs()
    parser = argparse.ArgumentParser(prog="tools/lab-check batch")
    parser.add_argument("lab", choices=sorted(labs))
    parser.add_argument("folder")
    parser.add_argument("--csv", required=True)
    parser.add_argument("--json", help="the whole batch as one JSON file")
    parser.add_argument("--roster", help="a CSV of folder,id,name")
    parser.add_argument("--processor", choices=factlib.processors(), default="x86_64")
    parser.add_argument("--work", default=os.path.join(factlib.ROOT, "build", "lab-check"))
    parser.add_argument("--time-limit", type=int, default=BATCH_LIMIT)
    parser.add_argument("--jobs", type=int, default=cores(),
                        help="submissions checked at once (default: one per core)")
    # For the checker's own tests: a command that stands in for one submission's check
    # (it gets LAB FILE --processor P --work DIR --json OUT), with no tree prepared.
    parser.add_argument("--check-command", help=argparse.SUPPRESS)
    options = parser.parse_args(arguments)
    if options.jobs < 1 or options.time_limit < 1:
        print("lab-check: --jobs and --time-limit take a number from 1", file=sys.stderr)
        return 2
    if not os.path.isdir(options.folder):
        print("lab-check: no such folder: %s" % options.folder, file=sys.stderr)
        return 2
    roster = {}
    if options.roster:
        try:
            roster = read_roster(options.roster)
        except (OSError, ValueError, csv.Error) as failure:
            print("lab-check: cannot read the roster: %s" % failure, file=sys.stderr)
            return 2
    lab = labs[options.lab]
    found, strays = submissions(options.folder, factlib.lab_path(lab, "submitted",
                                                                 options.processor))
    handed = {student for student, _, _ in found}
    found += [(folder, None, "nothing in %s for this student" % options.folder)
              for folder in sorted(roster) if folder not in handed]
    for stray in strays:
        print("not a submission, left out: %s" % stray)
    run = Batch(options, lab)
    try:
        run.prepare()
    except CannotRun as failure:
        print("lab-check: cannot check: %s" % failure, file=sys.stderr)
        return 2

    def grade(submission):
        try:
            row = run.grade(submission)
        except OSError as failure:  # the teacher's folder, or the disk, not the submission
            row = {"student": submission[0], "status": "checker error", "message": str(failure),
                   "total": 0, "maximum": run.maximum, "similar": [], "file": None,
                   "tests": {name: 0 for name in run.columns}, "reports": None}
        with run.printing:
            print("%s: %s, %s of %s points%s" % (row["student"], row["status"], row["total"],
                                                 row["maximum"], (" (%s)" % row["message"])
                                                 if row["message"] else ""), flush=True)
        return row

    def stop(number, frame):
        raise KeyboardInterrupt
    signal.signal(signal.SIGTERM, stop)  # ended as by an interrupt: no check left running
    pool = concurrent.futures.ThreadPoolExecutor(options.jobs)
    try:
        rows = list(pool.map(grade, found))
    except KeyboardInterrupt:
        run.interrupt()
        pool.shutdown(wait=True, cancel_futures=True)
        print("lab-check: interrupted; no grades written", file=sys.stderr)
        return 130
    pool.shutdown()
    run.similar(rows)
    for scratch in ("base", "scratch"):
        shutil.rmtree(os.path.join(run.place, scratch), ignore_errors=True)
    for row in rows:
        row["id"], row["name"] = roster.get(row["student"], ("", ""))
        if roster and row["student"] not in roster:
            print("not in the roster: %s" % row["student"])
    with open(options.csv, "w", newline="") as f:
        writer = csv.writer(f)
        writer.writerow(["student"] + run.columns + ["total", "status", "maximum", "id", "name",
                                                     "similar", "message"])
        for row in rows:
            writer.writerow([row["student"]] + [row["tests"][c] for c in run.columns]
                            + [row["total"], row["status"], row["maximum"], row["id"],
                               row["name"], "; ".join(row["similar"]), row["message"]])
    if options.json:
        with open(options.json, "w") as f:
            json.dump({"lab": options.lab,
                       "processor": options.processor if lab["kind"] == "switch" else None,
                       "folder": os.path.abspath(options.folder), "reports": run.place,
                       "tests": [{"name": i["name"], "points": i["points"]} for i in lab["tests"]],
                       "maximum": run.maximum, "not_submissions": strays,
                       "students": [{k: row[k] for k in ("student", "id", "name", "status",
                                                         "tests", "total", "maximum", "similar",
                                                         "message", "reports")}
                                    for row in rows]}, f, indent=1)
    counts = collections.Counter(row["status"] for row in rows)
    print("%d submissions (%s); the grades: %s; the reports: %s" % (
        len(rows), ", ".join("%d %s" % (counts[s], s) for s in STATUSES if counts[s]),
        options.csv, os.path.join(run.place, "students")))
    return 1 if counts["checker error"] else 0


def handout(arguments, doc):
    parser = argparse.ArgumentParser(prog="tools/lab-check handout")
    target = parser.add_mutually_exclusive_group(required=True)
    target.add_argument("--archive")
    target.add_argument("--branch")
    parser.add_argument("--bundle", help="with --branch: the branch alone, as a git bundle")
    parser.add_argument("--lab", help="only the labs up to this one, in the labs' order")
    parser.add_argument("--lesson-answers", action="store_true",
                        help="with the answers to the lesson's exercises (docs/lesson-answers.md),"
                        " which are left out otherwise")
    parser.add_argument("--commit", default="HEAD")
    parser.add_argument("--repository", default=factlib.ROOT)
    options = parser.parse_args(arguments)
    if options.bundle and not options.branch:
        parser.error("--bundle goes with --branch")
    git = ["git", "-C", options.repository]
    # A tree of the commit without what students must not get, in an index of its own: the
    # work tree and the repository's index stay as they are.
    scratch = tempfile.mkdtemp(prefix="handout-")
    environment = dict(os.environ, GIT_INDEX_FILE=os.path.join(scratch, "index"))

    def git_out(*words, given=None):
        return subprocess.run(git + list(words), env=environment, check=True, input=given,
                              stdout=subprocess.PIPE, text=True).stdout.strip()

    def blobs():
        listed = {}
        for line in git_out("ls-files", "-s", "-z").split("\0"):
            if line:
                mode_id_stage, path = line.split("\t", 1)
                listed[path] = mode_id_stage.split()[1]
        return listed
    try:
        table = json.loads(git_out("show", "%s:docs/labs/labs.json" % options.commit))
        left_out = list(table["left_out_of_handout"])
        if options.lesson_answers:
            left_out = [path for path in left_out if path != LESSON_ANSWERS]
        git_out("read-tree", options.commit)
        everything = blobs()
        git_out("rm", "--cached", "-r", "-q", "--ignore-unmatch", "--", *left_out)
        kept = blobs()
        # Copies of what is left out, wherever they lie, would hand it out all the same.
        withheld = {everything[p]: p for p in set(everything) - set(kept)}
        withheld.pop(EMPTY_BLOB, None)
        copies = ["%s (a copy of %s)" % (p, withheld[i]) for p, i in kept.items()
                  if i in withheld]
        if copies:
            print("lab-check: the handout would hold what it leaves out: %s" % ", ".join(copies),
                  file=sys.stderr)
            return 2
        if options.lab:
            left_out = later_labs(table, options.lab)
            # labs.json too, for it is written again without the labs left out.
            git_out("rm", "--cached", "-r", "-q", "--ignore-unmatch", "--", "docs/labs/labs.json",
                    *[folder for _, folder in left_out])
            for name, _ in left_out:
                del table["labs"][name]
            table["order"] = [name for name in table["order"] if name in table["labs"]]
            blob = git_out("hash-object", "-w", "--stdin", given=json.dumps(table, indent=2)
                           + "\n")
            git_out("update-index", "--add", "--cacheinfo", "100644,%s,docs/labs/labs.json" % blob)
        tree = git_out("write-tree")
        if options.archive:
            git_out("archive", "--prefix=vlakna/", "-o", os.path.abspath(options.archive), tree)
            return 0
        # A commit with no parent: the branch has no history that holds the solutions.
        commit = git_out("commit-tree", tree, "-m",
                         "The labs as students get them: without the reference solutions")
        git_out("branch", "-f", options.branch, commit)
        if options.bundle:
            git_out("bundle", "create", os.path.abspath(options.bundle),
                    "refs/heads/" + options.branch)
    except ValueError as failure:
        print("lab-check: %s" % failure, file=sys.stderr)
        return 2
    except (subprocess.CalledProcessError, KeyError) as failure:
        print("lab-check: cannot make the handout: %s" % failure, file=sys.stderr)
        return 2
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("branch %s: %s" % (options.branch, commit))
    print("Hand it out alone: as a bundle (--bundle; students run git clone -b %s FILE), or"
          " pushed alone to a fresh repository. A clone of this repository, even"
          " --single-branch, holds all its objects, the solutions too." % options.branch)
    return 0


EMPTY_BLOB = "e69de29bb2d1d6434b8b29ae775a8c2d0bf1f391"
# The answers to the lesson's exercises: left out of a handout unless the teacher asks for them.
LESSON_ANSWERS = "docs/lesson-answers.md"


def later_labs(table, lab):
    """(name, folder) of each lab after lab in the labs' order: what a handout of lab leaves
    out (the preemption lab's handout is a working cooperative scheduler, say)."""
    order = table.get("order")
    if not order or sorted(order) != sorted(table["labs"]):
        raise ValueError("the labs' table gives no order of all its labs")
    if lab not in order:
        raise ValueError("no lab %s; the labs are %s" % (lab, ", ".join(order)))
    later = order[order.index(lab) + 1:]
    return [(name, os.path.dirname(table["labs"][name]["handout"])) for name in later]


def wrong_answers(arguments, doc):
    from . import table_check
    return table_check.main(arguments)


def main(arguments, doc):
    commands = {"batch": batch, "handout": handout, "wrong-answers": wrong_answers}
    if arguments and arguments[0] in commands:
        return commands[arguments[0]](arguments[1:], doc)
    return one(arguments, doc)
