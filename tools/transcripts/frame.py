"""The frame of a suspended fiber, from the table at the top of the switch's source (read by
tools/frames/table.py), and what the lesson's pictures draw of it."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from frames import picture as stack_picture, table as frames  # noqa: E402
from frames.picture import Row, Column  # noqa: E402


def frame_table(source):
    """([(offset, bytes, name, comment)], lowest offset first; the frame's size), by the one
    reader of the table (tools/frames/table.py)."""
    table = frames.read(source)
    return [tuple(slot) for slot in table.slots], table.size


def hexa(number):
    return "0x%x" % number


def slot_value(words, address, bytes):
    """What gdb's x/a showed at address, for a slot of bytes bytes: a whole word as gdb printed
    it (with the symbol it points into), a smaller slot cut out of its word (little-endian)."""
    word = address - address % 8
    text = words[word]
    if bytes == 8:
        return text
    number = int(text.split(" ")[0], 16) >> (8 * (address - word))
    return hexa(number & ((1 << (8 * bytes)) - 1))


def frame_rows(table, words, frame, notes=None, fill=stack_picture.FRAME):
    """The rows of the frame at address frame, top slot first, each with its offset from the
    table and the value the session found there."""
    rows = []
    for offset, bytes, name, comment in reversed(table):
        holds = "%s: %s" % (name, slot_value(words, frame + offset, bytes))
        extra = (notes or {}).get(name)
        if extra:
            holds += " (%s)" % extra
        rows.append(Row("%+d" % offset, holds, fill, shorten=False))
    return rows


WIDTH, ROOM = 600, 96


def new_fiber(table, size, words, frame, record, record_bytes, stack, guard, start, parameter):
    """Fiber A before it has run: its record, the first frame fiber_prepare laid, the rest of
    its stack and the guard region below it."""
    rows = [Row("%+d" % (record - frame), "fiber record, %d bytes: stackPointer = %s, start = %s, "
                "parameter = %s" % (record_bytes, hexa(frame), start, parameter),
                stack_picture.RECORD, labels=["record \u25B6"], shorten=False)]
    rows += frame_rows(table, words, frame, {"r13": "the record", "rbp": "ends the chain"})
    rows[-1].labels.append("saved \u25B6")
    rows.append(Row("", "%s to %s: the rest of the %d MiB stack, address space until first touched"
                    % (hexa(stack[0]), hexa(frame), (stack[1] - stack[0]) >> 20), shorten=False))
    rows.append(Row("", "%s to %s: guard region, %s, no access"
                    % (hexa(guard[0]), hexa(guard[1]), guard[2]), shorten=False))
    return stack_picture.picture(
        "Fiber A before it has run: the frame fiber_prepare laid, %d bytes" % size,
        "one mmap from %s to %s; higher addresses on top, offsets from the frame; values of one run"
        % (hexa(guard[0]), hexa(stack[1])),
        [Column("fiber A's stack", rows, "saved \u25B6: where the record's stackPointer points")],
        WIDTH, ROOM)


def suspended_fiber(table, size, words, saved, record, top, guard):
    """Fiber A while suspended, word by word from the record down to its saved stack pointer:
    the frames of the calls that led to its switch, linked by saved frame pointers, and at the
    bottom the frame fiber_switch saved."""
    rbp = next(offset for offset, _, name, _ in table if name == "rbp")
    links = {}
    link = int(words[saved + rbp].split(" ")[0], 16)
    while link and saved + size <= link < record and link in words and link + 8 in words:
        links[link] = "saved rbp: %s" % words[link].split(" ")[0]
        links[link + 8] = "return address: %s" % words[link + 8]
        link = int(words[link].split(" ")[0], 16)
    rows = [Row("%+d" % (record - saved), "fiber record: stackPointer = %s" % hexa(saved),
                stack_picture.RECORD, labels=["record \u25B6"], shorten=False)]
    for address in range(record - 8, saved + size - 8, -8):
        if address in links:
            rows.append(Row("%+d" % (address - saved), links[address], stack_picture.SAVED,
                            "chain" if links[address].startswith("saved") else "",
                            shorten=False))
        else:
            rows.append(Row("%+d" % (address - saved), words[address], shorten=False))
    rows += frame_rows(table, words, saved, {"rbp": "the first link of the chain"})
    rows[-1].labels.append("saved \u25B6")
    rows.append(Row("", "below: unused stack down to the guard region at %s" % hexa(guard[0]),
                    shorten=False))
    return stack_picture.picture(
        "Fiber A while suspended: the calls that led to its switch, and the frame it saved",
        "higher addresses on top, offsets from the saved stack pointer; values of one run",
        [Column("fiber A's stack, its top at %s" % hexa(top), rows,
                "saved \u25B6: where the record's stackPointer points; chain: the saved frame "
                "pointers, each the address of the next")],
        WIDTH, ROOM)
