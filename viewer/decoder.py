"""What an instruction of the switches does, from gdb's disassembly of it, for every processor
with a switch of its own: the one decoder of the viewer. The recorder stores its answer with
every step, the recording's checks and the page read that answer, and decoder_test.py holds the
disassembly lines it is tested against.

  decode(processor, instruction) -> dict(
      action    what it does, one of ACTIONS
      registers the registers it moves to or from memory, or copies, in order
      writes    the registers it writes (besides the stack pointer)
      control   the control register it reads or writes, where it does
      amount    the bytes the stack pointer moves by (reserve, release)
      memory    [dict(kind, base, offset, index, size, align)]: kind is pushed, popped, stored or
                loaded, the address base + offset (+ index), rounded down to align bytes)

Only the forms the switches use, and push and pop, which the lab's handouts ask for; anything
else is "other" and touches no memory.
"""

import os
import re
import sys

ACTIONS = (
    "push", "pop",                       # onto or off the stack, the stack pointer moving
    "reserve", "release",                # the stack pointer moves down (up) over a frame
    "save", "restore",                   # registers into (out of) a frame on the stack
    "save-control", "restore-control",   # a control register straight into (out of) a frame
    "read-control", "write-control",     # a control register to (from) a scratch register
    "copy-stack-pointer",                # the stack pointer into a scratch register
    "caller-stack-pointer",              # the caller's stack pointer computed into a register
    "store-stack-pointer",               # the stack pointer into the running fiber's record
    "load-stack-pointer",                # the other fiber's stack pointer: the exchange
    "set-offset",                        # an offset into a register, for an indexed store
    "move", "call", "jump", "return",
    "flush-windows", "restore-window",   # register windows (SPARC): all to the stack; one back
    "other",
)


def _table():
    """The processor table (fibers/processors.json): each processor's decoder (its key decoder,
    a name of _DECODERS below), stack pointer and word."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                    "fibers"))
    try:
        import processors
    finally:
        sys.path.pop(0)
    return processors.load()


TABLE = _table()


def _number(text):
    text = text.strip().lstrip("#$")
    negative = text.startswith("-")
    value = int(text.lstrip("-"), 0)
    return -value if negative else value


def _memory(kind, base, offset=0, size=8, index=None, align=1):
    return dict(kind=kind, base=base, offset=offset, index=index, size=size, align=align)


def _result(action, registers=(), writes=(), control=None, amount=None, memory=()):
    return dict(action=action, registers=list(registers), writes=list(writes), control=control,
                amount=amount, memory=list(memory))


def _clean(instruction):
    """gdb's text with its comments (ARM's @ 0x68, RISC-V's # 0xaa <...>) and the register
    sigils (% on x86, POWER and IBM Z; $ on MIPS registers) left out."""
    text = re.split(r"\s[@#]\s", " " + instruction.strip() + " ")[0].strip()
    text = re.sub(r"\s+", " ", text)
    text = re.sub(r"%(\w)", r"\1", text)
    text = re.sub(r"\$(?=[a-z])", "", text)
    mnemonic, _, operands = text.partition(" ")
    return mnemonic, [o.strip() for o in _split(operands)]


def _split(operands):
    """Operands at the commas outside brackets and parentheses."""
    parts, depth, current = [], 0, ""
    for char in operands:
        if char in "[(":
            depth += 1
        elif char in "])":
            depth -= 1
        if char == "," and depth == 0:
            parts.append(current)
            current = ""
        else:
            current += char
    if current.strip():
        parts.append(current)
    return parts


def decoder_of(processor):
    """The processor table's decoder for the processor, or None."""
    return _DECODERS.get(TABLE.get(processor, {}).get("decoder"))


def decode(processor, instruction):
    mnemonic, operands = _clean(instruction)
    decoder = decoder_of(processor)
    if decoder is None:
        raise ValueError("no decoder for %s: fibers/processors.json names %s, which %s lacks"
                         % (processor, TABLE.get(processor, {}).get("decoder"),
                            os.path.basename(__file__)))
    entry = TABLE[processor]
    return decoder(mnemonic, operands, entry["stack_pointer"], entry["word_bytes"]) or \
        _result("other")


def accesses(decoded, registers, word):
    """The memory the decoded instruction reads or writes with these register values (hex
    strings, by name): [(kind, address, size)]."""
    found = []
    mask = (1 << (8 * word)) - 1
    for m in decoded["memory"]:
        address = int(registers[m["base"]], 16) + m["offset"] if m["base"] else m["offset"]
        if m["index"]:
            address += int(registers[m["index"]], 16)
        address &= mask & ~(m["align"] - 1)
        found.append((m["kind"], address, m["size"]))
    return found


