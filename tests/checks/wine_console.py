"""The Windows program under wine as users run it there: its exit status as the emulator
(tools/wine-run) returns it, under a file-size limit, interrupted by SIGINT, with standard input
closed, at a terminal, and for a program that the system kills.

Usage: wine_console.py <emulator command, |-separated> <vlakna.exe> <dialogue.txt>
                       [kills_itself.exe]
"""
import fcntl
import os
import pty
import select
import resource
import signal
import socket
import subprocess
import sys
import tempfile
import termios
import time
import tty

emulator = sys.argv[1].split("|")
program = sys.argv[2]
with open(sys.argv[3], "rb") as f:
    dialogue = f.read()
kills_itself = sys.argv[4] if len(sys.argv) > 4 else None

failures = []


def check(name, condition, detail):
    if not condition:
        failures.append(f"{name}: {detail}")


def run(command, stdin, limit=None):
    """Runs command with stdin and its output to a file; returns (status, output)."""
    with tempfile.TemporaryFile() as output:
        def limited():
            if limit is not None:
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        status = subprocess.run(emulator + command, stdin=stdin, stdout=output,
                                preexec_fn=limited).returncode
        output.seek(0)
        return status, output.read()


# Every case runs with the wine server up, kept so by a program that waits for its line: a server
# that a run under a file-size limit started would inherit the limit and fail.
holder_input, holder_feed = os.pipe()
holder = subprocess.Popen(emulator + [program], stdin=holder_input, stdout=subprocess.DEVNULL)
os.close(holder_input)
try:
    # A whole run beside it: the server is up once that has ended.
    status, _ = run([program], subprocess.DEVNULL)
    check("a run beside a waiting one", status == 0, f"status {status}")

    # A write that does not complete is a failed write: 101, with what the limit let through.
    for limit in (0, 100):
        status, output = run([program], subprocess.DEVNULL, limit)
        name = f"file-size limit of {limit} bytes"
        check(name, status == 101, f"status {status}, expected 101")
        check(name, output == dialogue[:limit], f"output {output!r}")

    # SIGINT while the program waits for its line: once it has taken the "x" fed to it, it waits.
    # It ends as a console program ended by Ctrl-C does (STATUS_CONTROL_C_EXIT, of which a POSIX
    # status keeps the lowest byte), and the output it collected for the file goes out first.
    read_end, write_end = os.pipe()
    with tempfile.TemporaryFile() as output:
        process = subprocess.Popen(emulator + [program], stdin=read_end, stdout=output)
        os.close(read_end)
        os.write(write_end, b"x")
        held = bytearray(4)
        for _ in range(6000):  # a guard against a hang, not a measure of speed
            fcntl.ioctl(write_end, termios.FIONREAD, held)
            if process.poll() is not None or int.from_bytes(held, sys.byteorder) == 0:
                break
            time.sleep(0.01)
        os.kill(process.pid, signal.SIGINT)
        try:
            status = process.wait(timeout=120)  # a guard against a hang, not a measure of speed
        except subprocess.TimeoutExpired:
            status = "none: still waiting after SIGINT"
        os.close(write_end)  # ends a program that waits on after it
        process.wait()
        output.seek(0)
        text = output.read()
    name = "SIGINT while it waits"
    check(name, status == 0xC000013A & 0xFF, f"status {status}, expected {0xC000013A & 0xFF}")
    check(name, text == dialogue, f"output {text!r}")

    # Standard input closed (descriptor 0): wine hands the program a handle that refuses the
    # read with ERROR_INVALID_FUNCTION (1), where a process started without one gets
    # ERROR_INVALID_HANDLE (6), as the program's own tests start it.
    with tempfile.TemporaryFile() as output:
        status = subprocess.run(emulator + [program], stdout=output,
                                preexec_fn=lambda: os.close(0)).returncode
        output.seek(0)
        text = output.read()
    name = "standard input closed"
    check(name, status == 1, f"status {status}, expected 1")
    check(name, text.startswith(dialogue + b"\r\nRuntime error 1 at $"), f"output {text!r}")

    # At a terminal (a pseudo-terminal), raw or as a terminal starts, with Enter typed once the
    # prompt shows or before the program starts, and the output to the terminal or to a pipe: the
    # program ends at Enter. A terminal as it starts hands wine's console an LF for Enter.
    for raw, ahead, to_pipe in [(False, False, False), (False, True, False), (True, False, False),
                                (False, False, True), (True, False, True)]:
        name = (f"Enter {'typed ahead' if ahead else 'at the prompt'} on a "
                f"{'raw' if raw else 'new'} terminal{', output to a pipe' if to_pipe else ''}")
        terminal, program_end = pty.openpty()
        if raw:
            tty.setraw(program_end)
        if ahead:
            os.write(terminal, b"\r")
        shows, output_end = os.pipe() if to_pipe else (terminal, program_end)
        process = subprocess.Popen(emulator + [program], stdin=program_end, stdout=output_end,
                                   start_new_session=True)
        if to_pipe:
            os.close(output_end)
        shown = b""
        deadline = time.monotonic() + 120  # a guard against a hang, not a measure of speed
        while b"ENTER pro ukonceni ..." not in shown and time.monotonic() < deadline:
            if select.select([shows], [], [], 1)[0]:
                shown += os.read(shows, 4096)
        if not ahead:
            os.write(terminal, b"\r")
        try:
            status = process.wait(timeout=60)  # a guard against a hang, not a measure of speed
        except subprocess.TimeoutExpired:
            status = "none: still waiting after Enter"
            process.kill()
            process.wait()
        check(name, b"ENTER pro ukonceni ..." in shown, f"no prompt shown: {shown!r}")
        check(name, status == 0, f"status {status}")
        for fd in {terminal, program_end, shows}:
            os.close(fd)

    # Known losses, which the Windows console API leaves no way around. A raw terminal: what is
    # typed after Enter is taken into the program's own console, which ends with it. A seqpacket
    # socket: wine's handle for it refuses PeekNamedPipe, so it is read a character at a time,
    # each packet loses all but its first character, the LF of "def\n" with it, and the line
    # goes on to the end of input.
    terminal, program_end = pty.openpty()
    tty.setraw(program_end)
    os.write(terminal, b"abc\rrest\r")
    status = subprocess.run(emulator + [program], stdin=program_end, stdout=subprocess.DEVNULL,
                            start_new_session=True, timeout=120).returncode
    os.set_blocking(program_end, False)
    try:
        left = os.read(program_end, 4096)
    except BlockingIOError:
        left = b""
    check("abc, Enter, rest, Enter typed ahead on a raw terminal", status == 0 and left == b"",
          f"status {status}, left {left!r}")
    os.close(terminal)
    os.close(program_end)
    reader, writer = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    for packet in [b"abc", b"def\n", b"next\n"]:
        writer.send(packet)
    writer.close()
    status = subprocess.run(emulator + [program], stdin=reader.fileno(),
                            stdout=subprocess.DEVNULL, timeout=120).returncode
    reader.setblocking(False)
    try:
        left = reader.recv(4096)
    except BlockingIOError:
        left = b"(nothing, the writer still there)"
    check("packets from a seqpacket socket", status == 0 and left == b"",
          f"status {status}, left {left!r}")
    reader.close()

    # A program that the system kills ends with the signal's status, not with 0.
    if kills_itself:
        status, _ = run([kills_itself], subprocess.DEVNULL)
        check("a program killed by SIGKILL", status == -signal.SIGKILL,
              f"status {status}, expected death by SIGKILL")
finally:
    os.write(holder_feed, b"\n")
    os.close(holder_feed)
    holder.wait()

if failures:
    sys.exit("\n".join(failures))
