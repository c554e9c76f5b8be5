"""The exercises, in the one list the lesson's section 6 and the tool share: for each, its
patch, and the steps a student types, in order, in the one clone the whole lesson uses (apply,
rebuild, look, undo and rebuild again), which the tool types the same way. A step that shows
output in the answers is run by the answer's recipe, with the command line the step shows."""

import os

from .drivers import Failure, gdb, gdb_command, shell
from .recipes import DEBUG, DEFAULT, RECORD
from .sessions import fenced, keep_stacks

BENCHMARK = "build/default/bench/switch_benchmark"


class Typed:
    """A line typed at the shell, whose output the lesson does not show; with needs, only where
    that file was built (the benchmark needs Google Benchmark)."""

    def __init__(self, line, needs=None):
        self.line, self.needs = line, needs

    def shown(self):
        return [self.line]


class Answer:
    """Lines typed whose output an answer shows: the recipe types them (and what the
    exercise's text asks for at gdb's prompt) and returns {transcript name: text}."""

    def __init__(self, lines, recipe):
        self.lines, self.recipe = lines, recipe

    def shown(self):
        return self.lines


class Exercise:
    def __init__(self, number, name, steps, patch=True):
        self.number, self.name, self.steps = number, name, steps
        self.slug = name.split("-", 1)[1]
        self.patch = "docs/exercises/%s.patch" % name if patch else None

    def shown(self):
        return [line for step in self.steps for line in step.shown()]


def applied(exercise, build):
    return Typed("git apply %s && cmake --build %s -j4" % (exercise, build))


def undone(build):
    return Typed("git checkout . && cmake --build %s -j4" % build)


def look(build, hint):
    return "%s    # %s" % (gdb_command(build), hint)


def caching_listing(tree):
    return {"caching-listing": fenced(gdb(tree, DEFAULT, ["disassemble VlaknoB"]))}


def caching_run(tree):
    run_text = shell(tree, ["build/default/vlakna < /dev/null > out.txt", "echo $?",
                            "wc -c out.txt"])
    session = gdb(tree, DEFAULT, [
        "break fiber_switch", "ignore 1 1000", "break fiber_start_returned",
        "run < /dev/null > /dev/null", "bt", "info breakpoints"])
    return {"caching-run": fenced(run_text + "\n" + session)}


def late_go(tree):
    return {"late-go-run": fenced(gdb(tree, DEBUG, [
        "break fiber_switch", "ignore 1 1000", "run < /dev/null > /dev/null",
        "info breakpoints"]))}


def third_fiber(tree):
    return {"third-fiber-run": fenced(keep_stacks(gdb(tree, DEBUG, [
        "break fiber_switch", "ignore 1 1000", "break ReadLine", "run < /dev/null > /dev/null",
        "print A", "print B", "print PVlaknoA",
        "print (%s)->next" % RECORD,
        "info breakpoints", "info proc mappings"])))}


def overflow(tree):
    return {"overflow-run": fenced(keep_stacks(gdb(tree, DEBUG, [
        "run < /dev/null > /dev/null", "print $_siginfo._sifields._sigfault.si_addr",
        "info registers rsp", "bt 3", "bt -3", "info proc mappings"])))}


MXCSR_TESTS = "build/default/tests/fiber_tests --gtest_brief=1 --gtest_filter='-*DeathTest*'"
REGISTER_TESTS = "build/default/tests/fiber_tests --gtest_brief=1 --gtest_filter='*Registers.*'"


def mxcsr(tree):
    return {"mxcsr-run": fenced(shell(tree, [MXCSR_TESTS, "echo $?"]))}


def backtraces(tree):
    out = []
    for build in (DEBUG, DEFAULT):
        out.append(gdb(tree, build, [
            "break VlaknoA", "run < /dev/null > /dev/null", "bt", "delete", "break fiber_switch",
            "continue", "bt"]))
    return {"backtraces": fenced("\n".join(out))}


def ret(tree):
    return {"ret-run": fenced(shell(tree, [REGISTER_TESTS, "echo $?"]))}


def never_yields(tree):
    return {"never-yields-run": fenced(shell(tree, ["timeout 3 build/default/vlakna",
                                                    "echo $?"]))}


BEFORE = "%s --benchmark_filter=RoundTripOurFibers" % BENCHMARK