def writes_stack(decoded, sp):
    """Whether the instruction writes onto the stack, at the stack pointer or above it."""
    return any(m["kind"] in ("pushed", "stored") and m["base"] == sp for m in decoded["memory"])


# --- x86 -------------------------------------------------------------------------------------
_X86_CONTROL = {"stmxcsr": ("save-control", "mxcsr", 4), "fnstcw": ("save-control", "x87cw", 2),
                "fstcw": ("save-control", "x87cw", 2), "ldmxcsr": ("restore-control", "mxcsr", 4),
                "fldcw": ("restore-control", "x87cw", 2)}


def _x86_size(name, word):
    return 8 if name.startswith("r") else 4 if name.startswith("e") else word


def _x86_memory(operand):
    match = re.fullmatch(r"(-?(?:0x[0-9a-f]+|\d+))?\((\w+)\)", operand)
    return (match.group(2), _number(match.group(1)) if match.group(1) else 0) if match else None


def _x86(mnemonic, operands, sp, word):
    base = mnemonic.rstrip("lq") if mnemonic not in ("call", "callq") else "call"
    if base == "push" and operands:
        return _result("push", operands, memory=[_memory("pushed", sp, -word, word)])
    if base == "pop" and operands:
        return _result("pop", operands, writes=operands, memory=[_memory("popped", sp, 0, word)])
    if mnemonic.startswith("ret"):
        return _result("return", memory=[_memory("popped", sp, 0, word)])
    if mnemonic in _X86_CONTROL:
        action, control, size = _X86_CONTROL[mnemonic]
        where = _x86_memory(operands[0])
        kind = "stored" if action == "save-control" else "loaded"
        return _result(action, control=control, memory=[_memory(kind, where[0], where[1], size)])
    if mnemonic.startswith("jmp") and operands[0].startswith("*"):
        return _result("jump", [operands[0].lstrip("*")])
    if base == "call":
        return _result("call", [operands[0].lstrip("*")])
    if len(operands) != 2:
        return None
    source, target = operands
    if base in ("sub", "add") and target == sp and source.startswith("$"):
        return _result("reserve" if base == "sub" else "release", amount=_number(source))
    if base == "mov":
        into, outof = _x86_memory(target), _x86_memory(source)
        if into:
            size = _x86_size(source, word)
            if source == sp:
                return _result("store-stack-pointer", [sp],
                               memory=[_memory("stored", into[0], into[1], size)])
            action = "save" if into[0] == sp else "other"
            return _result(action, [source], memory=[_memory("stored", into[0], into[1], size)])
        if outof:
            return _result("restore", [target], writes=[target],
                           memory=[_memory("loaded", outof[0], outof[1], _x86_size(target, word))])
        if target == sp:
            return _result("load-stack-pointer", [source])
        return _result("move", [source], writes=[target])
    return None


# --- AArch64 ---------------------------------------------------------------------------------
def _aarch64_size(name):
    return {"x": 8, "d": 8, "w": 4, "s": 4, "q": 16}.get(name[0], 8)


def _bracket(operand):
    """[base], [base, #offset]: (base, offset)."""
    match = re.fullmatch(r"\[(\w+)(?:, #?(-?\w+))?\]!?", operand)
    return (match.group(1), _number(match.group(2)) if match.group(2) else 0) if match else None


def _aarch64(mnemonic, operands, sp, word):
    if mnemonic in ("sub", "add") and operands[:2] == [sp, sp]:
        return _result("reserve" if mnemonic == "sub" else "release", amount=_number(operands[2]))
    if mnemonic in ("stp", "ldp", "str", "ldr", "stur", "ldur"):
        where = _bracket(operands[-1])
        data = operands[:-1]
        size = _aarch64_size(data[0]) * len(data)
        if mnemonic.startswith("st"):
            memory = [_memory("stored", where[0], where[1], size)]
            if where[0] != sp:
                return _result("store-stack-pointer", data, memory=memory)
            return _result("save", data, memory=memory)
        return _result("restore", data, writes=data,
                       memory=[_memory("loaded", where[0], where[1], size)])
    if mnemonic == "mrs":
        return _result("read-control", [operands[0]], writes=[operands[0]], control=operands[1])
    if mnemonic == "msr":
        return _result("write-control", [operands[1]], control=operands[0])
    if mnemonic == "mov" and operands[1] == sp:
        return _result("copy-stack-pointer", [operands[0]], writes=[operands[0]])
    if mnemonic == "mov" and operands[0] == sp:
        return _result("load-stack-pointer", [operands[1]])
    if mnemonic == "mov":
        return _result("move", [operands[1]], writes=[operands[0]])
    if mnemonic == "ret":
        return _result("return", ["x30"])
    if mnemonic == "blr":
        return _result("call", operands)
    return None


