"""Where a submission's build and tests run: a sandbox of their own (bubblewrap, else unshare
with prlimit). It sees the system read-only, the scratch copy of the project and the
submission in it read-only, and only the places a run names writable; it has no network and a
process namespace of its own, so that all it started ends when the run ends; and limits on CPU
time, memory, processes, file size and output. Nothing outside the scratch copy of the project
is in it: not the teacher's tree (the reference solutions, the checker's answers), not the
teacher's folder of submissions, not another student's reports."""

import os
import resource
import shutil
import signal
import subprocess
import tempfile
import time


class Limits:
    """What one run may use. The memory is resident memory, limited by a cgroup where one can
    be made: an address-space limit would fail the reference scheduler, whose thousand fibers
    reserve 16 MiB of stack each. Where no cgroup can be made, the address space gets room."""

    def __init__(self, seconds, cpu_seconds=600, memory=4 << 30, processes=512,
                 file_size=512 << 20, output=1 << 20, scratch=256 << 20):
        self.seconds = seconds  # wall time of the whole run
        self.cpu_seconds = cpu_seconds  # CPU time of each process
        self.memory = memory  # resident, all the run's processes together
        self.processes = processes
        self.file_size = file_size  # of each file written
        self.output = output  # what the checker keeps of the run's output
        self.scratch = scratch  # the writable /tmp


# The system's directories the build and the tests need, read-only; /etc for the loader's and
# the compilers' configuration.
SYSTEM = ["/usr", "/etc", "/opt"]
MERGED = ["bin", "lib", "lib32", "lib64", "libx32", "sbin"]


class Ran:
    def __init__(self, returncode, stdout, timed_out):
        self.returncode, self.stdout, self.timed_out = returncode, stdout, timed_out


