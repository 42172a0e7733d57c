#!/usr/bin/env python3
"""Writes the sprite-sheet fixtures of the 2D tests into a folder.

Every cell is a small picture whose pixel colours depend on the cell and on the position
inside it, so a frame drawn turned, mirrored or shifted shows as wrong pixels. The cells
are written one by one (cells/NAME.png, untrimmed, the truth the tests compare with) and
packed into four sheets, one per property-list format:

  sheet0  format 0 (numbers), nothing rotated; one untrimmed width stored negative
  sheet1  format 1 (braced texts); one frame says "rotated" but is stored upright
  sheet2  format 2, rotated and trimmed frames, two nine-patch frames (one rotated)
  sheet3  format 3, rotated and trimmed frames, aliases, texture rectangles with junk sizes

two animation lists (formats 1 and 2) and two outline pictures. Usage: make_sprite_sheets.py OUTDIR
"""
import os
import plistlib
import struct
import sys
import zlib


def write_png(path, width, height, pixels):
    """pixels: list of rows, each a list of (r, g, b, a)."""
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


CLEAR = (0, 0, 0, 0)


def cell_pixels(index, w, h, trim=None):
    """trim: (x, y, tw, th) of the opaque part inside the w x h cell, or None."""
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            inside = trim is None or (trim[0] <= x < trim[0] + trim[2] and trim[1] <= y < trim[1] + trim[3])
            row.append((30 + 20 * x, 30 + 20 * y, 20 + 40 * index, 255) if inside else CLEAR)
        rows.append(row)
    return rows


def nine_patch_pixels(index):
    """10 x 10: markers in the top row (x 3-5) and left column (y 2-6), body opaque."""
    rows = cell_pixels(index, 10, 10)
    for x in range(10):
        rows[0][x] = (0, 0, 0, 255) if 3 <= x <= 5 else CLEAR
    for y in range(10):
        rows[y][0] = (0, 0, 0, 255) if 2 <= y <= 6 else CLEAR
    return rows


# name, untrimmed width, height, trim rectangle or None, rotated in sheets 2 and 3
CELLS = [
    ("a.png", 6, 4, None, False),
    ("b.png", 5, 7, None, True),
    ("c.png", 8, 8, (1, 2, 4, 5), False),
    ("d.png", 9, 6, (2, 1, 6, 3), True),
]
NINE = [("panel.9.png", False), ("knob.9.png", True)]


def crop(rows, x, y, w, h):
    return [r[x:x + w] for r in rows[y:y + h]]


def rotate_clockwise(rows):
    """The cell's pixel (x, y) goes to (h - 1 - y, x): a sheet's 90-degree storage."""
    h, w = len(rows), len(rows[0])
    return [[rows[h - 1 - sx][sy] for sx in range(h)] for sy in range(w)]


def pack(items, allow_rotation):
    """items: (name, stored pixels, rotated). Shelf packing with 1-pixel gaps."""
    placed, x, sheet_w, sheet_h = [], 1, 64, 32
    for name, rows, rotated in items:
        if rotated and allow_rotation:
            rows = rotate_clockwise(rows)
        else:
            rotated = False
        placed.append((name, x, 1, rows, rotated))
        x += len(rows[0]) + 1
    sheet = [[CLEAR] * sheet_w for _ in range(sheet_h)]
    for _, px, py, rows, _ in placed:
        for y, row in enumerate(rows):
            sheet[py + y][px:px + len(row)] = row
    return sheet_w, sheet_h, sheet, placed


