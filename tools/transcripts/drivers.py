"""What types into the copy of the project: a shell for the setup and the exercises' steps, an
interactive bash on a terminal for the transcripts of shell commands, and gdb at its prompt."""

import os
import pty
import re
import select
import shutil
import subprocess
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SETTINGS = "docs/lesson.gdb"


class Failure(Exception):
    pass


def run(command, cwd=None, check=True, env=None):
    try:
        result = subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                errors="replace", env=env)
    except FileNotFoundError:
        raise Failure("%s is not installed (tools/install-deps installs it)" % command[0])
    if check and result.returncode != 0:
        said = (" ".join(command), result.returncode, result.stdout)
        raise Failure("%s failed (%d):\n%s" % said)
    return result


# What git needs to commit in the copy, whoever runs the tool.
GIT = dict(os.environ, GIT_AUTHOR_NAME="student", GIT_AUTHOR_EMAIL="student@example.org",
           GIT_COMMITTER_NAME="student", GIT_COMMITTER_EMAIL="student@example.org")


STUDENT = {k: v for k, v in os.environ.items() if k != "VLAKNA_REQUIRE_ALL"}


def project_files(source):
    """The files a fresh clone has, with the changes not yet committed: what git tracks and
    what it would track, never what .gitignore leaves out (builds, core files, benchmark
    runs). Without git, every file but those."""
    if os.path.exists(os.path.join(source, ".git")):
        listed = run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                     cwd=source).stdout
        return sorted(f for f in set(listed.split("\0"))
                      if f and os.path.isfile(os.path.join(source, f)))
    found = []
    for folder, folders, files in os.walk(source):
        folders[:] = [f for f in folders if f not in (".git", "build", "node_modules")]
        found += [os.path.relpath(os.path.join(folder, f), source) for f in files
                  if not f.endswith(".core")]
    return sorted(found)


class Tree:
    """A copy of the project, as a student's clone: a git repository of its own, with its
    builds inside it, in which everything runs as the lesson has the student type it."""

    def __init__(self, path):
        self.path = path

    @classmethod
    def clone(cls, source, place):
        shutil.rmtree(place, ignore_errors=True)
        for name in project_files(source):
            target = os.path.join(place, name)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copy2(os.path.join(source, name), target)
        run(["git", "init", "-q"], cwd=place)
        run(["git", "add", "-A"], cwd=place)
        run(["git", "commit", "-q", "-m", "the project as cloned"], cwd=place, env=GIT)
        return cls(place)

    def typed(self, line):
        """Runs one line as the student types it at the shell prompt; its output is not shown.
        What the clone's configuration leaves out (it has no viewer/node_modules, say) is no
        error here, even where the whole suite requires everything."""
        result = run(["bash", "-c", line], cwd=self.path, check=False, env=STUDENT)
        if result.returncode != 0:
            raise Failure("`%s` failed (%d):\n%s" % (line, result.returncode, result.stdout))

    def changed(self):
        """The files that differ from the clone (git status --porcelain), builds aside."""
        return run(["git", "status", "--porcelain"], cwd=self.path).stdout


def gdb(tree, build, commands, fibers=False, core=None):
    """Runs gdb in tree as the transcript's first line shows, with commands typed at its prompt;
    returns that line and the session."""
    shown = gdb_command(build, fibers, core)
    # The commands come in on standard input, as typed, after the one that echoes them.
    typed = "".join(line + "\n" for line in ["set trace-commands on"] + commands)
    result = subprocess.run(shown.split(" "), cwd=tree.path, input=typed, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, errors="replace")
    lines = []
    for line in result.stdout.splitlines():
        # Each prompt is printed before the command it reads; the echo gives the command.
        while line.startswith("(gdb) "):
            line = line[len("(gdb) "):]
        if line.startswith("++") or line == "(gdb)":
            continue
        if line.startswith("+"):
            line = "(gdb) " + line[1:]
        lines.append(line)
    return "$ " + shown + "\n" + "\n".join(lines).strip("\n") + "\n"


def gdb_command(build, fibers=False, core=None):
    """The command line that starts gdb on a build, as a student types it (no file name of the
    project holds a space)."""
    shown = ["gdb", "-q", "-nx", "-ix", SETTINGS]
    if fibers:
        shown += ["-x", "fibers/posix/vlakna-gdb.py"]
    return " ".join(shown + [build + "/vlakna"] + ([core] if core else []))


def shell(tree, commands, timeout=60):
    """Types commands into an interactive bash on a terminal in tree, each after the prompt `$ `,
    and returns the screen's text, up to the prompt after the last one."""
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(tree.path)
        # A home of its own beside the clone, with no history file in it.
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
               "HOME": os.path.dirname(tree.path), "HISTFILE": "/dev/null",
               "TERM": "dumb", "PS1": "$ ", "LC_ALL": "C"}
        os.execve("/bin/bash", ["bash", "--norc", "--noprofile", "--noediting", "-i"], env)
    screen = b""

    def read_until_prompt(typed=b""):
        """Reads until the shell prompts again after what was typed (and its echo)."""
        nonlocal screen
        mark = len(screen) + len(typed) + 2
        deadline = time.time() + timeout
        while time.time() < deadline:
            ready, _, _ = select.select([fd], [], [], 0.3)
            if ready:
                try:
                    data = os.read(fd, 65536)
                except OSError:
                    return
                if not data:
                    return
                screen += data
            elif len(screen) >= mark and screen.endswith(b"$ "):
                return
        raise Failure("the shell did not come back to its prompt:\n" + screen.decode())

    try:
        read_until_prompt()
        screen = b"$ "
        for command in commands:
            os.write(fd, command.encode() + b"\n")
            read_until_prompt(command.encode())
        os.write(fd, b"exit\n")
    finally:
        os.close(fd)
        os.waitpid(pid, 0)
    # A carriage return before a line end shows as nothing on a terminal.
    text = re.sub(r"\r+\n", "\n", screen.decode("ascii", "replace"))
    # The prompt after the last command ends the transcript only where output ended its line;
    # after output that did not (the program's own prompt), it stands where a student sees it.
    if text.endswith("\n$ "):
        text = text[:-2]
    return text.rstrip(" ") if text.endswith("\n") else text + "\n"
