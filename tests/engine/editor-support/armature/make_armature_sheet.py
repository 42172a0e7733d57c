#!/usr/bin/env python3
"""Writes the sprite sheet of the armature drawing tests into a folder.

sheet.png holds solid 16 x 8 cells: red, green, white ("box") upright and blue stored
turned (8 x 16, marked rotated); sheet.plist (format 2) names them. spark.png is a solid
white 4 x 4 particle image. Usage: make_armature_sheet.py OUTDIR
"""
import os
import plistlib
import struct
import sys
import zlib


def write_png(path, width, height, pixels):
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


# name: (colour, x, y, stored width, stored height, rotated)
CELLS = {
    "red.png": ((255, 0, 0, 255), 0, 0, 16, 8, False),
    "green.png": ((0, 255, 0, 255), 16, 0, 16, 8, False),
    "box.png": ((255, 255, 255, 255), 0, 8, 16, 8, False),
    "blue.png": ((0, 0, 255, 255), 32, 0, 8, 16, False),
}


def main():
    out = sys.argv[1]
    width, height = 64, 16
    pixels = [[(0, 0, 0, 0)] * width for _ in range(height)]
    frames = {}
    for name, (colour, x, y, w, h, _) in CELLS.items():
        for row in range(y, y + h):
            for col in range(x, x + w):
                pixels[row][col] = colour
        rotated = name == "blue.png"
        fw, fh = (h, w) if rotated else (w, h)
        frames[name] = {"frame": "{{%d,%d},{%d,%d}}" % (x, y, fw, fh), "offset": "{0,0}",
                        "sourceSize": "{%d,%d}" % (fw, fh), "rotated": rotated}
    write_png(os.path.join(out, "sheet.png"), width, height, pixels)
    write_png(os.path.join(out, "spark.png"), 4, 4, [[(255, 255, 255, 255)] * 4] * 4)
    with open(os.path.join(out, "sheet.plist"), "wb") as f:
        plistlib.dump({"frames": frames, "metadata": {"format": 2, "textureFileName": "sheet.png"}}, f)


if __name__ == "__main__":
    main()
