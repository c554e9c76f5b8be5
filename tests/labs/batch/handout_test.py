#!/usr/bin/python3
"""What students get (tools/lab-check handout) holds no answer: no file the labs' table leaves
out, nor a copy of one anywhere else (the handout is refused); with --lab, nothing of a later
lab (the preemption lab's handout is a working cooperative scheduler); and the branch form,
cloned from its bundle as the labs' README says, holds no object of what is left out, while a
clone of the teacher's repository would. Runs on a bare copy of this repository's commits."""

import argparse
import hashlib
import io
import json
import os
import shutil
import subprocess
import sys
import tarfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
LAB_CHECK = os.path.join(ROOT, "tools", "lab-check")


def git(*words, cwd=None, env=None):
    return subprocess.run(["git"] + list(words), cwd=cwd, env=env, check=True,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          text=True).stdout.strip()


def lab_check(*words):
    done = subprocess.run([sys.executable, LAB_CHECK, "handout"] + list(words),
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)
    return done.returncode, done.stdout


def blob_id(data):
    return hashlib.sha1(b"blob %d\0" % len(data) + data).hexdigest()


def archive(path):
    """{path in the archive, without vlakna/: its blob id}, and the labs' table it holds."""
    files, table = {}, None
    with tarfile.open(path) as tar:
        for member in tar.getmembers():
            if member.isfile():
                data = tar.extractfile(member).read()
                name = member.name.split("/", 1)[1]
                files[name] = blob_id(data)
                if name == "docs/labs/labs.json":
                    table = json.load(io.BytesIO(data))
    return files, table


def under(path, folders):
    return any(path == f or path.startswith(f.rstrip("/") + "/") for f in folders)


class Cases:
    def __init__(self):
        self.failed, self.ran = [], 0

    def expect(self, case, holds, words=""):
        self.ran += 1
        if not holds:
            self.failed.append("%s: %s" % (case, str(words)[:2000]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--work", required=True)
    work = os.path.abspath(parser.parse_args().work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    cases = Cases()
    teacher = os.path.join(work, "teacher.git")
    git("clone", "-q", "--bare", "--no-local", ROOT, teacher)
    table = json.loads(git("-C", teacher, "show", "HEAD:docs/labs/labs.json"))
    # What is left out, by path and by content: the reference solutions, the answers, the wrong
    # answers one edit away from them.
    withheld = {}
    for line in git("-C", teacher, "ls-tree", "-r", "HEAD", "--",
                    *table["left_out_of_handout"]).splitlines():
        _, _, blob, path = line.split(None, 3)
        withheld[blob] = path
    for needed in ("docs/labs/solutions/scheduler.cpp", "tests/labs/answers/x86_64_push.S",
                   "tests/labs/wrong/x86_64_push_typo.patch"):
        cases.expect("left out: " + needed, needed in withheld.values(), withheld)

    # The whole handout, and one per lab.
    order = table["order"]
    for lab in [None] + order:
        out = os.path.join(work, "%s.tar.gz" % (lab or "all"))
        status, said = lab_check("--archive", out, "--repository", teacher,
                                 *(["--lab", lab] if lab else []))
        case = "handout %s" % ("--lab " + lab if lab else "of every lab")
        cases.expect(case + ": made", status == 0, said)
        if status != 0:
            continue
        files, shipped = archive(out)
        cases.expect(case + ": no left-out path", not [
            p for p in files if under(p, table["left_out_of_handout"])], sorted(files))
        cases.expect(case + ": no left-out content", not [
            p for p, blob in files.items() if blob in withheld], files)
        kept = order if lab is None else order[:order.index(lab) + 1]
        later = [os.path.dirname(table["labs"][n]["handout"]) for n in order if n not in kept]
        cases.expect(case + ": nothing of a later lab", not [
            p for p in files if under(p, later)], later)
        cases.expect(case + ": its labs and no other in the table",
                     shipped and sorted(shipped["labs"]) == sorted(kept)
                     and shipped["order"] == kept, shipped)
        for name in kept:
            handout = table["labs"][name]["handout"].replace("{processor}", "x86_64")
            cases.expect(case + ": holds " + handout, handout in files, sorted(files))
        cases.expect(case + ": holds the checker", "tools/lab-check" in files)

    # The lesson's answers, left out above, come only when the teacher asks for them.
    out = os.path.join(work, "with-answers.tar.gz")
    status, said = lab_check("--archive", out, "--repository", teacher, "--lesson-answers")
    cases.expect("handout --lesson-answers: made", status == 0, said)
    if status == 0:
        files, _ = archive(out)
        cases.expect("handout --lesson-answers: holds the lesson's answers",
                     "docs/lesson-answers.md" in files, sorted(files))
        cases.expect("handout --lesson-answers: still no solution",
                     not [p for p in files if under(p, ["docs/labs/solutions"])], sorted(files))

    # A copy of an answer elsewhere in the tree: the handout is refused.
    answer = next(b for b, p in withheld.items() if p.startswith("tests/labs/answers/"))
    index = os.path.join(work, "index")
    environment = dict(os.environ, GIT_INDEX_FILE=index)
    git("-C", teacher, "read-tree", "HEAD", env=environment)
    git("-C", teacher, "update-index", "--add", "--cacheinfo",
        "100644,%s,tests/labs/batch/copied.S" % answer, env=environment)
    tree = git("-C", teacher, "write-tree", env=environment)
    copied = git("-C", teacher, "commit-tree", tree, "-p", "HEAD", "-m", "a copy of an answer")
    status, said = lab_check("--archive", os.path.join(work, "copied.tar.gz"), "--repository",
                             teacher, "--commit", copied)
    cases.expect("a copy of an answer refused", status == 2 and "tests/labs/batch/copied.S"
                 in said and not os.path.exists(os.path.join(work, "copied.tar.gz")), said)

    # The branch form, handed out as a bundle, cloned as the README says.
    bundle = os.path.join(work, "students.bundle")
    status, said = lab_check("--branch", "students", "--bundle", bundle, "--repository",
                             teacher, "--lab", "scheduler")
    cases.expect("branch made", status == 0 and "bundle" in said, said)
    student = os.path.join(work, "student")
    git("clone", "-q", "-b", "students", bundle, student)
    objects = git("-C", student, "cat-file", "--batch-all-objects",
                  "--batch-check").splitlines()
    ids = {line.split()[0] for line in objects}
    cases.expect("the bundle's clone holds the handout", len(ids) > 100, len(ids))
    cases.expect("the bundle's clone holds nothing left out",
                 not ids & set(withheld), [withheld[i] for i in ids & set(withheld)])
    later = os.path.dirname(table["labs"]["preempt"]["handout"])
    cases.expect("the bundle's clone holds no later lab",
                 not git("-C", student, "ls-tree", "-r", "--name-only", "HEAD", later))
    cases.expect("the branch has no history",
                 git("-C", student, "rev-list", "--count", "HEAD") == "1")
    # What the README warns of: a clone of the teacher's repository has every object.
    naive = os.path.join(work, "naive")
    git("clone", "-q", "--single-branch", "-b", "students", teacher, naive)
    everything = git("-C", naive, "cat-file", "--batch-all-objects", "--batch-check")
    cases.expect("a clone of the teacher's repository would hold the solutions",
                 any(line.split()[0] in withheld for line in everything.splitlines()))

    for failure in cases.failed:
        print("FAILED " + failure)
    if cases.failed:
        return 1
    print("every case of the handout held: %d" % cases.ran)
    return 0


if __name__ == "__main__":
    sys.exit(main())
