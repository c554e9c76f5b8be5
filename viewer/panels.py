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
import sys

VIEWER = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(VIEWER)
# The one drawing of a fiber's stack, which the lesson's other pictures use too.
sys.path.insert(0, os.path.join(ROOT, "tools"))
from frames import picture as stack_picture  # noqa: E402
RECORDING = os.path.join(VIEWER, "recordings", "x86_64.json")
OUT = os.path.join(ROOT, "docs", "switch-panels")


def moments(recording):
    """The four steps of the first switch the lesson shows, with their titles."""
    steps = [s for s in recording["steps"] if s["switch"] == 1]
    switch = recording["switches"][0]
    sp = recording["stackPointer"]

    def suspended(step):
        return [st for st in step["stacks"] if st["fiber"] == switch["suspended"]][0]
    stored = next(i for i, s in enumerate(steps)
                  if suspended(s)["saved"] != suspended(steps[0])["saved"])
    loaded = next(i for i, s in enumerate(steps) if i > 0 and
                  abs(int(s["registers"][sp], 16)
                      - int(steps[i - 1]["registers"][sp], 16)) > 0x10000)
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
    columns = []
    for stack in step["stacks"]:
        saved = int(stack["saved"], 16)
        role = "suspended" if stack["role"] == "suspended" else "resumed"
        rows = []
        for slot in stack["slots"]:
            address = int(slot["address"], 16)

            def inside(value):
                return address <= value < address + slot["size"]
            in_frame = 0 <= slot["offset"] < recording["frame"]["size"]
            fill = stack_picture.FRAME if in_frame else stack_picture.PLAIN
            mark = ""
            if slot["address"] in written:
                fill, mark = stack_picture.SAVED, "saved here"
            if slot["address"] in read:
                mark = "read back"
            if slot["access"]:
                mark = slot["access"] + " just now"
            labels = []
            if inside(sp):
                labels.append("\u2192 " + spname)
            if inside(saved):
                labels.append("saved \u25B6")
            rows.append(stack_picture.Row("%+d" % slot["offset"], slot["holds"], fill, mark,
                                          labels))
        if saved == 0:
            note = "its record: no saved stack pointer, never suspended yet"
        elif not any(int(s["address"], 16) <= saved < int(s["address"], 16) + s["size"]
                     for s in stack["slots"]):
            note = "its record's saved stack pointer: out of the picture"
        else:
            note = "its record's saved stack pointer: \"saved \u25B6\""
        columns.append(stack_picture.Column(
            "fiber %d (%s by this switch)" % (stack["fiber"], role), rows, note))
    last = "landed in %s, next: %s" % (step["where"], step["instruction"])
    heading = "%s \u2014 %s" % (
        title, "next: " + step["instruction"] if index < len(steps) - 1 else last)
    return stack_picture.picture(
        heading, "next instruction at line %d of %s; higher addresses on top, offsets from each "
        "fiber's frame" % (step["line"], step["file"] or ""), columns)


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
