#!/usr/bin/env python3
"""Prints the protected part of secure-download URLs, one a line: MAC "/" time stamp path.

usage: secdl_link.py md5|hmac-sha1|hmac-sha256 SECRET PATH SECONDS [SECRET PATH SECONDS ...]
"""
import base64
import hashlib
import hmac
import sys

algo, rest = sys.argv[1], sys.argv[2:]
for i in range(0, len(rest) - 2, 3):
    secret, path, seconds = rest[i].encode(), rest[i + 1], int(rest[i + 2])
    stamp = "%08x" % seconds
    if algo == "md5":
        mac = hashlib.md5(secret + path.encode() + stamp.encode()).hexdigest()
    else:
        digest = hashlib.sha1 if algo == "hmac-sha1" else hashlib.sha256
        signed = ("/" + stamp + path).encode()
        mac = base64.urlsafe_b64encode(hmac.new(secret, signed, digest).digest()).decode().rstrip("=")
    sys.stdout.write(mac + "/" + stamp + path + "\n")
