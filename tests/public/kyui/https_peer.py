#!/usr/bin/env python3
"""Loopback HTTPS peer of the KyUI HTTP tests.

usage: https_peer.py PORT CERT KEY LOG

Every method on every path; each request appends "METHOD PATH" to LOG first.
  /echo              200, JSON {"method", "path", "headers": [[name, value]...], "body": base64}
  /redirect?to=URL   302 to URL
  /missing           404 with the body "no such record"
  /cookie            200, sets the cookie "session=abc"
  /upload            multipart form in, JSON {name: {"filename", "type", "data": base64}} out
  /bytes?n=N         200 with N bytes, byte i = (i * 7 + 3) % 251
  /slow              1000 bytes, 50 every 50 ms
  /stall             headers for 1000 bytes, 10 of them, then nothing
"""
import base64
import json
import ssl
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse

PORT, CERT, KEY, LOG = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]


def pattern(n):
    return bytes((i * 7 + 3) % 251 for i in range(n))


def parse_multipart(content_type, data):
    boundary = None
    for param in content_type.split(";")[1:]:
        name, _, value = param.strip().partition("=")
        if name == "boundary":
            boundary = value.strip('"').encode()
    parts = {}
    if boundary is None:
        return parts
    for chunk in data.split(b"--" + boundary)[1:]:
        if chunk.startswith(b"--"):
            break
        head, _, body = chunk[2:].partition(b"\r\n\r\n")
        body = body[:-2] if body.endswith(b"\r\n") else body
        info = {"filename": None, "type": None}
        name = ""
        for line in head.decode("utf-8", "replace").split("\r\n"):
            key, _, value = line.partition(":")
            if key.lower() == "content-disposition":
                for item in value.split(";")[1:]:
                    k, _, v = item.strip().partition("=")
                    if k == "name":
                        name = v.strip('"')
                    elif k == "filename":
                        info["filename"] = v.strip('"')
            elif key.lower() == "content-type":
                info["type"] = value.strip()
        info["data"] = base64.b64encode(body).decode()
        parts[name] = info
    return parts


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, code, data=b"", content_type="application/octet-stream", extra=()):
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def handle_any(self):
        url = urlparse(self.path)
        query = parse_qs(url.query)
        length = int(self.headers.get("Content-Length") or 0)
        data = self.rfile.read(length) if length else b""
        with open(LOG, "a") as log:
            log.write("%s %s\n" % (self.command, url.path))
        path = url.path
        if path == "/echo":
            answer = {"method": self.command, "path": self.path,
                      "headers": [[k, v] for k, v in self.headers.items()],
                      "body": base64.b64encode(data).decode()}
            self.reply(200, json.dumps(answer).encode(), "application/json")
        elif path == "/redirect":
            self.reply(302, b"", extra=[("Location", query["to"][0])])
        elif path == "/cookie":
            self.reply(200, b"", extra=[("Set-Cookie", "session=abc; Path=/; Secure")])
        elif path == "/missing":
            self.reply(404, b"no such record", "text/plain")
        elif path == "/upload":
            parts = parse_multipart(self.headers.get("Content-Type", ""), data)
            self.reply(200, json.dumps(parts).encode(), "application/json")
        elif path == "/bytes":
            self.reply(200, pattern(int(query["n"][0])))
        elif path in ("/slow", "/stall"):
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            if path == "/stall":
                self.wfile.write(pattern(10))
                self.wfile.flush()
                time.sleep(600)
            for i in range(20):
                self.wfile.write(pattern(50))
                self.wfile.flush()
                time.sleep(0.05)
        else:
            self.reply(404, b"not found", "text/plain")

    do_GET = do_POST = do_PUT = do_DELETE = handle_any


server = ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(CERT, KEY)
# The handshake runs in the request's thread, so a stalled client holds up no other.
server.socket = context.wrap_socket(server.socket, server_side=True,
                                    do_handshake_on_connect=False)
server.serve_forever()
