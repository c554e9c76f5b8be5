"""The project's check of the checker: each answer of a table (tests/labs/wrong_answers.json)
checked as a student's would be, its report holding every word the table gives, or passing
where the table gives none. The answers of one lab and processor share one scratch tree."""

import argparse
import json
import os

from . import check, facts as factlib
from .main import check_one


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
    handed_out = not os.path.isdir(os.path.join(factlib.ROOT, "docs", "labs", "solutions"))
    for answer in answers:
        processor = answer.get("processor")
        if options.processor and processor and processor not in options.processor:
            continue
        if options.lab and answer["lab"] not in options.lab:
            continue
        path = os.path.join(factlib.ROOT, answer["file"])
        if not os.path.exists(path) and handed_out:
            print("left out %s: what students get has no reference solutions" % answer["file"])
            continue
        report = check_one(answer["lab"], path, processor or "x86_64",
                           os.path.abspath(options.work))
        text = check.human(report)
        missing = [w for w in answer["words"] if w not in text]
        ok = report["passed"] if not answer["words"] else not report["passed"] and not missing
        print("%s %s%s" % ("ok  " if ok else "WRONG", answer["file"],
                           " (%s)" % processor if processor else ""), flush=True)
        if not ok:
            wrong += 1
            for word in missing:
                print("  the report lacks: %s" % word)
            print("  " + text.replace("\n", "\n  "))
    print("%d answers got a wrong report" % wrong if wrong else "every answer got its report")
    return 1 if wrong else 0
