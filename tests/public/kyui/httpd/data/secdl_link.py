#!/usr/bin/env python3
"""Prints the protected part of a secure-download URL: MAC "/" time stamp path.

usage: secdl_link.py md5|hmac-sha1|hmac-sha256 SECRET PATH SECONDS
"""
import base64
import hashlib
import hmac
import sys

algo, secret, path, seconds = sys.argv[1], sys.argv[2].encode(), sys.argv[3], int(sys.argv[4])
stamp = "%08x" % seconds
if algo == "md5":
    mac = hashlib.md5(secret + path.encode() + stamp.encode()).hexdigest()
else:
    digest = hashlib.sha1 if algo == "hmac-sha1" else hashlib.sha256
    signed = ("/" + stamp + path).encode()
    mac = base64.urlsafe_b64encode(hmac.new(secret, signed, digest).digest()).decode().rstrip("=")
sys.stdout.write(mac + "/" + stamp + path)
