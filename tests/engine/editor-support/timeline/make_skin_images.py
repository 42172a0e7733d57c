#!/usr/bin/env python3
"""Writes solid 20 x 20 skin images red.png, green.png and blue.png into a folder.

Usage: make_skin_images.py OUTDIR
"""
import os
import struct
import sys
import zlib


def write_png(path, size, colour):
    row = b"\x00" + bytes(colour) * size
    raw = row * size

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def main():
    out = sys.argv[1]
    for name, colour in (("red", (255, 0, 0, 255)), ("green", (0, 255, 0, 255)),
                         ("blue", (0, 0, 255, 255))):
        write_png(os.path.join(out, name + ".png"), 20, colour)


if __name__ == "__main__":
    main()