# --- ARM (Thumb-2) ---------------------------------------------------------------------------
def _arm(mnemonic, operands, sp, word):
    base = mnemonic.split(".")[0]
    if base in ("sub", "add") and operands[0] == sp and operands[-1].startswith("#"):
        return _result("reserve" if base == "sub" else "release", amount=_number(operands[-1]))
    if base in ("str", "strd", "vstr", "ldr", "ldrd", "vldr"):
        where = _bracket(operands[-1])
        data = operands[:-1]
        size = 8 if base in ("strd", "ldrd") or data[0].startswith("d") else 4
        if base.lstrip("v").startswith("st"):
            memory = [_memory("stored", where[0], where[1], size)]
            if where[0] != sp:
                return _result("store-stack-pointer", data, memory=memory)
            return _result("save", data, memory=memory)
        return _result("restore", data, writes=data,
                       memory=[_memory("loaded", where[0], where[1], size)])
    if base == "vmrs":
        return _result("read-control", [operands[0]], writes=[operands[0]], control=operands[1])
    if base == "vmsr":
        return _result("write-control", [operands[1]], control=operands[0])
    if base == "mov" and operands[0] == sp:
        return _result("load-stack-pointer", [operands[1]])
    if base == "mov":
        return _result("move", [operands[1]], writes=[operands[0]])
    if base == "bx":
        return _result("return", operands)
    if base == "blx":
        return _result("call", operands)
    return None


# --- RISC-V ----------------------------------------------------------------------------------
_RISCV_SIZES = {"d": 8, "w": 4, "h": 2, "b": 1}


def _offset_base(operand):
    """offset(base): (base, offset)."""
    match = re.fullmatch(r"(-?\w+)\((\w+)\)", operand)
    return (match.group(2), _number(match.group(1))) if match else None


def _riscv64(mnemonic, operands, sp, word):
    if mnemonic in ("add", "addi") and operands[:2] == [sp, sp]:
        amount = _number(operands[2])
        return _result("reserve" if amount < 0 else "release", amount=abs(amount))
    if re.fullmatch(r"f?[sl][dwhb]", mnemonic):
        where = _offset_base(operands[1])
        size = _RISCV_SIZES[mnemonic[-1]]
        if mnemonic.lstrip("f").startswith("s"):
            memory = [_memory("stored", where[0], where[1], size)]
            if where[0] != sp:
                return _result("store-stack-pointer", [operands[0]], memory=memory)
            return _result("save", [operands[0]], memory=memory)
        return _result("restore", [operands[0]], writes=[operands[0]],
                       memory=[_memory("loaded", where[0], where[1], size)])
    if mnemonic == "frrm" or (mnemonic == "csrr" and operands[1] == "frm"):
        return _result("read-control", [operands[0]], writes=[operands[0]], control="frm")
    if mnemonic == "fsrm" or (mnemonic == "csrw" and operands[0] == "frm"):
        return _result("write-control", [operands[-1]], control="frm")
    if mnemonic == "mv" and operands[0] == sp:
        return _result("load-stack-pointer", [operands[1]])
    if mnemonic == "mv":
        return _result("move", [operands[1]], writes=[operands[0]])
    if mnemonic == "ret":
        return _result("return", ["ra"])
    if mnemonic == "jalr":
        return _result("call", operands[-1:])
    return None


# --- POWER -----------------------------------------------------------------------------------
_PPC_SIZES = {"std": 8, "stdu": 8, "ld": 8, "stw": 4, "lwz": 4, "stfd": 8, "lfd": 8}
_PPC_READ = {"mflr": "lr", "mfcr": "cr", "mffs": "fpscr", "mfvscr": "vscr"}
_PPC_WRITE = {"mtlr": "lr", "mtcrf": "cr", "mtfsf": "fpscr", "mtvscr": "vscr"}


