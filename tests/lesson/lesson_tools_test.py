#!/usr/bin/python3
"""The pieces of the lesson's tools that decide what a transcript, a picture, a scratch copy or
the cost table holds, each against a small case that shows its fault."""

import importlib.machinery
import importlib.util
import os
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools"))

from transcripts import documents, frame, sessions  # noqa: E402


def tool(name):
    """A tool of tools/ that has no .py name, as a module."""
    loader = importlib.machinery.SourceFileLoader(name.replace("-", "_"),
                                                  os.path.join(ROOT, "tools", name))
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
    loader.exec_module(module)
    return module


class Transcripts(unittest.TestCase):
    def test_the_vsyscall_warning_alone_is_left_out(self):
        session = ("(gdb) gcore vlakna.core\n"
                   "warning: Memory read failed for corefile section, 4096 bytes at "
                   "0xffffffffff600000.\n"
                   "warning: Memory read failed for corefile section, 4096 bytes at "
                   "0x7ffff7a1f000.\n"
                   "Saved corefile vlakna.core\n")
        self.assertEqual(sessions.without_vsyscall(session),
                         "(gdb) gcore vlakna.core\n"
                         "warning: Memory read failed for corefile section, 4096 bytes at "
                         "0x7ffff7a1f000.\n"
                         "Saved corefile vlakna.core\n")

    def test_the_mappings_keep_the_stacks_whatever_the_machine_maps(self):
        header = "          Start Addr           End Addr       Size     Offset  Perms  objfile\n"
        rows = [
            "      0x555555554000     0x555555556000     0x2000        0x0  r--p   /x/vlakna\n",
            "      0x7ffff6a0f000     0x7ffff6a1f000    0x10000        0x0  ---p   \n",
            "      0x7ffff6a1f000     0x7ffff7a1f000  0x1000000        0x0  rw-p   \n",
            "      0x7ffff7a1f000     0x7ffff7a45000    0x26000        0x0  r--p   /l/libc.so.6\n",
            "      0x7ffffffde000     0x7ffffffff000    0x21000        0x0  rw-p   [stack]\n",
        ]
        vsyscall = ("  0xffffffffff600000 0xffffffffff601000     0x1000        0x0  --xp   "
                    "[vsyscall]\n")
        kept = header + "      ...\n" + rows[1] + rows[2] + "      ...\n" + rows[4]
        self.assertEqual(sessions.keep_stacks(header + "".join(rows)), kept)
        self.assertEqual(sessions.keep_stacks(header + "".join(rows) + vsyscall), kept)

    def test_masking_keeps_what_must_match(self):
        cases = [
            # (two texts, equal once masked)
            ("rsp 0x7fffffffe2e8", "rsp 0x7fffffffd2a8", True),
            ("Starting program: /a/vlakna/build/debug/vlakna", "Starting program: "
             "/b/c/vlakna/build/debug/vlakna", True),
            ("[==] 2 tests ran. (0 ms total)", "[==] 2 tests ran. (13 ms total)", True),
            ("context_x86_64.S:128", "context_x86_64.S:126", False),
            ("$1 = 1", "$1 = 0", False),
            ("sub $0x38,%rsp", "sub $0x40,%rsp", False),
            ("breakpoint already hit 2 times", "breakpoint already hit 3 times", False),
            ("number = 2, thread = 29424, running = 1", "number = 2, thread = 15657, running = 1",
             True),
            ("number = 2, thread = 1, running = 1", "number = 3, thread = 1, running = 1", False),
        ]
        for old, new, equal in cases:
            with self.subTest(old=old, new=new):
                self.assertEqual(documents.normalise(old) == documents.normalise(new), equal)


class Frame(unittest.TestCase):
    def test_the_table_is_read_from_the_switch(self):
        with tempfile.NamedTemporaryFile("w", suffix=".S", delete=False) as f:
            f.write("        frame_slot mxcsr, 0, 4\n"
                    "        frame_slot x87cw, 4, 4          // the x87 control word\n"
                    "        frame_slot return, 8, 8\n"
                    "        frame_end 16\n"
                    "        .text\n"
                    "        frame_slot later, 16, 8\n")
        try:
            table, size = frame.frame_table(f.name)
        finally:
            os.unlink(f.name)
        self.assertEqual(size, 16)
        self.assertEqual([(o, b, n) for o, b, n, _ in table],
                         [(0, 4, "mxcsr"), (4, 4, "x87cw"), (8, 8, "return")])

    def test_a_line_of_the_table_the_macros_do_not_take_is_named(self):
        # One reader for every tool: a slot it cannot read is an error, never a slot left out.
        from frames import table
        with tempfile.NamedTemporaryFile("w", suffix=".S", delete=False) as f:
            f.write("        frame_slot r15, 0, 8\n"
                    "        frame_slot r14 8, 8\n"
                    "        frame_end 16\n")
        try:
            with self.assertRaisesRegex(ValueError, r":2: not a line of the frame table"):
                table.read(f.name)
        finally:
            os.unlink(f.name)

    def test_a_small_slot_is_cut_from_its_word(self):
        # gdb's x/a shows the two 4-byte control words at +0 and +4 as one word.
        words = {0x1000: "0x37f00001f80", 0x1008: "0x555555556c71 <fiber_entry+1>"}
        self.assertEqual(frame.slot_value(words, 0x1000, 4), "0x1f80")
        self.assertEqual(frame.slot_value(words, 0x1004, 4), "0x37f")
        self.assertEqual(frame.slot_value(words, 0x1008, 8), "0x555555556c71 <fiber_entry+1>")