def main(out):
    os.makedirs(os.path.join(out, "cells"), exist_ok=True)
    full = {}
    info = {}
    for i, (name, w, h, trim, rot) in enumerate(CELLS):
        full[name] = cell_pixels(i, w, h, trim)
        tx, ty, tw, th = trim if trim else (0, 0, w, h)
        info[name] = (w, h, tx, ty, tw, th, rot)
    for j, (name, rot) in enumerate(NINE):
        full[name] = nine_patch_pixels(len(CELLS) + j)
        info[name] = (10, 10, 0, 0, 10, 10, rot)
    for name, rows in full.items():
        write_png(os.path.join(out, "cells", name), len(rows[0]), len(rows), rows)

    for fmt in range(4):
        names = [c[0] for c in CELLS] + ([n for n, _ in NINE] if fmt == 2 else [])
        items = []
        for name in names:
            w, h, tx, ty, tw, th, rot = info[name]
            items.append((name, crop(full[name], tx, ty, tw, th), rot))
        sw, sh, sheet, placed = pack(items, allow_rotation=fmt >= 2)
        png = "sheet%d.png" % fmt
        write_png(os.path.join(out, png), sw, sh, sheet)
        frames = {}
        for name, px, py, rows, rotated in placed:
            w, h, tx, ty, tw, th, _ = info[name]
            ox = tx + tw / 2 - w / 2
            oy = h / 2 - (ty + th / 2)
            if fmt == 0:
                frames[name] = {"x": px, "y": py, "width": tw, "height": th,
                                "offsetX": ox, "offsetY": oy,
                                "originalWidth": -w if name == "b.png" else w,
                                "originalHeight": h}
            elif fmt in (1, 2):
                frames[name] = {"frame": "{{%d,%d},{%d,%d}}" % (px, py, tw, th),
                                "offset": "{%g,%g}" % (ox, oy),
                                "sourceSize": "{%d,%d}" % (w, h)}
                if fmt == 2:
                    frames[name]["rotated"] = rotated
                elif name == "a.png":
                    frames[name]["rotated"] = True  # format 1 ignores it
            else:
                frames[name] = {"spriteSize": "{%d,%d}" % (tw, th),
                                "spriteOffset": "{%g,%g}" % (ox, oy),
                                "spriteSourceSize": "{%d,%d}" % (w, h),
                                "textureRect": "{{%d,%d},{99,99}}" % (px, py),
                                "textureRotated": rotated,
                                "aliases": ["alpha.png", "first.png"] if name == "a.png" else []}
        meta = {"format": fmt}
        if fmt != 1:  # sheet1 finds its texture by its own name
            meta["textureFileName"] = png
        doc = {"frames": frames, "metadata": meta}
        if fmt == 0:
            doc = {"frames": frames}  # no metadata at all: format 0, texture by name
        with open(os.path.join(out, "sheet%d.plist" % fmt), "wb") as f:
            plistlib.dump(doc, f)

    anim1 = {"animations": {
        "walk": {"frames": ["a.png", "b.png", "c.png"], "delay": 0.1},
        "ghost": {"frames": ["missing.png"], "delay": 0.1},
    }}
    with open(os.path.join(out, "anim1.plist"), "wb") as f:
        plistlib.dump(anim1, f)
    anim2 = {
        "properties": {"format": 2, "spritesheets": ["sheet3.plist", "sheet2.plist"]},
        "animations": {
            "run": {"delayPerUnit": 0.1, "restoreOriginalFrame": True, "frames": [
                {"spriteframe": "a.png", "delayUnits": 1},
                {"spriteframe": "d.png", "delayUnits": 2, "notification": {"step": "left"}},
                {"spriteframe": "missing.png", "delayUnits": 5},
                {"spriteframe": "first.png", "delayUnits": 1},
            ]},
            "none": {"delayPerUnit": 0.2, "frames": [{"spriteframe": "missing.png"}]},
            "still": {"loops": 0, "frames": [{"spriteframe": "b.png", "delayUnits": 1}]},
        },
    }
    with open(os.path.join(out, "anim2.plist"), "wb") as f:
        plistlib.dump(anim2, f)

    # Outline fixtures: an opaque 10 x 10 square at (5, 5) in 32 x 32, and nothing opaque.
    square = [[(255, 0, 0, 255) if 5 <= x < 15 and 5 <= y < 15 else CLEAR for x in range(32)]
              for y in range(32)]
    write_png(os.path.join(out, "square.png"), 32, 32, square)
    write_png(os.path.join(out, "empty.png"), 8, 8, [[CLEAR] * 8 for _ in range(8)])


if __name__ == "__main__":
    main(sys.argv[1])
