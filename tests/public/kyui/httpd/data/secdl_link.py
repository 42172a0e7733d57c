#!/usr/bin/env python3
"""Prints the protected part of secure-download URLs, one a line: MAC "/" time stamp path.

usage: secdl_link.py md5 SECRET PATH SECONDS [SECRET PATH SECONDS ...]
"""
import hashlib
import sys

algo, rest = sys.argv[1], sys.argv[2:]
for i in range(0, len(rest) - 2, 3):
    secret, path, seconds = rest[i].encode(), rest[i + 1], int(rest[i + 2])
    stamp = "%08x" % seconds
    mac = hashlib.md5(secret + path.encode() + stamp.encode()).hexdigest()
    sys.stdout.write(mac + "/" + stamp + path + "\n")
