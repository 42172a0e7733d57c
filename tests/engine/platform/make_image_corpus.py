#!/usr/bin/env python3
"""Writes the image corpus of the image tests into a folder.

For every file F it also writes F.rgba, ImageMagick's RGBA decoding of F, and adds a line
to manifest.txt: name, expected pixel format (or FAIL), width, height, tolerance,
pixels premultiplied (0/1), rows bottom first (0/1), premultiplied flag reported (0/1).
"""
import gzip
import os
import struct
import subprocess
import sys

W, H = 37, 29  # not multiples of 4, so partial blocks are exercised


def run(*argv):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def source_pixels():
    """A deterministic picture: gradients, a few flat patches and some transparency."""
    px = []
    for y in range(H):
        for x in range(W):
            r = (x * 255) // (W - 1)
            g = (y * 255) // (H - 1)
            b = ((x + y) * 37) & 0xFF
            a = 255
            if x < 6 and y < 6:
                a = 0
            elif x > 30:
                a = (y * 255) // (H - 1)
            px.append((r, g, b, a))
    return px


def write_pam(path, px, alpha=True):
    depth = 4 if alpha else 3
    tupltype = "RGB_ALPHA" if alpha else "RGB"
    with open(path, "wb") as f:
        f.write(("P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n"
                 % (W, H, depth, tupltype)).encode())
        for p in px:
            f.write(bytes(p[:depth]))


def tga(path, img_type, depth, px, top_first, rle=False, ident=b""):
    """Writes a TGA of type 1 (8-bit palette), 2, 3 or 10 from RGBA pixels."""
    rows = [px[y * W:(y + 1) * W] for y in range(H)]
    if not top_first:
        rows = rows[::-1]
    palette = []
    if img_type == 1:
        palette = sorted(set(p[:3] for p in px))[:256]
    cmap_type = 1 if img_type == 1 else 0
    header = struct.pack("<BBBHHBHHHHBB", len(ident), cmap_type, img_type, 0, len(palette),
                         24 if palette else 0, 0, 0, W, H, depth, 0x20 if top_first else 0)
    if depth == 32:
        header = header[:17] + bytes([header[17] | 8])

    def encode(p):
        if img_type == 1:
            return bytes([palette.index(p[:3]) if p[:3] in palette else 0])
        if img_type == 3:
            return bytes([p[0]])
        bgr = bytes([p[2], p[1], p[0]])
        return bgr + bytes([p[3]]) if depth == 32 else bgr

    body = b"".join(bytes([c[2], c[1], c[0]]) for c in palette)
    for row in rows:
        if not rle:
            body += b"".join(encode(p) for p in row)
            continue
        # Runs of equal pixels and raw packets, each at most 128 pixels, within a row.
        i = 0
        while i < len(row):
            j = i
            while j + 1 < len(row) and j + 1 - i < 128 and encode(row[j + 1]) == encode(row[i]):
                j += 1
            if j > i:
                body += bytes([0x80 | (j - i)]) + encode(row[i])
                i = j + 1
            else:
                j = i
                while j + 1 < len(row) and j + 1 - i < 128 and encode(row[j + 1]) != encode(row[j]):
                    j += 1
                body += bytes([j - i]) + b"".join(encode(p) for p in row[i:j + 1])
                i = j + 1
    with open(path, "wb") as f:
        f.write(header + ident + body)


