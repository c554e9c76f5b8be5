"""The switch viewer's recording, made from what the recorder kept at every step (recorder.py):
the stack pictures of both fibers with what each slot holds, which slots the last instruction
touched and which hold nothing yet, the registers the last instruction changed and what each
instruction does (decoder.py). No gdb here: the checks read the processor table and the frame
table with the same functions.

Values are hex strings: a JavaScript number cannot hold every 64-bit value.
"""

import json
import os
import sys

import decoder

ROOT = os.environ.get("VLAKNA_SOURCE_ROOT") or os.path.dirname(
    os.path.dirname(os.path.abspath(__file__)))
FORMAT = 2
NEAR = 0x10000  # a stack address lies this close to its fiber's frame; the stacks are far apart


def relative(text):
    return text.replace(ROOT + "/", "")


def processor_table(processor, switch=()):
    """What fibers/processors.json says of the processor, and the registers a recording holds:
    the stack pointer, the program counter, the return address where a register holds it, the
    registers a call preserves and the control registers, in that order, then the ones the
    switch's own instructions name (its arguments and scratch registers, as gdb disassembles
    them: switch), and nothing else."""
    entry = _processors().load()[processor]
    sp, pc = entry["stack_pointer"], entry["program_counter"]
    table = [sp, pc] + ([entry["return_address"]] if entry["return_address"] else []) \
        + entry["callee_saved"] + entry["control"]
    return dict(switch=entry["switch"], stack_pointer=sp, program_counter=pc,
                stack_bias=entry.get("stack_bias", 0),
                register_windows="register_windows" in entry,
                callee_saved=entry["callee_saved"], control=entry["control"],
                table=list(dict.fromkeys(table)),
                registers=list(dict.fromkeys(table + named_registers(processor, switch))))


def processor_of(architecture):
    """The processor's name for gdb's name of its architecture (fibers/processors.py's
    by_gdb_architecture), or None."""
    return _processors().by_gdb_architecture(architecture)[0]


def _processors():
    sys.path.insert(0, os.path.join(ROOT, "fibers"))
    try:
        import processors
    finally:
        sys.path.pop(0)
    return processors


def named_registers(processor, instructions):
    """The registers the instructions name, by the decoder, in the order they first appear."""
    names = []
    for instruction in instructions:
        decoded = decoder.decode(processor, instruction)
        names += decoded["registers"] + decoded["writes"]
        names += [m[key] for m in decoded["memory"] for key in ("base", "index") if m[key]]
    return list(dict.fromkeys(names))


def frame_table(source):
    """The slots a suspended fiber's frame holds, by the one reader of the switch's frame table
    (tools/frames/table.py): dict(slots=[(offset, size, what it holds)], lowest offset first,
    size=the frame's size (frame_end), end=where the slots the table names end: above the frame
    where the caller's frame holds some of them, as POWER's link register and s390x's register
    save area)."""
    sys.path.insert(0, os.path.join(ROOT, "tools"))
    try:
        from frames import table as frames
    finally:
        sys.path.pop(0)
    table = frames.read(source)
    slots = [(slot.offset, slot.bytes, slot.name.replace("_", " ")
              + (": " + slot.comment if slot.comment else "")) for slot in table.slots]
    return dict(slots=slots, size=table.size, end=max(table.size, slots[-1][0] + slots[-1][1]))


def which_fibers(number, first, steps, sp, frame_size, bias=0):
    """The switch's fibers: the one that ran at entry is the one whose saved stack pointer the
    switch stored; the other's saved stack pointer is the one it loaded. A frame is where its
    saved stack pointer stands for, the stack bias (bias) added."""
    before = {r["fiber"]: r for r in steps[0]["records"]}
    after = {r["fiber"]: r for r in steps[-1]["records"]}
    end = int(steps[-1]["registers"][sp], 16)
    loaded = [f for f in before if 0 <= end - before[f]["saved"] <= frame_size]
    stored = [f for f in after if after[f]["saved"] != before[f]["saved"]]
    if len(stored) != 1 or len(loaded) != 1 or stored == loaded:
        raise ValueError("switch %d: cannot tell which fiber was suspended (stored %s, loaded %s)"
                         % (number, stored, loaded))
    return dict(number=number, first=first, count=len(steps),
                suspended=dict(fiber=stored[0], frame=after[stored[0]]["saved"] + bias),
                resumed=dict(fiber=loaded[0], frame=before[loaded[0]]["saved"] + bias))


