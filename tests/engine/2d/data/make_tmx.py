#!/usr/bin/env python3
"""Writes one 5x4 tile map in the four layer encodings (XML tiles, base64, base64+gzip,
base64+zlib), all using the external tile set tiles.tsx and its 32x16 image of 8x8 tiles.
Run from this folder: python3 make_tmx.py"""
import base64, gzip, struct, zlib

W, H = 5, 4
# GIDs 1..8 (first GID 1), some with flip flags, some empty.
WORDS = [
    1, 2, 3, 4, 0,
    5, 6, 7, 8, 0x80000001,
    0, 0x40000002, 0x20000003, 0xA0000005, 0,
    8, 7, 6, 5, 0xE0000004,
]

def png(width, height, rgba_of):
    rows = b"".join(b"\0" + b"".join(bytes(rgba_of(x, y)) for x in range(width))
                    for y in range(height))
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))

def tile_colour(x, y):
    t = (y // 8) * 4 + x // 8  # tile index 0..7
    return (32 * t, 255 - 32 * t, (x % 8) * 32, 255)

HEAD = ('<?xml version="1.0" encoding="UTF-8"?>\n'
        '<map version="1.0" orientation="orthogonal" width="%d" height="%d" '
        'tilewidth="8" tileheight="8">\n'
        ' <properties><property name="author" value="zx"/></properties>\n'
        ' <tileset firstgid="1" source="tiles.tsx"/>\n'
        ' <layer name="ground" width="%d" height="%d">\n' % (W, H, W, H))
TAIL = ('  </data>\n </layer>\n'
        ' <objectgroup name="marks">\n'
        '  <object name="spot" x="10" y="20" width="4" height="8"/>\n'
        ' </objectgroup>\n</map>\n')

def words_bytes():
    return b"".join(struct.pack("<I", w) for w in WORDS)

def write(name, data_open, body):
    with open("tmx/" + name, "w") as f:
        f.write(HEAD + "  " + data_open + "\n" + body + TAIL)

write("map_xml.tmx", "<data>",
      "".join('   <tile gid="%d"/>\n' % w
              for w in WORDS))
write("map_base64.tmx", '<data encoding="base64">',
      "   " + base64.b64encode(words_bytes()).decode() + "\n")
write("map_gzip.tmx", '<data encoding="base64" compression="gzip">',
      "   " + base64.b64encode(gzip.compress(words_bytes(), mtime=0)).decode() + "\n")
write("map_zlib.tmx", '<data encoding="base64" compression="zlib">',
      "   " + base64.b64encode(zlib.compress(words_bytes())).decode() + "\n")

with open("tmx/tiles.tsx", "w") as f:
    f.write('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<tileset name="tiles" firstgid="99" tilewidth="8" tileheight="8">\n'
            ' <image source="tiles.png" width="32" height="16"/>\n'
            ' <tile id="2"><properties><property name="kind" value="wall"/></properties></tile>\n'
            '</tileset>\n')
with open("tmx/tiles.png", "wb") as f:
    f.write(png(32, 16, tile_colour))
