#!/usr/bin/env python3
"""Prints the rows of a markdown table of script class keys and class paths.

Usage: tools/extract_class_paths.py TABLE.md > tests/game/data/class_paths.tsv

Every table row whose first cell is a bare word and whose second cell is a
quoted class path (backslashes doubled, as in a string literal) becomes one
line "key<TAB>path" with single backslashes, in the order of the document.
The test of game::class_paths() reads the printed list; run this by hand
only when the table changes.
"""
import re
import sys

ROW = re.compile(r'^\|\s*([A-Za-z0-9_]+)\s*\|\s*"((?:[^"\\]|\\\\)*)"\s*\|\s*$')


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    rows = []
    with open(sys.argv[1], encoding="utf-8") as f:
        for line in f:
            m = ROW.match(line.rstrip("\n"))
            if m:
                rows.append((m.group(1), m.group(2).replace("\\\\", "\\")))
    if not rows:
        sys.exit("no rows of keys and quoted class paths found")
    keys = [k for k, _ in rows]
    if len(set(keys)) != len(keys):
        sys.exit("a key appears twice")
    for key, path in rows:
        sys.stdout.write("%s\t%s\n" % (key, path))


if __name__ == "__main__":
    main()