def _ppc64le(mnemonic, operands, sp, word):
    if mnemonic in _PPC_SIZES:
        where = _offset_base(operands[1])
        base = None if where[0] in ("0", "r0") else where[0]
        size = _PPC_SIZES[mnemonic]
        if mnemonic == "stdu" and base == sp:  # the old stack pointer at the new bottom
            return _result("reserve", [sp], amount=-where[1],
                           memory=[_memory("stored", sp, where[1], size)])
        if mnemonic.startswith("st"):
            memory = [_memory("stored", base, where[1], size)]
            if base != sp:
                return _result("store-stack-pointer", [operands[0]], memory=memory)
            return _result("save", [operands[0]], memory=memory)
        return _result("restore", [operands[0]], writes=[operands[0]],
                       memory=[_memory("loaded", base, where[1], size)])
    if mnemonic in ("stvx", "lvx"):  # the address ra + rb, rounded down to 16 bytes
        base = None if operands[1] in ("0", "r0") else operands[1]
        if mnemonic == "stvx":
            return _result("save", [operands[0]],
                           memory=[_memory("stored", base, 0, 16, operands[2], 16)])
        return _result("restore", [operands[0]], writes=[operands[0]],
                       memory=[_memory("loaded", base, 0, 16, operands[2], 16)])
    if mnemonic in _PPC_READ:
        return _result("read-control", [operands[0]], writes=[operands[0]],
                       control=_PPC_READ[mnemonic])
    if mnemonic in _PPC_WRITE:
        return _result("write-control", [operands[-1] if mnemonic != "mtfsf" else operands[1]],
                       control=_PPC_WRITE[mnemonic])
    if mnemonic == "li":
        return _result("set-offset", [operands[0]], writes=[operands[0]],
                       amount=_number(operands[1]))
    if mnemonic == "addi" and operands[:2] == [sp, sp]:
        return _result("release", amount=_number(operands[2]))
    if mnemonic == "mr" and operands[0] == sp:
        return _result("load-stack-pointer", [operands[1]])
    if mnemonic == "mr":
        return _result("move", [operands[1]], writes=[operands[0]])
    if mnemonic == "blr":
        return _result("return", ["lr"])
    if mnemonic in ("bctrl", "bctr"):
        return _result("call", ["ctr"])
    return None


# --- IBM Z -----------------------------------------------------------------------------------
_S390X_SIZES = {"stg": 8, "lg": 8, "std": 8, "ld": 8, "st": 4, "l": 4}


def _s390x(mnemonic, operands, sp, word):
    if mnemonic == "aghi" and operands[0] == sp:
        amount = _number(operands[1])
        return _result("reserve" if amount < 0 else "release", amount=abs(amount))
    if mnemonic in ("stmg", "lmg"):  # every register from the first to the last named
        first, last = int(operands[0][1:]), int(operands[1][1:])
        names = ["r%d" % ((first + i) % 16) for i in range((last - first) % 16 + 1)]
        where = _offset_base(operands[2])
        if mnemonic == "stmg":
            return _result("save", names, memory=[_memory("stored", where[0], where[1],
                                                          8 * len(names))])
        return _result("restore", names, writes=names,
                       memory=[_memory("loaded", where[0], where[1], 8 * len(names))])
    if mnemonic in ("stfpc", "lfpc"):
        where = _offset_base(operands[0])
        if mnemonic == "stfpc":
            return _result("save-control", control="fpc",
                           memory=[_memory("stored", where[0], where[1], 4)])
        return _result("restore-control", control="fpc",
                       memory=[_memory("loaded", where[0], where[1], 4)])
    if mnemonic in _S390X_SIZES:
        where = _offset_base(operands[1])
        size = _S390X_SIZES[mnemonic]
        if mnemonic.startswith("st"):
            memory = [_memory("stored", where[0], where[1], size)]
            if where[0] != sp:
                return _result("store-stack-pointer", [operands[0]], memory=memory)
            return _result("save", [operands[0]], memory=memory)
        return _result("restore", [operands[0]], writes=[operands[0]],
                       memory=[_memory("loaded", where[0], where[1], size)])
    if mnemonic == "la":
        where = _offset_base(operands[1])
        if where and where[0] == sp:
            return _result("caller-stack-pointer", [operands[0]], writes=[operands[0]],
                           amount=where[1])
    if mnemonic == "lgr" and operands[0] == sp:
        return _result("load-stack-pointer", [operands[1]])
    if mnemonic == "lgr":
        return _result("move", [operands[1]], writes=[operands[0]])
    if mnemonic == "br":
        return _result("return", operands)
    if mnemonic == "basr":
        return _result("call", operands[1:])
    return None


