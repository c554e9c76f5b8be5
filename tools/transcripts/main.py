"""Produces every transcript that the lesson and docs/debuggers.md show, by doing in a fresh copy of
the project what the text tells a student to type, and writes the output into the documents.

  tools/lesson-transcripts [--work DIR]          write the transcripts, the pictures and the
                                                 exercises' patches, and say what changed
  tools/lesson-transcripts --check [--work DIR]  fail when a transcript or picture differs from
                                                 what the commands print now

What a transcript shows is what its commands print, and nothing else runs:
- The project is copied to DIR/vlakna (default DIR: build/lesson) as a fresh clone has it,
  what git tracks or would track and nothing it ignores, and committed there, so that
  `git checkout .` works as in a clone. It is built with the lesson's setup commands, as typed.
- The sections' transcripts come first, then the exercises in their order, in the same copy:
  each exercise's steps are typed as the lesson shows them (apply the patch, rebuild, look, undo
  and rebuild), so a step the lesson leaves out is left out here too and shows in what the
  next exercise prints. An exercise must leave the copy as it found it.
- gdb runs in the copy, as `gdb -q -nx -ix docs/lesson.gdb ... build/<preset>/vlakna`, the command
  line the transcript shows; docs/lesson.gdb holds the settings, and the lesson shows it. The
  only thing added is `set trace-commands on`, which echoes each command after its `(gdb) `
  prompt as a student sees it typed (the commands a fiber command runs itself are echoed too,
  with `++`, and left out: a student does not see them).
- Shell commands run in an interactive bash on a terminal, so that the shell's own messages
  (`Aborted`) are there as a student sees them.
- Where a transcript leaves lines out (rows of `info proc mappings`), it shows `...` instead;
  gcore's warning about the kernel's vsyscall page, which only some machines print, is left out.

The check compares with addresses, process ids, timings and the directory the copy lies in
masked, since they differ from machine to machine and run to run; everything else must match.
Writing says which transcripts, pictures and patches changed beyond that.

Needs x86-64 Linux with g++, CMake, gdb, git and bash: the lesson's transcripts are of that
processor.
"""

import argparse
import os
import sys

from . import documents, exercises, recipes
from .drivers import Failure, ROOT, Tree


def produce(work, write):
    clone = Tree.clone(ROOT, os.path.join(work, "vlakna"))
    remade = exercises.remake_patches(clone, write)
    for line in recipes.SETUP:
        clone.typed(line)
    produced, pictures = recipes.sections(clone)
    skipped = []
    produced.update(exercises.run_all(clone, skipped))
    return produced, pictures, remade, skipped


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--check", action="store_true",
                        help="compare with the documents instead of writing into them")
    parser.add_argument("--work", default=os.path.join(ROOT, "build", "lesson"),
                        help="where the copy, its builds and the experiments go")
    options = parser.parse_args()
    work = os.path.abspath(options.work)
    os.makedirs(work, exist_ok=True)
    try:
        produced, pictures, remade, skipped = produce(work, not options.check)
    except Failure as failure:
        print("lesson-transcripts: %s" % failure, file=sys.stderr)
        return 2
    for step in skipped:
        print("lesson-transcripts: not typed: %s" % step, file=sys.stderr)
    missing, unknown = documents.unplaced(produced)
    if missing or unknown:
        print("lesson-transcripts: transcripts in no document (%s): %s; markers the tool does "
              "not produce: %s" % (", ".join(documents.DOCUMENTS), missing, unknown),
              file=sys.stderr)
        return 1
    total = len(produced) + len(pictures)
    if options.check:
        differing = documents.differences(produced, pictures)
        for _, diff in differing:
            sys.stdout.write(diff)
        if differing:
            print("lesson-transcripts: %d of %d transcripts and pictures no longer match what "
                  "the program does: %s\n(addresses masked). Run tools/lesson-transcripts to "
                  "write them, and read the text around them again."
                  % (len(differing), total, ", ".join(w for w, _ in differing)), file=sys.stderr)
            return 1
        print("lesson-transcripts: all %d transcripts and pictures match" % total)
        return 0
    changed = documents.write(produced, pictures)
    print("lesson-transcripts: wrote %d transcripts and pictures into %s" % (
        total, ", ".join(documents.DOCUMENTS + sorted(documents.PICTURES.values()))))
    print("  changed beyond addresses and timings: %s" % (", ".join(changed) or "none"))
    print("  exercise patches made again: %s" % (", ".join(remade) or "none"))
    if changed or remade:
        print("  read the text around them again (git diff docs)")
    return 0
