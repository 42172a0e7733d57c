#!/usr/bin/env python3
"""Loopback HTTPS stand-in of the maker's web service.

usage: webservice_peer.py PORT CERT KEY LOG

Every request appends one JSON line {"method", "path", "form"} to LOG. Answers:
  POST /lg/lg.php   {"result": 1, "id": "acct-7", "token": "session-abc"} for the
                    account tester@example.org / "correct horse", else {"result": 0}
  POST /ud/cv2.php  {"version": "9.1.0", "url": "https://127.0.0.1/update"}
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
