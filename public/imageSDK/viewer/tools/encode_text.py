#!/usr/bin/env python3
"""Writes files in the engine's text encoding (base64 with the alphabet 0-9, A-Z, a-z, '-',
'_' and '~' as fill), as the program reads its encoded resources:
encode_text.py OUT_DIR FILE..."""
import base64
import sys
from pathlib import Path

STANDARD = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="
TEXT = b"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_~"


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    table = bytes.maketrans(STANDARD, TEXT)
    for name in sys.argv[2:]:
        source = Path(name)
        encoded = base64.b64encode(source.read_bytes()).translate(table)
        (out / source.name).write_bytes(encoded)


if __name__ == "__main__":
    main()
