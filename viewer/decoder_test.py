#!/usr/bin/python3
"""The decoder against lines of gdb's disassembly of the switches (and of push and pop, which
the lab's handouts ask for): what each does, which registers it moves, and which memory it
touches with the register values below.

  python3 viewer/decoder_test.py
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import decoder  # noqa: E402

# Register values the addresses are computed with: every stack pointer 0x1000, every other
# register 0x2000 (the ones that give an offset, POWER's r12, say what they hold).
SP = 0x1000
OTHER = 0x2000
INDEX = {"r12": 0x140}

# processor, gdb's text, action, registers, [(kind, address, size)]
CASES = [
    ("x86_64", "push %rbx", "push", ["rbx"], [("pushed", SP - 8, 8)]),
    ("x86_64", "pop %r12", "pop", ["r12"], [("popped", SP, 8)]),
    ("x86_64", "sub $0x38,%rsp", "reserve", [], []),
    ("x86_64", "mov %r15,0x8(%rsp)", "save", ["r15"], [("stored", SP + 8, 8)]),
    ("x86_64", "stmxcsr (%rsp)", "save-control", [], [("stored", SP, 4)]),
    ("x86_64", "fnstcw 0x4(%rsp)", "save-control", [], [("stored", SP + 4, 2)]),
    ("x86_64", "mov %rsp,(%rdi)", "store-stack-pointer", ["rsp"], [("stored", OTHER, 8)]),
    ("x86_64", "mov %rsi,%rsp", "load-stack-pointer", ["rsi"], []),
    ("x86_64", "ldmxcsr (%rsp)", "restore-control", [], [("loaded", SP, 4)]),
    ("x86_64", "fldcw 0x4(%rsp)", "restore-control", [], [("loaded", SP + 4, 2)]),
    ("x86_64", "mov 0x38(%rsp),%rcx", "restore", ["rcx"], [("loaded", SP + 0x38, 8)]),
    ("x86_64", "add $0x40,%rsp", "release", [], []),
    ("x86_64", "jmp *%rcx", "jump", ["rcx"], []),
    ("x86_64", "ret", "return", [], [("popped", SP, 8)]),
    ("x86_64", "mov %r13,%rdi", "move", ["r13"], []),
    ("x86_64", "call *%r12", "call", ["r12"], []),
    ("i386", "push %ebx", "push", ["ebx"], [("pushed", SP - 4, 4)]),
    ("i386", "mov 0x4(%esp),%eax", "restore", ["eax"], [("loaded", SP + 4, 4)]),
    ("i386", "mov %edi,0x8(%esp)", "save", ["edi"], [("stored", SP + 8, 4)]),
    ("i386", "mov %esp,(%eax)", "store-stack-pointer", ["esp"], [("stored", OTHER, 4)]),
    ("aarch64", "sub sp, sp, #0xb0", "reserve", [], []),
    ("aarch64", "stp x19, x20, [sp]", "save", ["x19", "x20"], [("stored", SP, 16)]),
    ("aarch64", "stp d8, d9, [sp, #96]", "save", ["d8", "d9"], [("stored", SP + 96, 16)]),
    ("aarch64", "mrs x9, fpcr", "read-control", ["x9"], []),
    ("aarch64", "str x9, [sp, #160]", "save", ["x9"], [("stored", SP + 160, 8)]),
    ("aarch64", "mov x9, sp", "copy-stack-pointer", ["x9"], []),
    ("aarch64", "str x9, [x0]", "store-stack-pointer", ["x9"], [("stored", OTHER, 8)]),
    ("aarch64", "mov sp, x1", "load-stack-pointer", ["x1"], []),
    ("aarch64", "ldp x29, x30, [sp, #80]", "restore", ["x29", "x30"], [("loaded", SP + 80, 16)]),
    ("aarch64", "msr fpcr, x9", "write-control", ["x9"], []),
    ("aarch64", "ret", "return", ["x30"], []),
    ("arm", "sub sp, #104 @ 0x68", "reserve", [], []),
    ("arm", "vmrs r2, fpscr", "read-control", ["r2"], []),
    ("arm", "strd r4, r5, [sp, #4]", "save", ["r4", "r5"], [("stored", SP + 4, 8)]),
    ("arm", "str.w lr, [sp, #36] @ 0x24", "save", ["lr"], [("stored", SP + 36, 4)]),
    ("arm", "vstr d8, [sp, #40] @ 0x28", "save", ["d8"], [("stored", SP + 40, 8)]),
    ("arm", "str.w sp, [r0]", "store-stack-pointer", ["sp"], [("stored", OTHER, 4)]),
    ("arm", "ldr r2, [sp, #0]", "restore", ["r2"], [("loaded", SP, 4)]),
    ("arm", "bx lr", "return", ["lr"], []),
    # armel's switch is ARM code, one register a store.
    ("armel", "sub sp, sp, #40 @ 0x28", "reserve", [], []),
    ("armel", "str r4, [sp]", "save", ["r4"], [("stored", SP, 4)]),
    ("armel", "str r11, [sp, #28]", "save", ["r11"], [("stored", SP + 28, 4)]),
    ("armel", "str sp, [r0]", "store-stack-pointer", ["sp"], [("stored", OTHER, 4)]),
    ("armel", "mov sp, r1", "load-stack-pointer", ["r1"], []),
    ("armel", "ldr r10, [sp, #24]", "restore", ["r10"], [("loaded", SP + 24, 4)]),
    ("armel", "bx lr", "return", ["lr"], []),
    ("riscv64", "add sp,sp,-208", "reserve", [], []),
    ("riscv64", "sd ra,0(sp)", "save", ["ra"], [("stored", SP, 8)]),
    ("riscv64", "fsd fs0,104(sp)", "save", ["fs0"], [("stored", SP + 104, 8)]),
    ("riscv64", "frrm t0", "read-control", ["t0"], []),
    ("riscv64", "sd sp,0(a0)", "store-stack-pointer", ["sp"], [("stored", OTHER, 8)]),
    ("riscv64", "mv sp,a1", "load-stack-pointer", ["a1"], []),
    ("riscv64", "fld fs11,192(sp)", "restore", ["fs11"], [("loaded", SP + 192, 8)]),
    ("riscv64", "jalr ra # 0xaa <fiber_entry+6>", "call", ["ra"], []),
    ("ppc64le", "mflr r0", "read-control", ["r0"], []),
    ("ppc64le", "stdu r1,-544(r1)", "reserve", ["r1"], [("stored", SP - 544, 8)]),
    ("ppc64le", "std r0,560(r1)", "save", ["r0"], [("stored", SP + 560, 8)]),
    ("ppc64le", "stw r12,552(r1)", "save", ["r12"], [("stored", SP + 552, 4)]),
    ("ppc64le", "stfd f14,176(r1)", "save", ["f14"], [("stored", SP + 176, 8)]),
    ("ppc64le", "li r12,320", "set-offset", ["r12"], []),
    ("ppc64le", "stvx v20,r1,r12", "save", ["v20"], [("stored", SP + 0x140, 16)]),
    ("ppc64le", "std r1,0(r3)", "store-stack-pointer", ["r1"], [("stored", OTHER, 8)]),
    ("ppc64le", "mr r1,r4", "load-stack-pointer", ["r4"], []),
    ("ppc64le", "mtfsf 255,f0,1", "write-control", ["f0"], []),
    ("ppc64le", "lvx v0,r1,r12", "restore", ["v0"], [("loaded", SP + 0x140, 16)]),
    ("ppc64le", "addi r1,r1,544", "release", [], []),
    ("ppc64le", "blr", "return", ["lr"], []),
    ("s390x", "aghi %r15,-72", "reserve", [], []),
    ("s390x", "stmg %r6,%r14,120(%r15)", "save",
     ["r6", "r7", "r8", "r9", "r10", "r11", "r12", "r13", "r14"], [("stored", SP + 120, 72)]),
    ("s390x", "la %r1,72(%r15)", "caller-stack-pointer", ["r1"], []),
    ("s390x", "stg %r1,192(%r15)", "save", ["r1"], [("stored", SP + 192, 8)]),
    ("s390x", "stfpc 64(%r15)", "save-control", [], [("stored", SP + 64, 4)]),
    ("s390x", "stg %r15,0(%r2)", "store-stack-pointer", ["r15"], [("stored", OTHER, 8)]),
    ("s390x", "lgr %r15,%r3", "load-stack-pointer", ["r3"], []),
    ("s390x", "lmg %r6,%r15,120(%r15)", "restore",
     ["r6", "r7", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15"],
     [("loaded", SP + 120, 80)]),
    ("s390x", "br %r14", "return", ["r14"], []),
    ("mips64", "daddiu sp,sp,-160", "reserve", [], []),
    ("mips64", "sd s8,72(sp)", "save", ["s8"], [("stored", SP + 72, 8)]),
    ("mips64", "sdc1 $f24,96(sp)", "save", ["f24"], [("stored", SP + 96, 8)]),
    ("mips64", "cfc1 t0,c1_fcsr", "read-control", ["t0"], []),
    ("mips64", "sw t0,88(sp)", "save", ["t0"], [("stored", SP + 88, 4)]),
    ("mips64", "sd sp,0(a0)", "store-stack-pointer", ["sp"], [("stored", OTHER, 8)]),
    ("mips64", "move sp,a1", "load-stack-pointer", ["a1"], []),
    ("mips64", "jr ra", "return", ["ra"], []),
    ("mips64", "daddiu sp,sp,160", "release", [], []),
    ("sparc64", "save  %sp, -144, %sp", "reserve", [], []),
    ("sparc64", "stx  %fp, [ %sp + 0x86f ]", "save", ["fp"], [("stored", SP + 0x86f, 8)]),
    ("sparc64", "stx  %fsr, [ %sp + 0x87f ]", "save-control", [], [("stored", SP + 0x87f, 8)]),
    ("sparc64", "stx  %sp, [ %i0 ]", "store-stack-pointer", ["sp"], [("stored", OTHER, 8)]),
    ("sparc64", "ldx  [ %i1 + 0x86f ], %l0", "restore", ["l0"], [("loaded", OTHER + 0x86f, 8)]),
    ("sparc64", "mov  %i1, %sp", "load-stack-pointer", ["i1"], []),
    ("sparc64", "ldx  [ %sp + 0x87f ], %fsr", "restore-control", [],
     [("loaded", SP + 0x87f, 8)]),
    ("sparc64", "mov  %l0, %fp", "move", ["l0"], []),
    ("sparc64", "ret ", "return", ["i7"], []),
    ("sparc64", "flushw ", "flush-windows", [], []),
    ("sparc64", "restore ", "restore-window", [], []),
]

# The control register each of these reads or writes, and the stack pointer's move.
CONTROLS = [
    ("x86_64", "stmxcsr (%rsp)", "mxcsr"), ("x86_64", "fnstcw 0x4(%rsp)", "x87cw"),
    ("aarch64", "mrs x9, fpcr", "fpcr"), ("arm", "vmrs r2, fpscr", "fpscr"),
    ("riscv64", "frrm t0", "frm"), ("ppc64le", "mfcr r12", "cr"), ("ppc64le", "mflr r0", "lr"),
    ("ppc64le", "mfvscr v0", "vscr"), ("s390x", "lfpc 64(%r15)", "fpc"),
    ("mips64", "ctc1 t0,c1_fcsr", "fcsr"),
    ("sparc64", "ldx  [ %sp + 0x87f ], %fsr", "fsr"),
]
AMOUNTS = [
    ("x86_64", "sub $0x38,%rsp", 0x38), ("aarch64", "add sp, sp, #0xb0", 0xb0),
    ("arm", "add sp, #104 @ 0x68", 104),
    ("armel", "add sp, sp, #40 @ 0x28", 40), ("riscv64", "add sp,sp,-208", 208),
    ("ppc64le", "stdu r1,-544(r1)", 544), ("s390x", "aghi %r15,-72", 72),
    ("mips64", "daddiu sp,sp,-160", 160),
    ("sparc64", "save  %sp, -144, %sp", 144),
]


def values(processor):
    sp = decoder.TABLE[processor]["stack_pointer"]

    class Registers(dict):
        def __missing__(self, name):
            return hex(SP if name == sp else INDEX.get(name, OTHER))

    return Registers()


def main():
    failures = []

    # A processor of the table without a decoder is said once, below, and its lines left out.
    def decodable(cases):
        return [case for case in cases if decoder.decoder_of(case[0]) is not None]

    for processor, text, action, registers, memory in decodable(CASES):
        got = decoder.decode(processor, text)
        found = decoder.accesses(got, values(processor),
                                 decoder.TABLE[processor]["word_bytes"])
        if (got["action"], got["registers"], found) != (action, registers, memory):
            failures.append("%s %r: %s %s %s, not %s %s %s" % (
                processor, text, got["action"], got["registers"],
                [(k, hex(a), s) for k, a, s in found], action, registers,
                [(k, hex(a), s) for k, a, s in memory]))
        sp = decoder.TABLE[processor]["stack_pointer"]
        on_stack = any(kind in ("pushed", "stored") and address < OTHER
                       for kind, address, _ in memory)
        if decoder.writes_stack(got, sp) != on_stack:
            failures.append("%s %r: writes onto the stack? %s" % (
                processor, text, decoder.writes_stack(got, sp)))
    for processor, text, control in decodable(CONTROLS):
        got = decoder.decode(processor, text)["control"]
        if got != control:
            failures.append("%s %r: control register %s, not %s" % (processor, text, got, control))
    for processor, text, amount in decodable(AMOUNTS):
        got = decoder.decode(processor, text)["amount"]
        if got != amount:
            failures.append("%s %r: moves the stack pointer %s, not %s" % (
                processor, text, got, amount))
    # Every processor of the table with a switch of its own: a decoder, and lines it is held to.
    tested = {case[0] for case in CASES}
    for processor, entry in decoder.TABLE.items():
        if not entry.get("switch"):
            continue
        if decoder.decoder_of(processor) is None:
            failures.append("%s: no decoder (fibers/processors.json's decoder: %s)"
                            % (processor, entry.get("decoder")))
            continue
        if processor not in tested:
            failures.append("%s: no line of its switch's disassembly in CASES" % processor)
        if decoder.decode(processor, "nop")["action"] != "other":
            failures.append("%s: nop decoded as doing something" % processor)
    if failures:
        print("\n".join(failures), file=sys.stderr)
        return 1
    print("%d lines decoded as gdb shows them" % (len(CASES) + len(CONTROLS) + len(AMOUNTS)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
