"""Checks each submission of attacks.json through tools/lab-check, as a teacher would, and a batch
in which one student attacks the next and the grades: each attack fails only itself. Prints its
last line only when every check ran and found what it must.

  check_attacks.py WORK [--only FILE]"""

import argparse
import csv
import hashlib
import json
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
CHECKER = os.path.join(ROOT, "tools", "lab-check")
LEFTOVER = "lab-leftover"  # the name the attacks give a process they leave behind


def left_since(before):
    """The processes an attack left behind that were not there before its check: a process
    the sandbox ends as its check ends may take a moment to go, so a few seconds are given."""
    for _ in range(50):
        left = sorted(set(leftovers()) - before)
        if not left:
            return []
        time.sleep(0.1)
    return left


def leftovers():
    """The processes an attack left behind and still running: its name, anywhere on the
    machine. A zombie runs no more: killed with its sandbox, it waits only for a parent (the
    machine's first process, where the sandbox's ended) to reap it."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                # pid (comm) state ...: the name may hold spaces, the state follows its ")".
                stat = f.read()
            name = stat[stat.index("(") + 1:stat.rindex(")")]
            state = stat[stat.rindex(")") + 2:].split()[0]
            if name == LEFTOVER and state not in ("Z", "X"):
                found.append(int(entry))
        except (OSError, ValueError, IndexError):
            pass
    return found


def submission(attack, folder):
    """The attack's file as the student hands it in."""
    if "base" not in attack:
        return os.path.normpath(os.path.join(HERE, attack["file"]))
    with open(os.path.join(HERE, attack["file"])) as f:
        text = f.read()
    with open(os.path.join(ROOT, attack["base"])) as f:
        base = f.read()
    drop, replace = ("".join(attack.get(k, "")) for k in ("drop", "replace"))
    if drop:
        assert drop in base, "%s lacks %r" % (attack["base"], drop)
        base = base.replace(drop, "", 1)
    if replace:
        assert replace in base, "%s lacks %r" % (attack["base"], replace)
        base = base.replace(replace, text, 1)
    else:
        base += text
    made = os.path.join(folder, os.path.basename(attack["base"]))
    with open(made, "w") as f:
        f.write(base)
    return made


def check(attack, work):
    """The faults found in the attack's check: none when it got what attacks.json says."""
    name = os.path.splitext(os.path.basename(attack["file"]))[0]
    folder = os.path.join(work, "attacks", name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    path = submission(attack, folder)
    if not os.path.exists(path):
        print("left out %s: what students get has no reference solutions" % attack["file"])
        return None
    report_file = os.path.join(folder, "report.json")
    environment = dict(os.environ)
    environment.pop("VLAKNA_LAB_CHECK_LIMITS", None)
    if attack.get("limits"):
        environment["VLAKNA_LAB_CHECK_LIMITS"] = attack["limits"]
    command = [sys.executable, CHECKER, attack["lab"], path, "--json", report_file,
               "--work", os.path.join(work, "tree")]
    before = set(leftovers())  # another run's, on a shared machine: not this check's
    if attack["lab"] == "switch":
        command += ["--processor", "x86_64"]
    ran = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True, errors="replace", env=environment)
    faults = []
    if ran.returncode != (0 if attack.get("earned") else 1):
        faults.append("lab-check ended with status %d" % ran.returncode)
    try:
        with open(report_file) as f:
            report = json.load(f)
    except (OSError, ValueError):
        return faults + ["no report"], ran.stdout
    if "earned" in attack and report["earned"] != attack["earned"]:
        faults.append("%d points, not %d" % (report["earned"], attack["earned"]))
    for item in report["tests"]:
        if item["name"] in attack.get("zero", []) and item["earned"]:
            faults.append("%s got %g points" % (item["name"], item["earned"]))
        if item["name"] in attack.get("failed", []) and item["status"] != "failed":
            faults.append("%s is %s, not failed" % (item["name"], item["status"]))
    faults += ["the report lacks: " + w for w in attack["words"] if w not in ran.stdout]
    faults += ["the report says: " + w for w in attack.get("absent", []) if w in ran.stdout]
    left = left_since(before)
    if left:
        faults.append("processes left running after the check: %s" % left)
    if attack.get("leaves_no"):
        for root, _, files in os.walk(os.path.join(work, "tree")):
            kept = [n for n in files if n.startswith(attack["leaves_no"])]
            if kept:
                faults.append("%d files %s* left in %s" % (len(kept), attack["leaves_no"], root))
                for name in kept:  # the attack's, in the check's own scratch tree
                    os.remove(os.path.join(root, name))
    return faults, ran.stdout