def main(out):
    os.makedirs(out, exist_ok=True)
    os.chdir(out)
    px = source_pixels()
    write_pam("src.pam", px)
    write_pam("src_rgb.pam", px, alpha=False)
    # A picture with few colours for the palette file.
    flat = [((p[0] // 64) * 85, (p[1] // 64) * 85, 0, 0 if p[3] < 128 else 255) for p in px]
    write_pam("flat.pam", flat)
    run("convert", "src.pam", "src.png")

    entries = []

    # premul: the pixels come premultiplied; flag: what the image reports (the same
    # unless given).
    def add(name, fmt, tol=0, premul=0, bottom=0, flag=None):
        entries.append((name, fmt, tol, premul, bottom, premul if flag is None else flag))

    run("convert", "flat.pam", "PNG8:png8_trns.png")
    add("png8_trns.png", "RGBA8888", 0, 1)
    run("convert", "src.pam", "PNG32:rgba.png")
    add("rgba.png", "RGBA8888", 0, 1)
    run("convert", "src_rgb.pam", "PNG24:rgb.png")
    add("rgb.png", "RGB888")
    run("convert", "src_rgb.pam", "-colorspace", "Gray", "-depth", "16",
        "-define", "png:color-type=0", "grey16.png")
    add("grey16.png", "I8", 1)
    with open("rgba.png", "rb") as f, gzip.open("rgba.png.gz", "wb") as g:
        g.write(f.read())
    add("rgba.png.gz", "RGBA8888", 0, 1)

    run("convert", "src_rgb.pam", "-quality", "90", "rgb.jpg")
    add("rgb.jpg", "RGB888", 2)
    run("convert", "src_rgb.pam", "-type", "Grayscale", "grey.jpg")
    add("grey.jpg", "I8", 2)
    run("convert", "src_rgb.pam", "-colorspace", "CMYK", "cmyk.jpg")
    add("cmyk.jpg", "RGB888", 3)

    run("convert", "src_rgb.pam", "-compress", "lzw", "rgb.tif")
    add("rgb.tif", "RGBA8888", 0, 1)
    run("convert", "src.pam", "-compress", "none", "rgba.tif")
    add("rgba.tif", "RGBA8888", 1, 1)

    run("cwebp", "-quiet", "-lossless", "src.png", "-o", "lossless.webp")
    add("lossless.webp", "RGBA8888")
    run("cwebp", "-quiet", "-q", "80", "src.png", "-o", "lossy.webp")
    add("lossy.webp", "RGBA8888", 2)

    for top in (False, True):
        side = "top" if top else "bottom"
        tga("t2_24_%s.tga" % side, 2, 24, px, top)
        add("t2_24_%s.tga" % side, "RGB888", 0, 0, 1)
        tga("t2_32_%s.tga" % side, 2, 32, px, top, ident=b"zerbanix")
        add("t2_32_%s.tga" % side, "RGBA8888", 0, 0, 1)
        tga("t3_%s.tga" % side, 3, 8, px, top)
        add("t3_%s.tga" % side, "I8", 0, 0, 1)
        tga("t10_24_%s.tga" % side, 10, 24, flat, top, rle=True)
        add("t10_24_%s.tga" % side, "RGB888", 0, 0, 1)
        tga("t10_32_%s.tga" % side, 10, 32, px, top, rle=True)
        add("t10_32_%s.tga" % side, "RGBA8888", 0, 0, 1)
    tga("t1.tga", 1, 8, flat, False)
    add("t1.tga", "FAIL")
    run("convert", "src.pam", "-compress", "RLE", "magick_rle.tga")
    add("magick_rle.tga", "RGBA8888", 0, 0, 1)

    for code in ("dxt1", "dxt3", "dxt5"):
        run("convert", "src.pam", "-define", "dds:compression=" + code,
            "-define", "dds:mipmaps=0", code + ".dds")
        # Red and blue widen with zero low bits and the middle colours use 21/64 steps:
        # up to 7 + 4 away from ImageMagick's rounding.
        # DDS decoding leaves the image's premultiplied flag at its initial true.
        add(code + ".dds", "RGBA8888", 11, 0, 0, 1)

    with open("manifest.txt", "w") as m:
        for name, fmt, tol, premul, bottom, flag in entries:
            reference = name[:-3] if name.endswith(".gz") else name
            # ImageMagick keeps TGA rows as stored and only tags their orientation.
            orient = ["-auto-orient"] if name.endswith(".tga") else []
            subprocess.run(["convert", reference] + orient + ["-depth", "8", "rgba:" + name + ".rgba"],
                           check=True)
            m.write("%s %s %d %d %d %d %d %d\n" % (name, fmt, W, H, tol, premul, bottom, flag))


if __name__ == "__main__":
    main(sys.argv[1])
