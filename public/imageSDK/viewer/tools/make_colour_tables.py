#!/usr/bin/env python3
"""Writes the colour tables the viewer ships as property lists.

Each table is a dictionary with the arrays "Red", "Green" and "Blue" of 256 integers
(0..255), computed here from piecewise-linear colour ramps.

usage: make_colour_tables.py OUTPUT_FOLDER
"""
import os
import sys


def ramp(stops, t):
    """Colour at t in 0..1 of a ramp through (position, (r, g, b)) stops in 0..1."""
    for (p0, c0), (p1, c1) in zip(stops, stops[1:]):
        if t <= p1:
            f = 0.0 if p1 == p0 else (t - p0) / (p1 - p0)
            return tuple(a + (b - a) * f for a, b in zip(c0, c1))
    return stops[-1][1]


TABLES = {
    # Black through red and yellow to white (red, then red and green, then blue).
    "HotMetal.plist": [(0.0, (0, 0, 0)), (1 / 3, (1, 0, 0)), (2 / 3, (1, 1, 0)), (1.0, (1, 1, 1))],
    # A rainbow from black through violet, blue, green, yellow and red to white.
    "GEcolor.plist": [(0.0, (0, 0, 0)), (0.15, (0.5, 0, 0.5)), (0.3, (0, 0, 1)), (0.45, (0, 1, 1)),
                      (0.6, (0, 1, 0)), (0.75, (1, 1, 0)), (0.9, (1, 0, 0)), (1.0, (1, 1, 1))],
    # Perfusion map: black, blue, cyan, green, yellow, red.
    "Perfusion.plist": [(0.0, (0, 0, 0)), (0.2, (0, 0, 1)), (0.4, (0, 1, 1)), (0.6, (0, 1, 0)),
                        (0.8, (1, 1, 0)), (1.0, (1, 0, 0))],
}


def table(stops):
    rows = [ramp(stops, i / 255.0) for i in range(256)]
    return [[min(255, max(0, int(round(c[k] * 255)))) for c in rows] for k in range(3)]


def plist(channels):
    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           '<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" '
           '"http://www.apple.com/DTDs/PropertyList-1.0.dtd">',
           '<plist version="1.0">', '<dict>']
    for name, values in zip(("Blue", "Green", "Red"), reversed(channels)):
        out.append("\t<key>%s</key>" % name)
        out.append("\t<array>")
        out.extend("\t\t<integer>%d</integer>" % v for v in values)
        out.append("\t</array>")
    out += ["</dict>", "</plist>", ""]
    return "\n".join(out)


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, stops in TABLES.items():
        path = os.path.join(folder, name)
        tmp = path + ".tmp%d" % os.getpid()
        with open(tmp, "w", encoding="utf-8") as f:
            f.write(plist(table(stops)))
        os.replace(tmp, path)  # two build trees may write the same file
    return 0


if __name__ == "__main__":
    sys.exit(main())
