#!/usr/bin/env python3
"""Counts the adjacent opcode pairs that a run executed, from its instruction
trace, most frequent first: what the VM's fused records should cover.

    TARNEK_TRACE=1 build/release/src/app/tarnek sample-data --headless 600 \\
        --launch "Sample Duel" 2> trace.txt
    tools/trace_pairs.py trace.txt [how many, default 40]

Two instructions form a pair when they ran one after the other in the same
frame of the same method, the second at most 20 bytes past the first (so a
taken jump between them breaks the pair). Opcode names come from
src/vm/vmcode.h.
"""
import collections
import pathlib
import re
import sys


def opcode_names():
    header = pathlib.Path(__file__).resolve().parent.parent / "src" / "vm" / "vmcode.h"
    names = {}
    for line in header.read_text().splitlines():
        m = re.match(r"\s+(\w+) = (\d+),", line)
        if m:
            names.setdefault(int(m.group(2)), m.group(1))
    return names


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    limit = int(sys.argv[2]) if len(sys.argv) == 3 else 40
    names = opcode_names()
    name = lambda op: names.get(op, "op%d" % op)
    line_re = re.compile(r"\[vm\] (.*) \+(\d+) op(-?\d+) base=(\d+) frames=(\d+)")
    ops = collections.Counter()
    pairs = collections.Counter()
    previous = None
    with open(sys.argv[1], errors="replace") as trace:
        for line in trace:
            m = line_re.match(line)
            if not m:
                previous = None
                continue
            method, pos, op, base, frames = m.group(1), int(m.group(2)), int(m.group(3)), m.group(4), m.group(5)
            ops[op] += 1
            if previous and previous[0] == (method, base, frames) and 0 < pos - previous[1] <= 20:
                pairs[(previous[2], op)] += 1
            previous = ((method, base, frames), pos, op)
    total = sum(ops.values())
    print("%d instructions" % total)
    for op, n in ops.most_common(limit):
        print("%8d %5.1f%%  %s" % (n, 100.0 * n / total, name(op)))
    print("pairs:")
    for (a, b), n in pairs.most_common(limit):
        print("%8d %5.1f%%  %s %s" % (n, 100.0 * n / total, name(a), name(b)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
