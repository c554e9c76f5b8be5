# gdb check: the fiber commands as installed (by cmake --install into VLAKNA_INSTALL_DIR, which
# tests/checks/debuggers.cmake runs first) load by themselves, from the auto-load directory under
# the prefix, and read the fibers through the reader installed beside them: gdb on the installed
# program, told that directory as the documentation has a user tell it, and nothing sourced, lists
# both fibers at the prompt. The rest of the environment as in gdb_check.py.
import os
import sys


sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gdb_check  # noqa: E402
from gdb_check import command, expect, run, start, stop  # noqa: E402


def check():
    prefix = os.environ["VLAKNA_INSTALL_DIR"]
    auto_load = os.path.join(prefix, "share", "gdb", "auto-load")
    command("add-auto-load-scripts-directory " + auto_load)
    command("add-auto-load-safe-path " + auto_load)
    program = os.path.join(prefix, "bin", os.path.basename(gdb_check.PROGRAM))
    # The emulator runs the installed program too.
    gdb_check.PROGRAM = program
    loaded = command("file " + program)
    expect("info fibers" in command("help info"),
           "gdb did not load the installed fiber commands by itself", loaded)
    start("read", "gdb_installed")
    info = command("info fibers")
    expect(info.count(" running ") == 1 and info.count(" suspended ") == 1,
           "the installed fiber commands do not show the two fibers", info)
    stop()
    print("the installed fiber commands load by themselves and show both fibers")


run(check)