# --- MIPS ------------------------------------------------------------------------------------
_MIPS_SIZES = {"sd": 8, "ld": 8, "sdc1": 8, "ldc1": 8, "sw": 4, "lw": 4, "lwu": 4}


def _mips64(mnemonic, operands, sp, word):
    if mnemonic == "daddiu" and operands[:2] == [sp, sp]:
        amount = _number(operands[2])
        return _result("reserve" if amount < 0 else "release", amount=abs(amount))
    if mnemonic in _MIPS_SIZES:
        where = _offset_base(operands[1])
        size = _MIPS_SIZES[mnemonic]
        if mnemonic.startswith("s"):
            memory = [_memory("stored", where[0], where[1], size)]
            if where[0] != sp:
                return _result("store-stack-pointer", [operands[0]], memory=memory)
            return _result("save", [operands[0]], memory=memory)
        return _result("restore", [operands[0]], writes=[operands[0]],
                       memory=[_memory("loaded", where[0], where[1], size)])
    if mnemonic == "cfc1":
        return _result("read-control", [operands[0]], writes=[operands[0]], control="fcsr")
    if mnemonic == "ctc1":
        return _result("write-control", [operands[0]], control="fcsr")
    if mnemonic == "move" and operands[0] == sp:
        return _result("load-stack-pointer", [operands[1]])
    if mnemonic == "move":
        return _result("move", [operands[1]], writes=[operands[0]])
    if mnemonic == "jr":
        return _result("return", operands)
    if mnemonic == "jalr":
        return _result("call", operands[-1:])
    return None


# --- SPARC -----------------------------------------------------------------------------------
# Offsets as gdb shows them, the stack bias included: [ %sp + 0x86f ] is 2047 + 112 above sp,
# the address the access touches.
_SPARC_SIZES = {"stx": 8, "ldx": 8, "std": 8, "ldd": 8, "st": 4, "ld": 4}


def _sparc_address(operand):
    """(base, offset) of gdb's [ %sp + 0x86f ]."""
    inside = operand.strip().strip("[]").strip()
    base, _, rest = inside.partition("+")
    if not rest and "-" in inside:
        base, _, rest = inside.partition("-")
        return base.strip(), -_number(rest)
    return base.strip(), _number(rest) if rest.strip() else 0


def _sparc64(mnemonic, operands, sp, word):
    if mnemonic == "save" and operands[2:] == [sp] and operands[0] == sp:
        amount = _number(operands[1])
        return _result("reserve", amount=abs(amount))
    if mnemonic in _SPARC_SIZES and operands[0].startswith("["):
        where = _sparc_address(operands[0])
        memory = [_memory("loaded", where[0], where[1], _SPARC_SIZES[mnemonic])]
        if operands[1] == "fsr":
            return _result("restore-control", control="fsr", memory=memory)
        return _result("restore", [operands[1]], writes=[operands[1]], memory=memory)
    if mnemonic in _SPARC_SIZES:
        where = _sparc_address(operands[1])
        memory = [_memory("stored", where[0], where[1], _SPARC_SIZES[mnemonic])]
        if operands[0] == "fsr":
            return _result("save-control", control="fsr", memory=memory)
        if where[0] != sp:
            return _result("store-stack-pointer", [operands[0]], memory=memory)
        return _result("save", [operands[0]], memory=memory)
    if mnemonic == "mov" and operands[1] == sp:
        return _result("load-stack-pointer", [operands[0]])
    if mnemonic == "mov":
        return _result("move", [operands[0]], writes=[operands[1]])
    if mnemonic in ("ret", "retl"):
        return _result("return", ["i7" if mnemonic == "ret" else "o7"])
    if mnemonic == "call":
        return _result("call", operands[:1])
    if mnemonic == "flushw":
        return _result("flush-windows")
    if mnemonic == "restore" and all(o in ("g0", "%g0") for o in operands):
        return _result("restore-window")
    return None


# By the table's decoder key: one decoder reads the disassembly of every processor of a family.
_DECODERS = {"x86": _x86, "aarch64": _aarch64, "arm": _arm, "riscv64": _riscv64,
             "ppc64le": _ppc64le, "s390x": _s390x, "mips64": _mips64,
             "sparc64": _sparc64}
