# gdb script: records both switches of a run, one instruction at a time, for the switch viewer
# (viewer/index.html). Run by tools/switch-viewer and by the viewer's tests:
#
#   VLAKNA_RECORDING=<out> gdb -batch -nx -x viewer/record.py <program>
#
# It writes <out>.json and <out>.js, the same data, the second as a script that hands it to the
# page: a page opened from disk may load a script beside it, but not fetch a file.
#
# Per step, that is before each instruction of fiber_switch and before the instruction each
# switch lands on, it records the instruction, what it does and its source line, the registers
# the processor's table names (fibers/processors.json) and which of them the last instruction
# changed, the slots of both fibers' stacks around the frame the switch saves or restores, each
# named by the frame table at the top of the switch's source, the memory the last instruction
# pushed, popped, stored or loaded, both fiber records' saved stack pointers, and gdb's
# backtrace. recorder.py steps and reads, recording.py makes the recording, decoder.py says what
# each instruction does.
#
# The fiber records are read as the gdb fiber commands read them, by their shared reader
# (fibers/posix/vlakna_fibers.py). With VLAKNA_EMULATOR set it starts
# the program under qemu's gdb stub as the gdb checks do (tests/checks/gdb_check.py).
import json
import os
import sys
import time
import traceback

import gdb

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import recorder  # noqa: E402
import recording as recordings  # noqa: E402

ROOT = recordings.ROOT


def attach():
    gdb.execute("set pagination off")
    gdb.execute("set confirm off")
    gdb.execute("set print asm-demangle on")
    if os.environ.get("VLAKNA_EMULATOR"):
        sys.path.insert(0, os.path.join(ROOT, "tests", "checks"))
        import gdb_check

        gdb_check.start("fiber_switch", "recording")  # stopped at the first switch
        gdb.execute("break fiber_switch")  # for the second: start() deletes its breakpoint
        return gdb_check.stop
    gdb.execute("break fiber_switch")
    gdb.execute("run </dev/null >/dev/null")
    return lambda: gdb.execute("kill")


def main():
    out = os.environ.get("VLAKNA_RECORDING")
    if not out:
        raise gdb.GdbError("set VLAKNA_RECORDING to where the recording goes (no extension)")
    started = time.monotonic()
    end = attach()
    session = recorder.Recorder()
    session.record_switch(1)
    gdb.execute("continue")
    session.record_switch(2)
    recording = session.finish()
    end()
    data = recordings.dumps(recording)
    with open(out + ".json", "w") as file:
        file.write(data + "\n")
    with open(out + ".js", "w") as file:
        file.write("// The switch recorded by viewer/record.py, for viewer/index.html.\n"
                   "(window.vlaknaRecordings = window.vlaknaRecordings || {})[%s] = %s;\n"
                   % (json.dumps(recording["processor"]), data))
    print("recorded %d steps of %d switches on %s in %.1f s: %s.json, %s.js"
          % (len(recording["steps"]), len(recording["switches"]), recording["processor"],
             time.monotonic() - started, out, out))


try:
    main()
except Exception as error:  # a failure must show as gdb's exit status, not as a message only
    traceback.print_exc()
    print("record.py: %s" % error, file=sys.stderr)
    if gdb.selected_inferior().pid:
        gdb.execute("kill", to_string=True)
    os._exit(1)
