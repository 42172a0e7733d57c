#!/usr/bin/env python3
"""Writes the single-colour 22 x 22 planes of the render windows, the 64 x 4 white line
sprite and the cine button images into a folder."""
import struct
import sys
import zlib
from pathlib import Path


def chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data +
            struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def encode(width, height, colour_type, rows):
    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def png(width, height, rgb):
    return encode(width, height, 2, (b"\0" + bytes(rgb) * width) * height)


def icon(size, inside):
    """A white-on-transparent RGBA image; inside(x, y) tells the white pixels."""
    rows = b"".join(
        b"\0" + b"".join(b"\xff\xff\xff\xff" if inside(x, y) else b"\0\0\0\0"
                         for x in range(size))
        for y in range(size))
    return encode(size, size, 6, rows)


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    (out / "black22.png").write_bytes(png(22, 22, (0, 0, 0)))
    (out / "white22.png").write_bytes(png(22, 22, (255, 255, 255)))
    (out / "whiteLine.png").write_bytes(png(64, 4, (255, 255, 255)))
    # 32 x 32: a triangle pointing right, and two bars.
    (out / "play.png").write_bytes(
        icon(32, lambda x, y: 8 <= x < 26 and abs(y - 15.5) <= (26 - x) * 0.6))
    (out / "pause.png").write_bytes(
        icon(32, lambda x, y: 6 <= y < 26 and (8 <= x < 14 or 18 <= x < 24)))


if __name__ == "__main__":
    main()
