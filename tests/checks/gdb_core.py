# gdb script: a core file of the program stopped at its prompt (or at the function named in
# VLAKNA_CORE_AT), made with gcore, for the checks of another debugger (lldb_fibers.py,
# lldb_threads.py), which cannot write one of its own. The core goes to VLAKNA_CORE; the rest of
# the environment as in gdb_check.py.
import os
import sys

# gdb_check.py, from beside this script; no compiled copy of it left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gdb_check import command, expect, run, start, stop  # noqa: E402


def check():
    core = os.environ["VLAKNA_CORE"]
    if os.path.exists(core):
        os.remove(core)
    start(os.environ.get("VLAKNA_CORE_AT", "read"), "gdb_core")
    command("gcore " + core)
    stop()
    expect(os.path.exists(core), "gcore made no core file")


run(check)
