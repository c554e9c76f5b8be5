# An lldb OS plug-in for the fibers of this project's POSIX fiber layer (fiber.cpp): every
# suspended fiber becomes a thread of its own, named "fiber N (suspended, tid T)" (T: the kernel's
# id of the thread that made it or last ran it, as lldb shows it), beside the real
# threads, which stay as they are and show the fibers running on them. lldb's own thread list,
# bt all, thread select, up and frame variable then work on it. Loaded by a setting:
#
#   settings set target.process.python-os-plugin-path <dir>/vlakna_lldb.py
#
# which also adds the command "fibers": one line per fiber, * on the one whose frames the
# selected thread shows, its number, the thread it runs on or last ran on (lldb's number of the
# real thread; - where that thread has ended), handle, state and start routine.
#
# lldb imports the file as a module named after it, so its name must be a Python name. The
# records are read by vlakna_fibers.py, which lies beside it (it says how, and which fiber runs).
# A suspended fiber is its saved stack pointer; its thread has that stack pointer and the label
# fiber_switch_resume as its program counter, and lldb unwinds it by the switch's own unwind
# information (context.h).

import os
import struct
import sys

import lldb

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vlakna_fibers  # noqa: E402

del sys.path[0]

# General registers as lldb's register contexts for memory threads take them, in the order of
# their DWARF numbers (the same in .eh_frame on these processors), with the generic role lldb
# unwinds by. Only the program counter and the stack pointer are given; the switch's unwind
# information says where the frame above keeps every other register a call preserves.
_REGISTERS = {
    "x86_64": ["rax", "rdx", "rcx", "rbx", "rsi", "rdi", "rbp", "rsp", "r8", "r9", "r10",
               "r11", "r12", "r13", "r14", "r15", "rip"],
    "i386": ["eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi", "eip"],
}
_GENERIC = {"rip": "pc", "eip": "pc", "rsp": "sp", "esp": "sp", "rbp": "fp", "ebp": "fp"}


def _processor(target):
    name = target.GetTriple().split("-")[0]
    return "i386" if name in ("i386", "i486", "i586", "i686") else name


class OperatingSystemPlugIn:
    def __init__(self, process):
        self.process = process
        self.target = process.GetTarget()
        self.size = self.target.GetAddressByteSize()
        self.names = _REGISTERS.get(_processor(self.target))
        self.saved = {}  # thread id of each suspended fiber: its saved stack pointer
        self.asking = False  # for the real threads' stack pointers

    def _stack_pointers(self):
        """Each real thread, with its stack pointer: it tells which fiber runs there."""
        found = []
        for index in range(self.process.GetNumThreads()):
            thread = self.process.GetThreadAtIndex(index)
            if thread.GetThreadID() not in self.saved:
                frame = thread.GetFrameAtIndex(0)
                found.append(vlakna_fibers.Thread(thread.GetThreadID(), thread.GetThreadID(),
                                                  frame.GetSP() if frame.IsValid() else None))
        return found

    def get_thread_info(self):
        # On a core file's first thread list, lldb asks again while the plug-in asks it for the
        # real threads: the inner answer is no fibers, the outer one counts.
        if self.names is None or self.asking:
            return []
        # While lldb loads a core file, asking for the real threads crashes it: then the reader
        # goes by what the layer's records say runs, which names the fiber being entered all
        # through a switch. Set after the core is loaded, the plug-in asks there too.
        threads = None
        if self.process.GetState() != lldb.eStateUnloaded:
            self.asking = True
            try:
                threads = self._stack_pointers()
            finally:
                self.asking = False
        try:
            fibers = vlakna_fibers.fibers(vlakna_fibers.LldbMemory(self.process), threads)
        except vlakna_fibers.FiberError:
            return []
        # The handle as the thread id: unique, and the same from stop to stop.
        self.saved = {f.handle: f.stack_pointer for f in fibers if f.suspended()}
        return [{"tid": f.handle, "name": "fiber %d (suspended, tid %d)" % (f.number, f.thread_id),
                 "queue": "",
                 "state": "stopped", "stop_reason": "none"}
                for f in fibers if f.suspended()]

    def get_register_info(self):
        registers = []
        for index, name in enumerate(self.names or ()):
            register = {"name": name, "bitsize": 8 * self.size, "offset": index * self.size,
                        "encoding": "uint", "format": "hex", "set": 0, "gcc": index,
                        "dwarf": index}
            if name in _GENERIC:
                register["generic"] = _GENERIC[name]
            registers.append(register)
        return {"sets": ["General Purpose Registers"], "registers": registers}

    def get_register_data(self, tid):
        resume = vlakna_fibers.LldbMemory(self.process).symbol("fiber_switch_resume")
        values = dict.fromkeys(self.names, 0)
        values[self.names[-1]] = resume or 0
        values["rsp" if self.size == 8 else "esp"] = self.saved.get(tid, 0)
        return struct.pack("<" + ("Q" if self.size == 8 else "I") * len(self.names),
                           *(values[name] for name in self.names))


def _real_threads(process, fibers):
    """The process's own threads, beside the fibers' threads, with their stack pointers."""
    handles = {fiber.handle for fiber in fibers}
    found = []
    for thread in process:
        if thread.GetThreadID() not in handles:
            frame = thread.GetFrameAtIndex(0)
            found.append(vlakna_fibers.Thread(thread.GetThreadID(), thread,
                                              frame.GetSP() if frame.IsValid() else None))
    return found


def fibers_command(debugger, _argument, result, _dict):
    """List the fibers: * on the one the selected thread shows, number, the thread it runs on
    or last ran on, handle, state, start routine."""
    process = debugger.GetSelectedTarget().GetProcess()
    if not process.IsValid():
        result.SetError("No process or core file.")
        return
    memory = vlakna_fibers.LldbMemory(process)
    try:
        # The fibers' own threads are known only by their handles: read the list once for them.
        threads = _real_threads(process, vlakna_fibers.fibers(memory, None))
        fibers = vlakna_fibers.fibers(memory, threads)
    except vlakna_fibers.FiberError as error:
        result.SetError(str(error))
        return
    selected = process.GetSelectedThread().GetThreadID()
    rows = []
    for fiber in fibers:
        thread = fiber.thread if fiber.running else fiber.last_thread
        if isinstance(thread, int):  # a thread lldb does not list: its kernel id
            shown, number = thread, "tid %d" % thread
        elif thread is not None:
            shown, number = thread.GetThreadID(), str(thread.GetIndexID())
        else:
            shown, number = None, "-"
        if not fiber.running:
            shown = fiber.handle  # the fiber's own thread shows its frames
        rows.append(("*" if shown == selected else " ", str(fiber.number), number,
                     "0x%x" % fiber.handle, fiber.state(),
                     "(the thread)" if fiber.start == 0
                     else memory.symbol_name(fiber.start) if fiber.start else "?"))
    header = (" ", "Id", "Thread", "Handle", "State", "Start routine")
    widths = [max(len(row[i]) for row in rows + [header]) for i in range(len(header))]
    for row in [header] + rows:
        result.AppendMessage(" ".join(cell.ljust(width)
                                      for cell, width in zip(row, widths)).rstrip())


def __lldb_init_module(debugger, _dict):
    debugger.HandleCommand("command script add -o -f %s.fibers_command fibers" % __name__)
