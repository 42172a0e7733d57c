#!/usr/bin/env python3
"""Loopback HTTPS stand-in of the maker's web service.

usage: webservice_peer.py PORT CERT KEY LOG

Every request appends one JSON line {"method", "path", "form"} to LOG. Answers:
  POST /lg/lg.php   {"result": 1, "id": "acct-7", "token": "session-abc"} for the
                    account tester@example.org / "correct horse", else {"result": 0}
  POST /lg/rg.php   {"result": 1, "id": "acct-9", "token": "session-new"} with the code
                    "246810" for any address but taken@example.org, else {"result": 0}
  POST /lg/sd.php, /lg/sdvr.php  {"result": 1} for an address with "@"
  POST /lg/cg.php   {"result": 1} with the code "135790", else {"result": 0}
  POST /lg/rlc.php  {"result": 1} for the token "session-abc", else {"result": 0}
  POST /ud/cv2.php  {"version": "9.1.0", "url": "https://127.0.0.1/update"}
  POST /ud/u.php    {"id": "ad-3", "title": "CT workshop", "url": "https://127.0.0.1/ad/3"}
                    (an http page for an identifier starting "plain-")
  POST /st/gi.php   {"result": 1}
  anything else     404
"""
import json
import ssl
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs

PORT, CERT, KEY, LOG = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, code, value):
        body = json.dumps(value).encode()
        self.send_response(code)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.do_POST()

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0") or 0)
        form = {k: v[0] for k, v in parse_qs(self.rfile.read(length).decode()).items()}
        with open(LOG, "a") as log:
            log.write(json.dumps({"method": self.command, "path": self.path, "form": form}) + "\n")
        if self.command != "POST":
            self.answer(405, {})
        elif self.path == "/lg/lg.php":
            ok = form.get("email") == "tester@example.org" and form.get("password") == "correct horse"
            self.answer(200, {"result": 1, "id": "acct-7", "token": "session-abc"} if ok else {"result": 0})
        elif self.path == "/lg/rg.php":
            ok = form.get("code") == "246810" and form.get("email") != "taken@example.org"
            self.answer(200, {"result": 1, "id": "acct-9", "token": "session-new"} if ok else {"result": 0})
        elif self.path in ("/lg/sd.php", "/lg/sdvr.php"):
            self.answer(200, {"result": 1 if "@" in form.get("email", "") else 0})
        elif self.path == "/lg/cg.php":
            self.answer(200, {"result": 1 if form.get("code") == "135790" else 0})
        elif self.path == "/lg/rlc.php":
            self.answer(200, {"result": 1 if form.get("token") == "session-abc" else 0})
        elif self.path == "/ud/u.php":
            scheme = "http" if form.get("identifier", "").startswith("plain-") else "https"
            self.answer(200, {"id": "ad-3", "title": "CT workshop", "url": scheme + "://127.0.0.1/ad/3"})
        elif self.path == "/ud/cv2.php":
            self.answer(200, {"version": "9.1.0", "url": "https://127.0.0.1/update"})
        elif self.path == "/st/gi.php":
            self.answer(200, {"result": 1})
        else:
            self.answer(404, {})


server = ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(CERT, KEY)
server.socket = context.wrap_socket(server.socket, server_side=True)
server.serve_forever()