def hexa(value, bits):
    return "0x%0*x" % (bits // 4, value & ((1 << bits) - 1))


def layout(frame, word, base, records):
    """The slots around a frame at base: a few words below it, the frame's own by the frame
    table, and the caller's frame above it. Highest address first, as the page draws a stack."""
    slots = [(offset, word, "free: below the frame") for offset in range(-2 * word, 0, word)]
    end = 0
    for offset, size, holds in frame["slots"]:
        if offset > end:  # padding the table leaves unnamed
            slots.append((end, offset - end, "padding"))
        slots.append((offset, size, holds))
        end = offset + size
    if end < frame["size"]:
        slots.append((end, frame["size"] - end, "padding"))
        end = frame["size"]
    slots += [(offset, word, "the caller's frame") for offset in range(end, end + 3 * word, word)]
    named = []
    for offset, size, holds in reversed(slots):
        # A fiber's record lies at the top of its own stack, right above its first frame.
        for record in records:
            if base + offset == record["savedAt"]:
                holds = "fiber %d's record: its saved stack pointer" % record["fiber"]
        named.append(dict(address=base + offset, offset=offset, size=size, holds=holds))
    return named


def read_memory(memory, word, little, address, size):
    """size bytes at address, from the words read at a step (0 where none was)."""
    order = "little" if little else "big"
    data = b""
    for byte in range(address, address + size):
        base = byte & ~(word - 1)
        data += memory.get(base, 0).to_bytes(word, order)[byte - base:byte - base + 1]
    return int.from_bytes(data, order)


def overlaps(slot, address, size):
    return address < slot["address"] + slot["size"] and slot["address"] < address + size


def slot_state(role, slot, sp, entry_sp, on_stack, written):
    """Whether a slot holds what its name says at this step: "free" below the frame,
    "unwritten" for a slot of the frame being saved that no save has written yet (what it holds
    is left over from earlier calls), "released" for a slot of the resumed frame the stack
    pointer has moved above, "live" otherwise."""
    if slot["offset"] < 0:
        return "free"
    if role == "suspended":
        if slot["address"] >= entry_sp or slot["address"] in written:
            return "live"
        return "unwritten"
    if on_stack and slot["address"] + slot["size"] <= sp:
        return "released"
    return "live"


def pictures_of(meta, switch, layouts, step, done, written, entry):
    bits = 8 * meta["word"]
    table = meta["table"]
    sp = int(step["registers"][table["stack_pointer"]], 16) + table["stack_bias"]
    records = {r["fiber"]: r for r in step["records"]}
    pictures = []
    for role in ("suspended", "resumed"):
        info = switch[role]
        on_stack = abs(sp - info["frame"]) < NEAR
        slots = []
        for slot in layouts[role]:
            marks = sorted({kind for kind, address, size in done if overlaps(slot, address, size)})
            if role == "suspended" and any(kind in ("pushed", "stored") for kind in marks):
                written.add(slot["address"])
            # A slot narrower than a word (x86-64's control words) shows its own bytes; a wider
            # one (a vector register) a word at a time.
            width = min(slot["size"], meta["word"])
            words = [hexa(read_memory(step["memory"], meta["word"], meta["little"],
                                      slot["address"] + o, width), 8 * width)
                     for o in range(0, slot["size"], width)]
            slots.append(dict(address=hexa(slot["address"], bits), offset=slot["offset"],
                              size=slot["size"], holds=slot["holds"], words=words,
                              access=marks[0] if marks else None,
                              state=slot_state(role, slot, sp, entry["sp"], on_stack, written)))
        record = records[info["fiber"]]
        # A record's saved stack pointer means something only while its fiber is suspended:
        # the suspended one's once the switch has stored it, the resumed one's until the load.
        meaningful = (record["saved"] != entry["saved"][info["fiber"]] if role == "suspended"
                      else not on_stack)
        pictures.append(dict(role=role, fiber=info["fiber"], record=hexa(record["record"], bits),
                             frame=hexa(info["frame"], bits), saved=hexa(record["saved"], bits),
                             savedMeaningful=meaningful, slots=slots))
    return pictures


def switch_steps(meta, steps, switch):
    table = meta["table"]
    processor = meta["processor"]
    first = steps[switch["first"]]
    layouts = {role: layout(meta["frame"], meta["word"], switch[role]["frame"], first["records"])
               for role in ("suspended", "resumed")}
    bias = table["stack_bias"]
    entry = dict(sp=int(first["registers"][table["stack_pointer"]], 16) + bias,
                 saved={r["fiber"]: r["saved"] for r in first["records"]})
    written = set()
    out = []
    previous = None
    for index in range(switch["first"], switch["first"] + switch["count"]):
        step = steps[index]
        decoded = decoder.decode(processor, step["instruction"])
        done = decoder.accesses(previous["decoded"], previous["registers"], meta["word"]) \
            if previous else []
        changed = {name: previous["registers"][name] for name in table["registers"]
                   if previous and previous["registers"][name] != step["registers"][name]}
        bits = 8 * meta["word"]
        out.append(dict(
            switch=switch["number"], step=index - switch["first"],
            pc=step["registers"][table["program_counter"]], where=step["where"],
            function=step["function"], instruction=step["instruction"], decoded=decoded,
            file=step["file"], line=step["line"],
            last=dict(instruction=previous["instruction"],
                      accesses=[dict(kind=k, address=hexa(a, bits), size=s) for k, a, s in done])
            if previous else None,
            registers=step["registers"], changed=changed,
            # Where the stack pointer points: its value, plus the stack bias where there is one.
            stackPointer=hexa(int(step["registers"][table["stack_pointer"]], 16) + bias, bits),
            stacks=pictures_of(meta, switch, layouts, step, done, written, entry),
            backtrace=step["backtrace"]))
        previous = dict(step, decoded=decoded)
    return out


def sources_of(meta, steps):
    names = [meta["source"]] + [s["file"] for s in steps if s["file"]]
    sources = {}
    for name in dict.fromkeys(names):
        with open(os.path.join(ROOT, name)) as file:
            sources[name] = file.read().split("\n")
    return sources


def build(meta, steps, switches):
    """The recording: meta says what the recorder knows of the build (processor, architecture,
    word, little, source, frame, table), steps are its snapshots, switches which_fibers'."""
    table = meta["table"]
    bits = 8 * meta["word"]
    out_steps = [s for switch in switches for s in switch_steps(meta, steps, switch)]
    fibers = {str(r["fiber"]): ("the main fiber, on the thread's own stack" if not r["start"]
                                else "fiber %d, which runs %s" % (r["fiber"], r["start"]))
              for r in steps[0]["records"]}
    return dict(
        format=FORMAT, processor=meta["processor"], architecture=meta["architecture"],
        word=meta["word"], stackPointer=table["stack_pointer"],
        programCounter=table["program_counter"], switchSource=meta["source"],
        frame=dict(size=meta["frame"]["size"],
                   slots=[dict(offset=o, size=s, holds=h) for o, s, h in meta["frame"]["slots"]]),
        registers=table["registers"], calleeSaved=table["callee_saved"],
        control=table["control"], fibers=fibers,
        # What the stack pointer's value lies below the address it stands for, where it does.
        **({"stackBias": table["stack_bias"]} if table["stack_bias"] else {}),
        switches=[dict(number=s["number"], steps=s["count"],
                       suspended=s["suspended"]["fiber"], resumed=s["resumed"]["fiber"],
                       suspendedFrame=hexa(s["suspended"]["frame"], bits),
                       resumedFrame=hexa(s["resumed"]["frame"], bits))
                  for s in switches],
        sources=sources_of(meta, out_steps), steps=out_steps)


def dumps(recording):
    """JSON with one step per line: small, and a change shows as the steps it touches."""
    head = dict(recording, steps=[])
    text = json.dumps(head, indent=1, sort_keys=True)
    body = ",\n".join(json.dumps(step, sort_keys=True, separators=(",", ":"))
                      for step in recording["steps"])
    return text.replace('"steps": []', '"steps": [\n' + body + "\n ]")
