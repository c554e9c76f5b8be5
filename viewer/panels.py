#!/usr/bin/python3
"""Draws the lesson's four pictures of the first switch from the shipped x86-64 recording, as
SVG: at entry, after the saves, after the stack-pointer load and after the restores, both
stacks each time.

  viewer/panels.py            write docs/switch-panels/*.svg
  viewer/panels.py --check    fail when a picture differs from what the recording gives now

The recording itself is checked against the program (check_recording.py), so a change to the
switch shows first there, then here. The pictures show offsets from each fiber's frame and what
each slot holds, never addresses, which differ from machine to machine.
"""

import argparse
import json
import os
import re
import sys

VIEWER = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(VIEWER)
RECORDING = os.path.join(VIEWER, "recordings", "x86_64.json")
OUT = os.path.join(ROOT, "docs", "switch-panels")

ROW = 17
STACK_WIDTH = 270
ARROW = 96


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def short(holds, room=34):
    """What a slot holds, short enough for one line of a picture: room characters at most."""
    text = re.sub(r"\s*\([^)]*\)", "", holds)
    text = re.sub(r", \d+ bytes unused", "", text)
    text = text.split(": where")[0]
    return text if len(text) <= room else text[:room - 1] + "\u2026"


def moments(recording):
    """The four steps of the first switch the lesson shows, with their titles."""
    steps = [s for s in recording["steps"] if s["switch"] == 1]
    switch = recording["switches"][0]
    sp = recording["stackPointer"]
    suspended = lambda step: [st for st in step["stacks"] if st["fiber"] == switch["suspended"]][0]
    stored = next(i for i, s in enumerate(steps) if suspended(s)["saved"] != suspended(steps[0])["saved"])
    loaded = next(i for i, s in enumerate(steps) if i > 0 and
                  abs(int(s["registers"][sp], 16) - int(steps[i - 1]["registers"][sp], 16)) > 0x10000)
    return [
        ("1-entry", "1. At entry", steps[0]),
        ("2-after-the-saves", "2. After the saves", steps[stored - 1]),
        ("3-after-the-load", "3. After the stack-pointer load", steps[loaded]),
        ("4-after-the-restores", "4. After the restores", steps[-1]),
    ], steps


def touched(steps, upto):
    """Every slot address the switch has written or read back by step upto."""
    written, read = set(), set()
    for step in steps[1:upto + 1]:
        for stack in step["stacks"]:
            for slot in stack["slots"]:
                if slot["access"] in ("pushed", "stored"):
                    written.add(slot["address"])
                elif slot["access"] in ("popped", "loaded"):
                    read.add(slot["address"])
    return written, read


def panel(recording, title, step, steps):
    index = steps.index(step)
    written, read = touched(steps, index)
    sp = int(step["stackPointer"], 16)
    spname = recording["stackPointer"]
    rows = max(len(stack["slots"]) for stack in step["stacks"])
    width = 2 * (ARROW + STACK_WIDTH) + 30
    height = 62 + rows * ROW + 34
    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d" '
           'font-family="monospace" font-size="11">' % (width, height, width, height),
           '<rect width="100%" height="100%" fill="#ffffff"/>',
           '<text x="8" y="16" font-size="13" font-weight="bold" font-family="sans-serif">%s '
           '\u2014 %s</text>' % (escape(title), escape(
               "next: " + step["instruction"] if index < len(steps) - 1
               else "landed in %s, next: %s" % (step["where"], step["instruction"])))]
    out.append('<text x="8" y="31" font-family="sans-serif">next instruction at line %d of %s; '
               'higher addresses on top, offsets from each fiber\'s frame</text>'
               % (step["line"], escape(step["file"] or "")))
    for column, stack in enumerate(step["stacks"]):
        x = 8 + column * (ARROW + STACK_WIDTH + 14)
        saved = int(stack["saved"], 16)
        role = "suspended" if stack["role"] == "suspended" else "resumed"
        out.append('<text x="%d" y="50" font-family="sans-serif" font-weight="bold">fiber %d '
                   '(%s by this switch)</text>' % (x + ARROW, stack["fiber"], role))
        for row, slot in enumerate(stack["slots"]):
            y = 58 + row * ROW
            address = int(slot["address"], 16)
            inside = lambda value: address <= value < address + slot["size"]
            in_frame = 0 <= slot["offset"] < recording["frame"]["size"]
            fill = "#eef3fb" if in_frame else "#ffffff"
            mark = ""
            if slot["address"] in written:
                fill, mark = "#ffe9a8", "saved here"
            if slot["address"] in read:
                mark = "read back"
            if slot["access"]:
                mark = slot["access"] + " just now"
            out.append('<rect x="%d" y="%d" width="%d" height="%d" fill="%s" stroke="#888"/>'
                       % (x + ARROW, y, STACK_WIDTH, ROW, fill))
            out.append('<text x="%d" y="%d">%+d</text>' % (x + ARROW + 4, y + 12, slot["offset"]))
            out.append('<text x="%d" y="%d" font-family="sans-serif">%s</text>'
                       % (x + ARROW + 40, y + 12,
                          escape(short(slot["holds"], 34 - len(mark) if mark else 34))))
            if mark:
                out.append('<text x="%d" y="%d" text-anchor="end" font-family="sans-serif" '
                           'font-style="italic">%s</text>'
                           % (x + ARROW + STACK_WIDTH - 4, y + 12, escape(mark)))
            labels = []
            if inside(sp):
                labels.append("\u2192 " + spname)
            if inside(saved):
                labels.append("saved \u25B6")
            if labels:
                out.append('<text x="%d" y="%d" font-weight="bold">%s</text>'
                           % (x, y + 12, escape(" ".join(labels))))
        y = 58 + len(stack["slots"]) * ROW + 14
        if saved == 0:
            note = "its record: no saved stack pointer, never suspended yet"
        elif not any(int(s["address"], 16) <= saved < int(s["address"], 16) + s["size"]
                     for s in stack["slots"]):
            note = "its record's saved stack pointer: out of the picture"
        else:
            note = "its record's saved stack pointer: \"saved \u25B6\""
        out.append('<text x="%d" y="%d" font-family="sans-serif">%s</text>'
                   % (x + ARROW, y, escape(note)))
    out.append("</svg>")
    return "\n".join(out) + "\n"


def produce():
    with open(RECORDING) as file:
        recording = json.load(file)
    chosen, steps = moments(recording)
    return {name + ".svg": panel(recording, title, step, steps) for name, title, step in chosen}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()
    pictures = produce()
    if args.check:
        stale = []
        for name, text in pictures.items():
            path = os.path.join(OUT, name)
            if not os.path.exists(path) or open(path).read() != text:
                stale.append(os.path.relpath(path, ROOT))
        if stale:
            print("stale pictures (write them again with viewer/panels.py): " + ", ".join(stale),
                  file=sys.stderr)
            return 1
        print("the lesson's %d pictures match the recording" % len(pictures))
        return 0
    os.makedirs(OUT, exist_ok=True)
    for name, text in pictures.items():
        with open(os.path.join(OUT, name), "w") as file:
            file.write(text)
    print("wrote %d pictures to %s" % (len(pictures), os.path.relpath(OUT, ROOT)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
