#!/usr/bin/env python3
"""Writes a JSON document as a binary studio image (the compact tree the older studio
readers take), stored or zlib-compressed.

    studio_image.py INPUT.json OUTPUT [--compress]

Layout: an 88-byte header (data length at 64, compressed length at 68, 0 when stored;
offsets of the attribute area, node area and string pool at 76, 80, 84), then the data
block: object descriptions (12 bytes: name, attribute array), attribute descriptions
(8 bytes: type letter, name), nodes (16 bytes) and the string pool. Every object gets
its own description; children of a node are consecutive and follow their parent.
Booleans are stored as "1" or "0", numbers as their JSON text, null as "".
"""
import json
import struct
import sys
import zlib

TYPE_LETTER = {type(None): "N", bool: "O", dict: "Q", list: "R", str: "S", int: "T", float: "T"}
RAPID_TYPE = {"N": 0, "O": 1, "Q": 3, "R": 4, "S": 5, "T": 6}


class Image:
    def __init__(self):
        self.pool = bytearray()
        self.strings = {}
        self.objects = []      # (name offset, attribute array offset)
        self.attributes = []   # (letter, name offset)
        self.nodes = []        # [object, attribute, count, value, child]

    def text(self, s):
        if s not in self.strings:
            self.strings[s] = len(self.pool)
            self.pool += s.encode("utf-8") + b"\0"
        return self.strings[s]

    def describe(self, name, obj):
        at = len(self.attributes)
        for key, value in obj.items():
            self.attributes.append((TYPE_LETTER[type(value)], self.text(key)))
        self.objects.append((self.text(name), at * 8))
        return len(self.objects) - 1

    @staticmethod
    def value_text(value):
        if value is None or isinstance(value, (dict, list)):
            return ""
        if isinstance(value, bool):
            return "1" if value else "0"
        if isinstance(value, str):
            return value
        return json.dumps(value)

    def add(self, obj_index, attr_index, value, name):
        """Adds a node and returns its index; its children are placed by place()."""
        node = [obj_index, attr_index, 0, self.text(self.value_text(value)), 0]
        self.nodes.append(node)
        return len(self.nodes) - 1

    def place(self, index, value, name):
        """Places the children of node index (a dict or list value) after all nodes."""
        node = self.nodes[index]
        if isinstance(value, dict):
            described = self.describe(name, value)
            items = list(value.items())
            node[2] = len(items)
            node[4] = len(self.nodes) * 16
            if node[0] < 0 or node[1] < 0:
                node[0] = described  # an object of an array or the root
            children = []
            for i, (key, v) in enumerate(items):
                children.append(self.add(described, i, v, key))
            for (key, v), child in zip(items, children):
                if isinstance(v, (dict, list)):
                    self.place_member(child, v, key)
        elif isinstance(value, list):
            node[2] = len(value)
            node[4] = len(self.nodes) * 16
            children = []
            for v in value:
                letter = TYPE_LETTER[type(v)]
                if isinstance(v, dict):
                    children.append(self.add(-1, -1, v, ""))
                elif isinstance(v, list):
                    children.append(self.add(-1, -1, v, ""))
                else:
                    n = self.add(-1, 0, v, "")
                    self.nodes[n][2] = RAPID_TYPE[letter] + (1 if v is True else 0)
                    self.nodes[n][4] = self.text("")
                    children.append(n)
            for v, child in zip(value, children):
                if isinstance(v, (dict, list)):
                    self.place(child, v, "")
        if len(value) > 255:
            raise SystemExit("more than 255 members or elements")

    def place_member(self, index, value, name):
        """A member object or array keeps its parent's object and attribute index."""
        node = self.nodes[index]
        if isinstance(value, list):
            self.place(index, value, name)
            return
        described = self.describe(name, value)
        items = list(value.items())
        node[2] = len(items)
        node[4] = len(self.nodes) * 16
        children = [self.add(described, i, v, key) for i, (key, v) in enumerate(items)]
        for (key, v), child in zip(items, children):
            if isinstance(v, (dict, list)):
                self.place_member(child, v, key)

    def block(self):
        objects = b"".join(struct.pack("<BxxxII", 0, n, a) for n, a in self.objects)
        attributes = b"".join(struct.pack("<BxxxI", ord(l), n) for l, n in self.attributes)
        nodes = b"".join(struct.pack("<hhBxxxII", o, a, c, v, ch)
                         for o, a, c, v, ch in self.nodes)
        attribute_area = len(objects)
        node_area = attribute_area + len(attributes)
        string_pool = node_area + len(nodes)
        return objects + attributes + nodes + bytes(self.pool), attribute_area, node_area, string_pool


def image_of(document, compress):
    image = Image()
    image.text("")
    root = image.add(-1, -1, document, "")
    if not isinstance(document, dict):
        raise SystemExit("the document must be an object")
    image.place(root, document, "")
    block, attribute_area, node_area, string_pool = image.block()
    data = zlib.compress(block) if compress else block
    header = bytearray(88)
    header[0:32] = b"zerbanix studio image".ljust(32, b"\0")
    header[32:64] = b"1.0".ljust(32, b"\0")
    struct.pack_into("<IIIIII", header, 64, len(block), len(data) if compress else 0, 0,
                     attribute_area, node_area, string_pool)
    return bytes(header) + data


def main(argv):
    if len(argv) not in (3, 4) or (len(argv) == 4 and argv[3] != "--compress"):
        raise SystemExit(__doc__)
    with open(argv[1], encoding="utf-8") as f:
        document = json.load(f)
    with open(argv[2], "wb") as f:
        f.write(image_of(document, len(argv) == 4))


if __name__ == "__main__":
    main(sys.argv)
