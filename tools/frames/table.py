#!/usr/bin/python3
"""The one reader of a switch's frame table: the frame_slot, frame_end and frame_pair lines at
the top of fibers/posix/context_<processor>.S (the macros of context_frame.inc), up to the first
.text. The lesson's tools, the lab checker, the switch viewer and the labs' CMake check
(same_frame.cmake) read the table here and nowhere else.

  tools/frames/table.py FILE...    print each file's table, one line a slot, comments and
                                   spacing left out: the form two tables are compared in
"""

import collections
import re
import sys

Slot = collections.namedtuple("Slot", "offset bytes name comment")

_NUMBER = r"(0x[0-9a-fA-F]+|\d+)"
_SLOT = re.compile(r"^\s*frame_slot\s+(\w+)\s*,\s*%s\s*,\s*%s\s*$" % (_NUMBER, _NUMBER))
_END = re.compile(r"^\s*frame_end\s+%s\s*$" % _NUMBER)
_PAIR = re.compile(r"^\s*frame_pair\s+(\w+)\s*,\s*(\w+)\s*$")
_MACRO = re.compile(r"^\s*frame_(slot|end|pair)\b")
_TEXT = re.compile(r"^\s*\.text\b")


class Table:
    """slots: Slot tuples, lowest offset first; size: frame_end's; pairs: (first, second) of
    each frame_pair; lines: the table as read, in the file's order, without comments."""

    def __init__(self, slots, size, pairs, lines):
        self.slots, self.size, self.pairs, self.lines = slots, size, pairs, lines

    def offsets(self):
        """{name: (offset, bytes)}."""
        return {s.name: (s.offset, s.bytes) for s in self.slots}

    def slot_at(self, offset):
        """The name of the slot that holds the byte at offset, or None."""
        for slot in self.slots:
            if slot.offset <= offset < slot.offset + slot.bytes:
                return slot.name
        return None


def read(source):
    """The table of the switch source; ValueError naming the file and line where a line of the
    table is not one the macros take, or where the file has no table."""
    slots, size, pairs, lines = [], None, [], []
    with open(source, errors="replace") as file:
        for number, line in enumerate(file, 1):
            code, _, comment = line.partition("//")
            if _TEXT.match(code):
                break
            if not _MACRO.match(code):
                continue
            slot, end, pair = _SLOT.match(code), _END.match(code), _PAIR.match(code)
            if slot:
                slots.append(Slot(int(slot.group(2), 0), int(slot.group(3), 0), slot.group(1),
                                  comment.strip()))
                lines.append("frame_slot %s, %d, %d" % (slot.group(1), slots[-1].offset,
                                                        slots[-1].bytes))
            elif end:
                size = int(end.group(1), 0)
                lines.append("frame_end %d" % size)
            elif pair:
                pairs.append((pair.group(1), pair.group(2)))
                lines.append("frame_pair %s, %s" % pairs[-1])
            else:
                raise ValueError("%s:%d: not a line of the frame table: %s"
                                 % (source, number, line.strip()))
    if not slots or size is None:
        raise ValueError("no frame table (frame_slot, frame_end) at the top of %s" % source)
    return Table(sorted(slots), size, pairs, lines)


def main(arguments):
    if not arguments:
        print(__doc__.strip().split("\n\n")[-1], file=sys.stderr)
        return 2
    for source in arguments:
        try:
            table = read(source)
        except (OSError, ValueError) as failure:
            print("frames: %s" % failure, file=sys.stderr)
            return 1
        for line in table.lines:
            print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
