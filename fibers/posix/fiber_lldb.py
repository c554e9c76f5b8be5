# An lldb OS plug-in for the fibers of this project's POSIX fiber layer (fiber.cpp): every
# suspended fiber becomes a thread of its own, named "fiber N (suspended)", beside the real
# thread, which stays as it is and shows the running fiber. lldb's own thread list, bt all,
# thread select, up and frame variable then work on it. Loaded by a setting (README):
#
#   settings set target.process.python-os-plugin-path <dir>/vlakna_fibers_lldb.py
#
# lldb imports the file as a module named after it, so its name must be a Python name.
#
# It reads memory only, so it works on a running program and on a core file (gdb's gcore) alike,
# and needs no debug information: the fiber list is found by the symbols vlakna_fibers and
# vlakna_fiber_layout. A suspended fiber is its saved stack pointer; its thread has that stack
# pointer and the label fiber_switch_resume as its program counter, and lldb unwinds it by the
# switch's own unwind information (context.h). The running fiber is the one whose stack holds
# the real thread's stack pointer (the thread's own when no fiber's stack does), so that at every
# instruction of a switch the fiber being left and the one being entered are each shown once.

import struct

import lldb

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
        self.asking = False  # for the real thread's stack pointer

    def _symbol(self, name):
        for context in self.target.FindSymbols(name):
            address = context.GetSymbol().GetStartAddress()
            if address.IsValid():
                return address
        return None

    def _word(self, address):
        error = lldb.SBError()
        value = self.process.ReadPointerFromMemory(address, error)
        return value if error.Success() else None

    def _layout(self, address):
        # Read-only data, which a core file made by gcore leaves out: read from the program's file.
        error = lldb.SBError()
        data = self.target.ReadMemory(address, 5 * self.size, error)
        if not error.Success() or data is None or len(data) != 5 * self.size:
            return None
        order = "<" if self.target.GetByteOrder() == lldb.eByteOrderLittle else ">"
        return struct.unpack(order + ("Q" if self.size == 8 else "I") * 5, data)

    def _stack_pointer(self):
        """The real thread's stack pointer: it tells which fiber's stack is current."""
        for index in range(self.process.GetNumThreads()):
            thread = self.process.GetThreadAtIndex(index)
            if thread.GetThreadID() not in self.saved:
                frame = thread.GetFrameAtIndex(0)
                if frame.IsValid():
                    return frame.GetSP()
        return None

    def _fibers(self):
        """(thread id, number, started, lowest, saved stack pointer) of each fiber, oldest first."""
        head = self._symbol("vlakna_fibers")
        layout = self._symbol("vlakna_fiber_layout")
        if head is None or layout is None:
            return []
        offsets = self._layout(layout)
        handle = self._word(head.GetLoadAddress(self.target))
        if offsets is None or handle is None:
            return []
        _, link, number, started, lowest = offsets
        fibers = []
        while handle and handle not in (fiber[0] for fiber in fibers):  # a damaged list may loop
            fields = [self._word(handle + offset) for offset in (number, started, lowest, 0, link)]
            if None in fields:
                break
            fibers.append((handle,) + tuple(fields[:4]))
            handle = fields[4]
        return list(reversed(fibers))

    def get_thread_info(self):
        # On a core file's first thread list, lldb asks again while the plug-in asks it for the
        # real thread: the inner answer is no fibers, the outer one counts.
        if self.names is None or self.asking:
            return []
        fibers = self._fibers()
        # While lldb loads a core file, asking for the real thread crashes it: then only the
        # record of the running fiber tells, which names the fiber being entered all through a
        # switch. Set after the core is loaded, the plug-in reads the stack pointer there too.
        stack_pointer = None
        if self.process.GetState() != lldb.eStateUnloaded:
            self.asking = True
            try:
                stack_pointer = self._stack_pointer()
            finally:
                self.asking = False
        if stack_pointer is None:
            running_record = self._symbol("vlakna_running_fiber")
            running = running_record and self._word(running_record.GetLoadAddress(self.target))
        else:
            on_stack = [f[0] for f in fibers if f[3] and f[3] <= stack_pointer <= f[0]]
            own = [f[0] for f in fibers if not f[3]]
            running = (on_stack or own or [None])[0]
        # The handle as the thread id: unique, and the same from stop to stop.
        self.saved = {f[0]: f[4] for f in fibers if f[2] and f[0] != running}
        return [{"tid": f[0], "name": "fiber %d (suspended)" % f[1], "queue": "",
                 "state": "stopped", "stop_reason": "none"}
                for f in fibers if f[0] in self.saved]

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
        resume = self._symbol("fiber_switch_resume")
        values = dict.fromkeys(self.names, 0)
        values[self.names[-1]] = resume.GetLoadAddress(self.target) if resume else 0
        values["rsp" if self.size == 8 else "esp"] = self.saved.get(tid, 0)
        return struct.pack("<" + ("Q" if self.size == 8 else "I") * len(self.names),
                           *(values[name] for name in self.names))