EXERCISES = [
    Exercise(1, "1-caching", [
        applied("docs/exercises/1-caching.patch", DEFAULT),
        Answer([look(DEFAULT, "then: disassemble VlaknoB")], caching_listing),
        Answer(["build/default/vlakna < /dev/null > out.txt",
                look(DEFAULT, "count: break fiber_switch, ignore 1 1000, "
                     "break fiber_start_returned, run < /dev/null > /dev/null, bt, "
                     "info breakpoints")], caching_run),
        undone(DEFAULT)]),
    Exercise(2, "2-late-go", [
        applied("docs/exercises/2-late-go.patch", DEBUG),
        Answer([look(DEBUG, "break fiber_switch, ignore 1 1000, run < /dev/null > /dev/null")],
               late_go),
        undone(DEBUG)]),
    Exercise(3, "3-third-fiber", [
        applied("docs/exercises/3-third-fiber.patch", DEBUG),
        Answer([look(DEBUG, "break ReadLine, run < /dev/null > /dev/null, info proc mappings")],
               third_fiber),
        undone(DEBUG)]),
    Exercise(4, "4-overflow", [
        applied("docs/exercises/4-overflow.patch", DEBUG),
        Answer([look(DEBUG, "run < /dev/null > /dev/null")], overflow),
        undone(DEBUG)]),
    Exercise(5, "5-mxcsr", [
        applied("docs/exercises/5-mxcsr.patch", DEFAULT),
        Answer([MXCSR_TESTS], mxcsr),
        undone(DEFAULT)]),
    # Exercise 5's undo rebuilt the default build alone: the debug one is brought up to date
    # first, or gdb would show its source newer than the program.
    Exercise(6, "6-backtraces", [
        Typed("cmake --build %s -j4" % DEBUG),
        Answer([look(DEBUG, "break VlaknoA, run < /dev/null > /dev/null, bt, ..."),
                look(DEFAULT, "the same")], backtraces)], patch=False),
    Exercise(7, "7-ret", [
        Typed(BEFORE + "    # before", needs=BENCHMARK),
        applied("docs/exercises/7-ret.patch", DEFAULT),
        Typed(BEFORE + "    # after", needs=BENCHMARK),
        Answer([REGISTER_TESTS], ret),
        undone(DEFAULT)]),
    Exercise(8, "8-never-yields", [
        applied("docs/exercises/8-never-yields.patch", DEFAULT),
        Answer(["timeout 3 build/default/vlakna", "echo $?"], never_yields),
        undone(DEFAULT)]),
    Exercise(9, "9-alignment", [], patch=False),
]


def steps_block(exercise):
    return fenced("\n".join(exercise.shown()) + "\n", "sh")


def patch_block(tree, exercise):
    with open(os.path.join(tree.path, exercise.patch)) as f:
        return fenced("$ cat %s\n%s" % (exercise.patch, f.read()), "diff")


def run_all(tree, skipped):
    """Types every exercise's steps in order into tree, as a student does; returns
    {transcript name: text}. Each exercise must leave the tree as it found it."""
    produced = {}
    for exercise in EXERCISES:
        if not exercise.steps:
            continue
        produced[exercise.slug + "-steps"] = steps_block(exercise)
        if exercise.patch:
            produced[exercise.slug + "-patch"] = patch_block(tree, exercise)
        for step in exercise.steps:
            if isinstance(step, Answer):
                produced.update(step.recipe(tree))
            elif step.needs and not os.path.exists(os.path.join(tree.path, step.needs)):
                skipped.append("exercise %d: `%s` (no %s)" % (exercise.number, step.line,
                                                              step.needs))
            else:
                tree.typed(step.line.split("    #")[0])
        left = tree.changed()
        if left:
            raise Failure("exercise %d leaves the clone changed (git status):\n%s"
                          % (exercise.number, left))
    return produced


def remake_patches(tree, write):
    """Makes each exercise's patch again from the code as it is now: applied (with fuzz, where
    the code around it moved) and taken back out with git diff, as a student's own change would
    be. Returns the patches that changed; without write, fails on one that no longer applies."""
    from .drivers import ROOT, run, GIT
    remade = []
    for exercise in EXERCISES:
        if not exercise.patch:
            continue
        with open(os.path.join(tree.path, exercise.patch)) as f:
            old = f.read()
        clean = run(["git", "apply", "--check", exercise.patch], cwd=tree.path, check=False)
        if clean.returncode != 0 and not write:
            raise Failure("%s no longer applies to the code (git apply says: %s); run "
                          "tools/lesson-transcripts to make it again"
                          % (exercise.patch, clean.stdout.strip()))
        if clean.returncode == 0:
            run(["git", "apply", exercise.patch], cwd=tree.path)
        else:
            fuzzed = run(["patch", "-p1", "--fuzz=3", "--no-backup-if-mismatch", "-i",
                          exercise.patch], cwd=tree.path, check=False)
            if fuzzed.returncode != 0:
                run(["git", "checkout", "."], cwd=tree.path)
                raise Failure("%s no longer applies, even with fuzz (patch says: %s); make it "
                              "again by hand: change the code, then git diff > %s"
                              % (exercise.patch, fuzzed.stdout.strip(), exercise.patch))
        new = run(["git", "diff"], cwd=tree.path).stdout
        run(["git", "checkout", "."], cwd=tree.path)
        if new != old and write:
            for place in (ROOT, tree.path):
                with open(os.path.join(place, exercise.patch), "w") as f:
                    f.write(new)
            run(["git", "commit", "-q", "-am", "remade " + exercise.patch], cwd=tree.path,
                env=GIT)
            remade.append(exercise.patch)
    return remade