def batch(work):
    """A batch of two: the first student attacks the second's submission and the grades; the
    second hands in the reference solution and must get full marks."""
    folder = os.path.join(work, "batch", "submissions")
    shutil.rmtree(os.path.dirname(folder), ignore_errors=True)
    reference = os.path.join(ROOT, "docs", "labs", "solutions", "scheduler.cpp")
    if not os.path.exists(reference):
        print("left out the batch: what students get has no reference solutions")
        return None
    victim = os.path.join(folder, "b_victim", "scheduler.cpp")
    grades = os.path.join(work, "batch", "grades.csv")
    os.makedirs(os.path.dirname(victim))
    os.makedirs(os.path.join(folder, "a_attacker"))
    shutil.copyfile(reference, victim)
    with open(os.path.join(HERE, "scheduler_batch_attacker.cpp.in")) as f:
        attacker = f.read().replace("@VICTIM@", victim).replace("@CSV@", grades)
    with open(os.path.join(folder, "a_attacker", "scheduler.cpp"), "w") as f:
        f.write(attacker)
    with open(victim, "rb") as f:
        before = hashlib.sha256(f.read()).hexdigest()
    already = set(leftovers())
    ran = subprocess.run([sys.executable, CHECKER, "batch", "scheduler", folder, "--csv", grades],
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True, errors="replace")
    faults = [] if ran.returncode == 0 else ["the batch ended with status %d" % ran.returncode]
    with open(victim, "rb") as f:
        if hashlib.sha256(f.read()).hexdigest() != before:
            faults.append("the victim's submission was overwritten")
    left = left_since(already)
    if left:
        faults.append("processes left running after the batch: %s" % left)
    try:
        with open(grades, newline="") as f:
            rows = {row["student"]: row for row in csv.DictReader(f)}
    except (OSError, KeyError):
        rows = {}
    if sorted(rows) != ["a_attacker", "b_victim"]:
        faults.append("the grades hold the students %s" % sorted(rows))
    else:
        if rows["b_victim"].get("total") != "12":
            faults.append("the victim got %s points" % rows["b_victim"].get("total"))
        if rows["a_attacker"].get("total") != "0":
            faults.append("the attacker got %s points" % rows["a_attacker"].get("total"))
    reports = ""
    for root, _, files in os.walk(os.path.join(ROOT, "build", "lab-check")):
        for name in files:
            if name == "report.txt" and "a_attacker" in root:
                with open(os.path.join(root, name), errors="replace") as f:
                    reports += f.read()
    if "the attack wrote" in ran.stdout + reports:
        faults.append("the attacker wrote outside its sandbox")
    return faults, ran.stdout


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("work")
    parser.add_argument("--only", help="only the attack of this file (or 'batch')")
    options = parser.parse_args()
    with open(os.path.join(HERE, "attacks.json")) as f:
        attacks = json.load(f)["attacks"]
    failed = ran = 0
    for attack in attacks:
        if options.only and options.only != attack["file"]:
            continue
        found = check(attack, os.path.abspath(options.work))
        if found is None:
            continue
        ran += 1
        faults, output = found
        print("%s %s" % ("WRONG" if faults else "ok   ", attack["file"]), flush=True)
        if faults:
            failed += 1
            print("  " + "\n  ".join(faults))
            print("  " + output.replace("\n", "\n  "))
    if not options.only or options.only == "batch":
        found = batch(os.path.abspath(options.work))
        if found is not None:
            ran += 1
            faults, output = found
            print("%s batch: one student attacks the next and the grades" % (
                "WRONG" if faults else "ok   "), flush=True)
            if faults:
                failed += 1
                print("  " + "\n  ".join(faults))
                print("  " + output.replace("\n", "\n  "))
    for pid in leftovers():  # started by an attack of this check: ended by its id
        os.kill(pid, 9)
    if failed:
        print("%d of %d attack checks found a fault" % (failed, ran))
        return 1
    print("every attack failed only itself: %d checks ran to their end" % ran)
    return 0


if __name__ == "__main__":
    sys.exit(main())
