#!/usr/bin/env python3
"""Writes download/HtmlReferences.cpp: HTML's named character references.

The table comes from Python's standard library (html.entities.html5, Debian's
libpython3 stdlib), which holds the names of the HTML standard: each name without its
";", the one or two code points it stands for, and whether a page may write it
without the ";" (the older names).

Usage: tools/make_html_references.py [output file]  (default download/HtmlReferences.cpp)
"""
import html.entities
import os
import sys


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "download", "HtmlReferences.cpp")
    table = html.entities.html5
    names = sorted((k[:-1] for k in table if k.endswith(";")), key=lambda n: n.encode())
    rows = []
    for name in names:
        points = [ord(c) for c in table[name + ";"]]
        second = "0x%X" % points[1] if len(points) > 1 else "0"
        legacy = "true" if name in table else "false"
        rows.append('{"%s", 0x%X, %s, %s}' % (name, points[0], second, legacy))
    lines = []
    line = "   "
    for row in rows:
        if len(line) + len(row) + 2 > 110:
            lines.append(line.rstrip())
            line = "   "
        line += " " + row + ","
    lines.append(line.rstrip())
    with open(out, "w", encoding="ascii", newline="\n") as f:
        f.write("// Made by tools/make_html_references.py from Python's html.entities.html5; do not edit.\n")
        f.write('#include "download/HtmlReferences.h"\n\n')
        f.write("namespace {\n\nconstexpr HtmlReference kReferences[] = {\n")
        f.write("\n".join(lines) + "\n};\n\n}  // namespace\n\n")
        f.write("std::span<const HtmlReference> HtmlReferences() { return kReferences; }\n")
    print("%d names written to %s" % (len(rows), out))


if __name__ == "__main__":
    main()