def _bwrap():
    found = shutil.which("bwrap")
    if found and not hasattr(_bwrap, "works"):
        probe = subprocess.run([found, "--ro-bind", "/", "/", "--unshare-all", "--die-with-parent",
                                "true"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        _bwrap.works = probe.returncode == 0
    return found if found and _bwrap.works else None


def _bwrap_command(command, cwd, read_only, writable, overlays, limits, layers):
    words = ["bwrap", "--die-with-parent", "--new-session", "--unshare-all",
             "--proc", "/proc", "--dev", "/dev", "--size", str(limits.scratch), "--tmpfs", "/tmp"]
    for name in MERGED:
        path = "/" + name
        if os.path.islink(path):
            words += ["--symlink", os.readlink(path), path]
        elif os.path.isdir(path):
            words += ["--ro-bind", path, path]
    for path in SYSTEM:
        if os.path.isdir(path):
            words += ["--ro-bind", path, path]
    # The tree read-only first, then the places under it that are writable, or writable into a
    # layer that goes when the run ends.
    for path in read_only:
        words += ["--ro-bind", path, path]
    for index, path in enumerate(overlays):
        if layers:
            # On a tmpfs of the scratch's size, made by the caller for this run alone.
            upper, scratch = os.path.join(layers, "upper%d" % index), os.path.join(
                layers, "work%d" % index)
            words += ["--overlay-src", path, "--overlay", upper, scratch, path]
        else:
            words += ["--overlay-src", path, "--tmp-overlay", path]
    for path in writable:
        words += ["--bind", path, path]
    return words + ["--chdir", cwd, "--"] + command


def _unshare_command(command, cwd, read_only, writable, overlays, hidden, limits):
    """The fallback: the same namespaces by unshare, the views by mounts made inside. Without
    bubblewrap the system stays visible, so what must not be seen is covered by empty
    directories."""
    script = ["set -e", "mount --make-rprivate /",
              # Every mount read-only, but the kernel's own.
              "for place in $(cut -d' ' -f5 /proc/self/mountinfo | sort -u); do",
              "  case $place in /proc*|/sys*|/dev*) ;;",
              "  *) mount -o remount,bind,ro \"$place\" 2>/dev/null || true ;; esac",
              "done",
              "mount -t tmpfs -o size=%d tmpfs /tmp" % limits.scratch]
    for path in hidden:
        if os.path.isdir(path):
            script.append("mount -t tmpfs -o ro tmpfs %s" % _quote(path))
    for path in read_only:
        script.append("mount --bind %s %s && mount -o remount,bind,ro %s" % (
            (_quote(path),) * 3))
    for path in writable:
        script.append("mount --bind %s %s && mount -o remount,bind,rw %s" % (
            (_quote(path),) * 3))
    for index, path in enumerate(overlays):
        layer = "/tmp/.layer%d" % index  # on a tmpfs of the scratch's size
        script += ["mkdir %s" % layer,
                   "mount -t tmpfs -o size=%d,mode=700 tmpfs %s" % (limits.scratch, layer),
                   "mkdir %s/upper %s/work" % (layer, layer),
                   "mount -t overlay overlay -o lowerdir=%s,upperdir=%s/upper,workdir=%s/work %s"
                   % (_quote(path), layer, layer, _quote(path))]
    script.append("cd %s" % _quote(cwd))
    script.append('exec "$@"')
    words = ["unshare", "--fork", "--pid", "--mount-proc", "--net", "--mount", "--ipc", "--uts"]
    if os.geteuid() != 0:
        words.append("--map-root-user")
    return words + ["--", "/bin/sh", "-c", "\n".join(script), "sandbox"] + command


def _quote(word):
    return "'" + word.replace("'", "'\\''") + "'"


class _Cgroup:
    """A cgroup of its own for one run, where one can be made: the run's resident memory and
    its processes, all of them together, and a sure way to end every one of them."""

    def __init__(self, limits):
        self.dirs, self.memory, self.processes = [], False, False
        name = "vlakna-lab-check-%d-%d" % (os.getpid(), time.monotonic_ns())
        own = {}
        try:
            with open("/proc/self/cgroup") as f:
                for line in f:
                    _, controllers, path = line.rstrip("\n").split(":", 2)
                    own[controllers] = path
        except OSError:
            return
        if "" in own and os.path.exists("/sys/fs/cgroup/cgroup.controllers"):
            self._make(os.path.join("/sys/fs/cgroup" + own[""], name),
                       {"memory.max": limits.memory, "pids.max": limits.processes,
                        "memory.swap.max": 0})
        else:
            self._make(os.path.join("/sys/fs/cgroup/memory" + own.get("memory", "/"), name),
                       {"memory.limit_in_bytes": limits.memory})
            self._make(os.path.join("/sys/fs/cgroup/pids" + own.get("pids", "/"), name),
                       {"pids.max": limits.processes})
        self.memory = any(os.path.exists(os.path.join(d, f)) for d in self.dirs
                          for f in ("memory.max", "memory.limit_in_bytes"))
        self.processes = any(os.path.exists(os.path.join(d, "pids.max")) for d in self.dirs)

    def _make(self, path, settings):
        _sweep(os.path.dirname(path), "vlakna-lab-check-", os.rmdir)
        try:
            os.mkdir(path)
        except OSError:
            return
        try:
            for key, value in settings.items():
                if os.path.exists(os.path.join(path, key)):
                    with open(os.path.join(path, key), "w") as f:
                        f.write(str(value))
        except OSError:
            os.rmdir(path)
            return
        self.dirs.append(path)

    def enter(self):
        """In the child, before it runs the sandbox."""
        for path in self.dirs:
            with open(os.path.join(path, "cgroup.procs"), "w") as f:
                f.write(str(os.getpid()))

    def end(self):
        for path in self.dirs:
            for _ in range(100):
                pids = self._pids(path)
                if not pids:
                    break
                for pid in pids:
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except OSError:
                        pass
                time.sleep(0.05)
            try:
                os.rmdir(path)
            except OSError:
                pass

    @staticmethod
    def _pids(path):
        try:
            with open(os.path.join(path, "cgroup.procs")) as f:
                return [int(word) for word in f.read().split()]
        except OSError:
            return []


def run(command, cwd, limits, read_only=(), writable=(), overlays=(), hidden=(), env=None):
    """Runs command in a sandbox, with env added to the little of the checker's environment it
    keeps: read_only and writable are the places of the scratch copy it
    sees (the same paths as outside), overlays places it may write into a layer that goes when
    the run ends. hidden is what the fallback covers (bubblewrap shows nothing it is not
    given). Returns a Ran: the status (negative: the signal), the output as far as the limit
    keeps it, whether the wall time ran out."""
    read_only, writable, overlays = list(read_only), list(writable), list(overlays)
    layers = None
    if _bwrap():
        if overlays and os.geteuid() == 0 and shutil.which("unshare"):
            # What a run writes into the layer over a place lies on a tmpfs of a size of its
            # own (bubblewrap's own would take the run's memory), in a mount namespace that
            # ends with the run.
            _sweep(tempfile.gettempdir(), "vlakna-lab-check-layers-", os.rmdir)
            layers = tempfile.mkdtemp(prefix="vlakna-lab-check-layers-%d-" % os.getpid())
            make = "mount -t tmpfs -o size=%d,mode=700 tmpfs %s" % (
                limits.scratch, _quote(layers))
            for index in range(len(overlays)):
                make += " && mkdir %s %s" % (_quote(os.path.join(layers, "upper%d" % index)),
                                             _quote(os.path.join(layers, "work%d" % index)))
            words = ["unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                     make + ' && exec "$@"', "sandbox"] + _bwrap_command(
                         command, cwd, read_only, writable, overlays, limits, layers)
        else:
            words = _bwrap_command(command, cwd, read_only, writable, overlays, limits, None)
    else:
        words = _unshare_command(command, cwd, read_only, writable, overlays, list(hidden),
                                 limits)
    group = _Cgroup(limits)

    def limited():
        group.enter()
        resource.setrlimit(resource.RLIMIT_CPU, (limits.cpu_seconds, limits.cpu_seconds))
        resource.setrlimit(resource.RLIMIT_FSIZE, (limits.file_size, limits.file_size))
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        if not group.memory:
            room = 64 << 30
            resource.setrlimit(resource.RLIMIT_AS, (room, room))
        if not group.processes:
            # Counted for the user as a whole: room for what the user runs already.
            resource.setrlimit(resource.RLIMIT_NPROC, (limits.processes + _processes(),) * 2)
    # Of the checker's environment only what the tools need: the rest (the teacher's folders,
    # the checker's own places) is not the submission's to see.
    environment = {k: v for k, v in os.environ.items() if k in ("PATH", "LANG", "TERM")
                   or k.startswith("LC_")}
    environment.update({"HOME": "/tmp", "TMPDIR": "/tmp"})
    environment.update(env or {})
    try:
        with tempfile.TemporaryFile() as output:
            process = subprocess.Popen(words, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT, env=environment,
                                       preexec_fn=limited, start_new_session=True)
            kept, total, timed_out = 0, 0, False
            deadline = time.monotonic() + limits.seconds
            os.set_blocking(process.stdout.fileno(), False)
            while True:
                try:
                    chunk = os.read(process.stdout.fileno(), 65536)
                except BlockingIOError:
                    if time.monotonic() > deadline:
                        timed_out = True
                        break
                    time.sleep(0.02)
                    continue
                if not chunk:
                    break
                total += len(chunk)
                if kept < limits.output:
                    output.write(chunk[:limits.output - kept])
                    kept = min(limits.output, kept + len(chunk))
            if timed_out:
                try:
                    os.killpg(process.pid, signal.SIGKILL)
                except OSError:
                    pass
            process.stdout.close()
            status = process.wait()
            output.seek(0)
            text = output.read().decode("utf-8", "replace")
    finally:
        group.end()
        if layers:
            os.rmdir(layers)  # its tmpfs went with the run's mount namespace
    if total > kept:
        text += "\n(the output went on: %d bytes, of which the first %d are kept)\n" % (
            total, kept)
    return Ran(status, text, timed_out)


def _sweep(folder, prefix, remove):
    """Removes what a checker that was killed (a batch's time limit) left: the places named
    after a process that has ended."""
    try:
        names = os.listdir(folder)
    except OSError:
        return
    for name in names:
        pid = name[len(prefix):].split("-")[0]
        if name.startswith(prefix) and pid.isdigit() and not os.path.exists("/proc/" + pid):
            try:
                remove(os.path.join(folder, name))
            except OSError:
                pass


def _processes():
    uid = os.getuid()
    count = 0
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.stat("/proc/" + entry).st_uid == uid:
                    count += 1
            except OSError:
                pass
    return count
