#!/usr/bin/env python3
"""Writes the single-colour 22 x 22 planes of the render windows and the 64 x 4 white line
sprite into a folder."""
import struct
import sys
import zlib
from pathlib import Path


def png(width, height, rgb):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    row = b"\0" + bytes(rgb) * width
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(row * height)) + chunk(b"IEND", b""))


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    (out / "black22.png").write_bytes(png(22, 22, (0, 0, 0)))
    (out / "white22.png").write_bytes(png(22, 22, (255, 255, 255)))
    (out / "whiteLine.png").write_bytes(png(64, 4, (255, 255, 255)))


if __name__ == "__main__":
    main()
