"""The project's check of the checker: each answer of a table (tests/labs/wrong_answers.json)
checked as a student's would be, its report holding every word the table gives, or passing
where the table gives none. An answer is a file of the tree, or a patch against one (the answer
its header names, in tests/labs/answers/ or the project's own), applied with no fuzz: a change
to the answer that a patch no longer fits fails that answer, loudly. The answers of one lab and
processor share one scratch tree."""

import argparse
import json
import os
import re
import subprocess

from . import check, facts as factlib
from .tree import CannotRun
from .main import check_one


class Unfit(Exception):
    pass


def patched_file(patch):
    """The file of the tree a patch applies to, by its header (--- a/PATH)."""
    with open(patch, errors="replace") as f:
        for line in f:
            named = re.match(r"^--- a/(\S+)", line)
            if named:
                return named.group(1)
    raise Unfit("%s names no file (--- a/PATH)" % patch)


def apply(patch, root, out):
    """Writes to out the file the patch names, patched; Unfit when it does not apply as it is."""
    base = os.path.join(root, patched_file(patch))
    done = subprocess.run(["patch", "--fuzz=0", "--forward", "--batch", "--quiet",
                           "--no-backup-if-mismatch", "--reject-file=-", "-o", out, base, patch],
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, errors="replace")
    if done.returncode != 0:
        raise Unfit("%s does not apply to %s with no fuzz (the answer changed? make the patch"
                    " again):\n  %s" % (os.path.relpath(patch, root), os.path.relpath(base, root),
                                        done.stdout.strip().replace("\n", "\n  ")))
    os.chmod(out, 0o644)  # patch writes it for its owner alone; a check may run as another
    return out


def answer_file(answer, root, work):
    """The answer as a file to check: the table's file, or its patch applied in work."""
    if "file" in answer:
        return os.path.join(root, answer["file"])
    patch = os.path.join(root, answer["patch"])
    extension = os.path.splitext(patched_file(patch))[1]
    folder = os.path.join(work, "answers")
    os.makedirs(folder, exist_ok=True)
    name = os.path.splitext(os.path.basename(patch))[0] + extension
    return apply(patch, root, os.path.join(folder, name))


def main(arguments):
    parser = argparse.ArgumentParser(prog="tools/lab-check wrong-answers")
    parser.add_argument("table")
    parser.add_argument("--processor", action="append",
                        help="only the answers for this processor (and those of no processor)")
    parser.add_argument("--lab", action="append", help="only the answers of this lab")
    parser.add_argument("--work", default=os.path.join(factlib.ROOT, "build", "lab-check"))
    options = parser.parse_args(arguments)
    with open(options.table) as f:
        answers = json.load(f)["answers"]
    wrong = 0
    work = os.path.abspath(options.work)
    handed_out = not os.path.isdir(os.path.join(factlib.ROOT, "docs", "labs", "solutions"))
    for answer in answers:
        processor = answer.get("processor")
        if options.processor and processor and processor not in options.processor:
            continue
        if options.lab and answer["lab"] not in options.lab:
            continue
        shown = answer.get("file") or answer["patch"]
        try:
            path = answer_file(answer, factlib.ROOT, work)
        except (Unfit, OSError) as failure:
            if handed_out:
                print("left out %s: what students get has no reference solutions" % shown)
                continue
            print("WRONG %s: %s" % (shown, failure), flush=True)
            wrong += 1
            continue
        if not os.path.exists(path) and handed_out:
            print("left out %s: what students get has no reference solutions" % shown)
            continue
        try:
            report = check_one(answer["lab"], path, processor or "x86_64", work)
        except CannotRun as failure:
            print("WRONG %s: cannot check: %s" % (shown, failure), flush=True)
            wrong += 1
            continue
        text = check.human(report)
        missing = [w for w in answer["words"] if w not in text]
        ok = report["passed"] if not answer["words"] else not report["passed"] and not missing
        print("%s %s%s" % ("ok  " if ok else "WRONG", shown,
                           " (%s)" % processor if processor else ""), flush=True)
        if not ok:
            wrong += 1
            for word in missing:
                print("  the report lacks: %s" % word)
            print("  " + text.replace("\n", "\n  "))
    print("%d answers got a wrong report" % wrong if wrong else "every answer got its report")
    return 1 if wrong else 0