class ScratchCopy(unittest.TestCase):
    def test_what_a_student_leaves_in_the_top_directory_is_not_copied(self):
        sys.path.insert(0, os.path.join(ROOT, "tools"))
        from labcheck import tree as lab_check
        top = lab_check.ROOT
        left = lab_check.left_out(top, ["vlakna.core", "out.txt", "switch-costs.json",
                                        "switch-costs.svg", "build", "src", "docs"])
        self.assertEqual(sorted(left), ["build", "out.txt", "switch-costs.json",
                                        "switch-costs.svg", "vlakna.core"])
        # The lesson's own runs of the benchmark are part of the project.
        self.assertEqual(lab_check.left_out(os.path.join(top, "docs"),
                                            ["switch-costs.json", "lesson.md"]), [])


class RerunCommand(unittest.TestCase):
    def test_a_teachers_scratch_path_becomes_the_students_own(self):
        sys.path.insert(0, os.path.join(ROOT, "tools"))
        from labcheck import check
        command = ["/home/teacher/grading/switch-x86_64/vlakna/build/default/tests/fiber_tests",
                   "--gtest_filter=Fiber.One"]
        self.assertEqual(check.rerun_command(command, "Fiber.One", "/home/teacher/grading"),
                         "gdb --args build/lab-check/switch-x86_64/vlakna/build/default/tests/"
                         "fiber_tests --gtest_filter=Fiber.One")
        emulated = ["/usr/bin/qemu-aarch64", "-L", "/usr/aarch64-linux-gnu",
                    "/t/switch-aarch64/vlakna/build/aarch64/tests/fiber_tests"]
        self.assertIn("gdb-multiarch -ex 'target remote :1234' build/lab-check/switch-aarch64/"
                      "vlakna/build/aarch64/tests/fiber_tests",
                      check.rerun_command(emulated, "Fiber.One", "/t"))

    def test_every_status_of_a_report_stands_in_one_column(self):
        sys.path.insert(0, os.path.join(ROOT, "tools"))
        from labcheck import check
        tests = [{"name": name, "status": status, "earned": 0, "points": 1, "explanation": []}
                 for name, status in [("one-task", "passed"), ("hundred-thousand", "failed"),
                                      ("frame", "not run")]]
        report = {"lab": "scheduler", "file": "s.cpp", "processor": None, "before_tests": [],
                  "notes": [], "earned": 0, "points": 3, "passed": False, "tests": tests}
        lines = check.human(report).splitlines()[1:4]
        columns = {line.index(status) for line, status in zip(lines, ["PASSED", "FAILED", "NOT"])}
        self.assertEqual(len(columns), 1, lines)

    def test_the_runner_is_left_out_of_the_program_debugged(self):
        sys.path.insert(0, os.path.join(ROOT, "tools"))
        from labcheck import check
        program = ["/usr/bin/qemu-aarch64", "-L", "/usr/aarch64-linux-gnu", "tests/fiber_tests",
                   "--gtest_filter=Fiber.One"]
        run = ["/src/tests/support/gtest-run", "--skip-status=77", "--"] + program
        self.assertEqual(check.program_command(run), program)
        self.assertEqual(check.program_command(program), program)


class CostTable(unittest.TestCase):
    def test_each_ratio_is_of_its_own_run(self):
        plot = tool("plot-benchmark")
        slow = {"RoundTripOurFibers": 20.0, "RoundTripSwapcontext": 300.0}
        fast = {"RoundTripOurFibers": 10.0, "RoundTripSwapcontext": 400.0}
        table = plot.table_of([slow, fast])
        # 300/20 = 15 and 400/10 = 40; the lowest time over the lowest would give 30, the
        # highest over the highest 20.
        self.assertIn("| glibc swapcontext: two switches | 300–400 ns | 15.00–40.00× |", table)
        self.assertIn("| our fibers: two switches | 10–20 ns | 1.00× |", table)
        self.assertIn("| 400 ns | 40.00× |", plot.table_of([fast]))


if __name__ == "__main__":
    unittest.main()
