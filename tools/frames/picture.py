"""Pictures of fiber stacks as SVG, one column of slots per stack, higher addresses on top: the
one drawing of a fiber's frame, used for the lesson's pictures of a fiber in memory
(tools/lesson-transcripts) and of the switch step by step (viewer/panels.py)."""

import re

ROW = 17
STACK_WIDTH = 270
ARROW = 96
GAP = 14
# The colours of a slot: outside the frame, inside it, just saved, and the fiber record.
PLAIN, FRAME, SAVED, RECORD = "#ffffff", "#eef3fb", "#ffe9a8", "#e3f1e3"


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def short(holds, room=34):
    """What a slot holds, short enough for one line of a picture: room characters at most."""
    text = re.sub(r"\s*\([^)]*\)", "", holds)
    text = re.sub(r", \d+ bytes unused", "", text)
    text = text.split(": where")[0]
    return text if len(text) <= room else text[:room - 1] + "\u2026"


class Row:
    """One slot: its offset as shown, what it holds, its colour, a mark at its right end (what
    just happened to it) and labels at its left (what points at it)."""

    def __init__(self, offset, holds, fill=PLAIN, mark="", labels=(), shorten=True):
        self.offset, self.holds, self.fill, self.mark = offset, holds, fill, mark
        self.labels, self.shorten = list(labels), shorten


class Column:
    def __init__(self, heading, rows, note):
        self.heading, self.rows, self.note = heading, rows, note


def picture(title, subtitle, columns, width=STACK_WIDTH, room=34):
    """The SVG text of one picture: a title line, a line under it, and the stacks side by side,
    each with its heading above and a note below."""
    total = len(columns) * (ARROW + width) + (len(columns) - 1) * GAP + 16
    height = 62 + max(len(c.rows) for c in columns) * ROW + 34
    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d" '
           'font-family="monospace" font-size="11">' % (total, height, total, height),
           '<rect width="100%" height="100%" fill="#ffffff"/>',
           '<text x="8" y="16" font-size="13" font-weight="bold" font-family="sans-serif">%s'
           '</text>' % escape(title),
           '<text x="8" y="31" font-family="sans-serif">%s</text>' % escape(subtitle)]
    for number, column in enumerate(columns):
        x = 8 + number * (ARROW + width + GAP)
        out.append('<text x="%d" y="50" font-family="sans-serif" font-weight="bold">%s</text>'
                   % (x + ARROW, escape(column.heading)))
        for line, row in enumerate(column.rows):
            y = 58 + line * ROW
            out.append('<rect x="%d" y="%d" width="%d" height="%d" fill="%s" stroke="#888"/>'
                       % (x + ARROW, y, width, ROW, row.fill))
            out.append('<text x="%d" y="%d">%s</text>' % (x + ARROW + 4, y + 12, row.offset))
            space = room - len(row.mark) if row.mark else room
            out.append('<text x="%d" y="%d" font-family="sans-serif">%s</text>'
                       % (x + ARROW + 40, y + 12,
                          escape(short(row.holds, space) if row.shorten else row.holds)))
            if row.mark:
                out.append('<text x="%d" y="%d" text-anchor="end" font-family="sans-serif" '
                           'font-style="italic">%s</text>'
                           % (x + ARROW + width - 4, y + 12, escape(row.mark)))
            if row.labels:
                out.append('<text x="%d" y="%d" font-weight="bold">%s</text>'
                           % (x, y + 12, escape(" ".join(row.labels))))
        y = 58 + len(column.rows) * ROW + 14
        out.append('<text x="%d" y="%d" font-family="sans-serif">%s</text>'
                   % (x + ARROW, y, escape(column.note)))
    out.append("</svg>")
    return "\n".join(out) + "\n"
