"""The lab checker's commands (tools/lab-check)."""

import argparse
import csv
import json
import os
import shutil
import signal
import subprocess
import sys

from . import check, facts as factlib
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


def submissions(folder, submitted):
    """(student, file) for each submission: a file in folder, or the file of the lab's name in
    a folder of its own."""
    name = os.path.basename(submitted)
    found = []
    for entry in sorted(os.listdir(folder)):
        path = os.path.join(folder, entry)
        if os.path.isdir(path):
            inside = os.path.join(path, name)
            if os.path.isfile(inside):
                found.append((entry, inside))
        elif os.path.isfile(path):
            found.append((os.path.splitext(entry)[0], path))
    return found


def batch(arguments, doc):
    labs = factlib.labs()
    parser = argparse.ArgumentParser(prog="tools/lab-check batch")
    parser.add_argument("lab", choices=sorted(labs))
    parser.add_argument("folder")
    parser.add_argument("--csv", required=True)
    parser.add_argument("--processor", choices=factlib.processors(), default="x86_64")
    parser.add_argument("--work", default=os.path.join(factlib.ROOT, "build", "lab-check"))
    parser.add_argument("--time-limit", type=int, default=BATCH_LIMIT)
    options = parser.parse_args(arguments)
    lab = labs[options.lab]
    work = os.path.abspath(options.work)
    columns = [item["name"] for item in lab["tests"]]
    rows = []
    here = os.path.abspath(__file__)
    for student, path in submissions(options.folder, factlib.lab_path(lab, "submitted",
                                                                      options.processor)):
        folder = os.path.join(work, "batch", student)
        os.makedirs(folder, exist_ok=True)
        kept = os.path.join(folder, os.path.basename(path))
        shutil.copyfile(path, kept)  # the student's file as checked, whatever happens to theirs
        report_file = os.path.join(folder, "report.json")
        if os.path.exists(report_file):
            os.remove(report_file)
        # Each in a process of its own, under the time limit: one that hangs or breaks the
        # checker stops only itself.
        command = [sys.executable, os.path.join(os.path.dirname(os.path.dirname(here)),
                                                "lab-check"),
                   options.lab, kept, "--processor", options.processor, "--work", work,
                   "--json", report_file]
        status = "checked"
        # In a session of its own, so that at the time limit everything it started ends with it.
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, text=True, errors="replace",
                                   start_new_session=True)
        try:
            said, _ = process.communicate(timeout=options.time_limit)
            if process.returncode == 2:
                status = "cannot check"
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            said, _ = process.communicate()
            said += "\nlab-check: out of time after %d s\n" % options.time_limit
            status = "out of time"
        with open(os.path.join(folder, "report.txt"), "w") as f:
            f.write(said)
        row = {"student": student, "status": status}
        if os.path.exists(report_file):
            with open(report_file) as f:
                report = json.load(f)
            for item in report["tests"]:
                row[item["name"]] = item["earned"]
            row["total"] = report["earned"]
        else:
            row.update({name: 0 for name in columns})
            row["total"] = 0
        rows.append(row)
        print("%s: %s, %s points" % (student, status, row["total"]), flush=True)
    with open(options.csv, "w", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=["student"] + columns + ["total", "status"])
        writer.writeheader()
        writer.writerows(rows)
    print("%d submissions; the grades: %s" % (len(rows), options.csv))
    return 0


def handout(arguments, doc):
    parser = argparse.ArgumentParser(prog="tools/lab-check handout")
    target = parser.add_mutually_exclusive_group(required=True)
    target.add_argument("--archive")
    target.add_argument("--branch")
    parser.add_argument("--commit", default="HEAD")
    options = parser.parse_args(arguments)
    git = ["git", "-C", factlib.ROOT]
    # The reference solutions, and the answers made from them.
    with open(os.path.join(factlib.ROOT, "docs", "labs", "labs.json")) as f:
        left_out = json.load(f)["left_out_of_handout"]
    if options.archive:
        done = subprocess.run(git + ["archive", "--prefix=vlakna/", "-o",
                                     os.path.abspath(options.archive), options.commit, "--",
                                     "."] + [":(exclude,glob)" + p for p in left_out]
                              + [":(exclude,glob)%s/**" % p for p in left_out])
        return 0 if done.returncode == 0 else 2
    # A commit of the same tree without the solutions, on a branch of its own; the work tree and
    # the index stay as they are.
    index = os.path.join(factlib.ROOT, "build", "handout.index")
    os.makedirs(os.path.dirname(index), exist_ok=True)
    environment = dict(os.environ, GIT_INDEX_FILE=index)

    def git_out(*words):
        return subprocess.run(git + list(words), env=environment, check=True,
                              stdout=subprocess.PIPE, text=True).stdout.strip()
    try:
        git_out("read-tree", options.commit)
        git_out("rm", "--cached", "-r", "-q", "--ignore-unmatch", "--", *left_out)
        tree = git_out("write-tree")
        commit = git_out("commit-tree", tree, "-m",
                         "The labs as students get them: without the reference solutions")
        git_out("branch", "-f", options.branch, commit)
    except subprocess.CalledProcessError:
        return 2
    finally:
        if os.path.exists(index):
            os.remove(index)
    print("branch %s: %s" % (options.branch, commit))
    return 0


def wrong_answers(arguments, doc):
    from . import table_check
    return table_check.main(arguments)


def main(arguments, doc):
    commands = {"batch": batch, "handout": handout, "wrong-answers": wrong_answers}
    if arguments and arguments[0] in commands:
        return commands[arguments[0]](arguments[1:], doc)
    return one(arguments, doc)
