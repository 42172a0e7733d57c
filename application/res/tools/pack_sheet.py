#!/usr/bin/env python3
"""Renders the program's icons and packs them into sprite sheets.

  pack_sheet.py LIST OUT.plist      one sheet: OUT.png and its format-2 property list
  pack_sheet.py --loose LIST DIR    every frame as its own PNG under DIR

A list holds one frame a line: NAME SOURCE [COLOUR] [WxH]. SOURCE is a glyph name of the
Material Icons font (its Debian package's style sheet maps names to code points), "fill"
for a plain rectangle, "ring" for a filled circle, "frame" for a nine-patch-ready rounded
box (the colour is its border; the inside is the colour with 0x20 alpha), "box" for the same
box filled with its colour, or "field" for the box filled white (the background of text
typed in the theme's dark grey). Colours are RRGGBB or RRGGBBAA; sizes default to 48x48,
colours to the light grey of the dark theme. '#' starts a comment.
"""
import os
import plistlib
import re
import sys

from PIL import Image, ImageDraw, ImageFont

FONT = "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf"
CSS = "/usr/share/fonts-material-design-icons-iconfont/css/material-design-icons.css"
DEFAULT_COLOUR = "#d5dde6"
PAD = 2  # transparent gap between frames, against bleeding when scaled


def glyph_table():
    text = open(CSS, encoding="utf-8").read()
    return {m.group(1): chr(int(m.group(2), 16))
            for m in re.finditer(r'\.material-icons\.([\w-]+):before\s*\{\s*content:\s*"\\([0-9a-f]+)"', text)}


def parse(path):
    rows = []
    for number, line in enumerate(open(path, encoding="utf-8"), 1):
        line = line.split("#", 1)[0].split()
        if not line:
            continue
        name, source = line[0], line[1]
        colour, size = DEFAULT_COLOUR, (48, 48)
        for extra in line[2:]:
            if extra.startswith("#") or re.fullmatch(r"[0-9a-fA-F]{6}([0-9a-fA-F]{2})?", extra):
                colour = "#" + extra.lstrip("#")
            elif re.fullmatch(r"\d+x\d+", extra):
                size = tuple(int(v) for v in extra.split("x"))
            else:
                sys.exit(f"{path}:{number}: unknown field {extra!r}")
        rows.append((name, source, colour, size))
    names = [r[0] for r in rows]
    if len(set(names)) != len(names):
        sys.exit(f"{path}: a frame name is listed twice")
    return rows


def rgba(colour, alpha=None):
    digits = colour.lstrip("#")
    value = int(digits[:6], 16)
    if alpha is None:
        alpha = int(digits[6:8], 16) if len(digits) == 8 else 255
    return (value >> 16 & 255, value >> 8 & 255, value & 255, alpha)


def render(source, colour, size, glyphs):
    image = Image.new("RGBA", size, (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    w, h = size
    if source == "fill":
        draw.rectangle([0, 0, w - 1, h - 1], fill=rgba(colour))
    elif source == "ring":
        draw.ellipse([0, 0, w - 1, h - 1], fill=rgba(colour))
    elif source in ("frame", "field", "box"):
        radius = max(2, min(w, h) // 6)
        inside = {"frame": rgba(colour, 0x20), "field": (255, 255, 255, 255), "box": rgba(colour)}[source]
        draw.rounded_rectangle([0, 0, w - 1, h - 1], radius=radius, fill=inside,
                               outline=rgba(colour), width=2)
    else:
        if source not in glyphs:
            sys.exit(f"no icon named {source!r} in the icon font")
        font = ImageFont.truetype(FONT, int(min(w, h) * 0.9))
        box = draw.textbbox((0, 0), glyphs[source], font=font)
        x = (w - (box[2] - box[0])) / 2 - box[0]
        y = (h - (box[3] - box[1])) / 2 - box[1]
        draw.text((x, y), glyphs[source], font=font, fill=rgba(colour))
    return image


def pack(images, width=512):
    """Shelf packing, tallest first; returns positions and the sheet size (powers of two)."""
    order = sorted(range(len(images)), key=lambda i: (-images[i].size[1], i))
    width = max(width, max(im.size[0] for im in images) + 2 * PAD)
    x = y = shelf = 0
    places = [None] * len(images)
    for i in order:
        w, h = images[i].size
        if x + w + PAD > width:
            x, y, shelf = 0, y + shelf + PAD, 0
        places[i] = (x + PAD, y + PAD)
        x += w + PAD
        shelf = max(shelf, h)
    height = 1
    while height < y + shelf + 2 * PAD:
        height *= 2
    return places, (width, height)


def main(argv):
    loose = argv[1:2] == ["--loose"]
    args = argv[2:] if loose else argv[1:]
    if len(args) != 2:
        sys.exit(__doc__)
    rows = parse(args[0])
    glyphs = glyph_table()
    images = [render(source, colour, size, glyphs) for _, source, colour, size in rows]
    if loose:
        for (name, *_), image in zip(rows, images):
            path = os.path.join(args[1], name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            image.save(path)
        return
    places, size = pack(images)
    sheet = Image.new("RGBA", size, (0, 0, 0, 0))
    frames = {}
    for (name, *_), image, (x, y) in zip(rows, images, places):
        sheet.paste(image, (x, y))
        w, h = image.size
        frames[name] = {"frame": f"{{{{{x},{y}}},{{{w},{h}}}}}", "offset": "{0,0}",
                        "rotated": False, "sourceColorRect": f"{{{{0,0}},{{{w},{h}}}}}",
                        "sourceSize": f"{{{w},{h}}}"}
    out = args[1]
    png = os.path.splitext(os.path.basename(out))[0] + ".png"
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    sheet.save(os.path.join(os.path.dirname(os.path.abspath(out)), png), optimize=True)
    meta = {"format": 2, "textureFileName": png, "realTextureFileName": png,
            "size": f"{{{size[0]},{size[1]}}}"}
    with open(out, "wb") as f:
        plistlib.dump({"frames": frames, "metadata": meta}, f)


if __name__ == "__main__":
    main(sys.argv)
