#!/usr/bin/python3
"""An HTTP server for the proxy tests: http_upstream.py ADDRESS PORT NAME [ARRIVALS]

Answers with its name, the request line and the request's header lines; a few paths
answer otherwise (slow, a malformed status line, its own 502, a header cut off or late, a
whole answer and a late close, a megabyte with and without a length; reset-NAME reads a
few bytes of the body and resets the connection). With ARRIVALS, the path of each request
is added to that file as the request arrives, and the slow answer (slow) and the late
close (linger) wait until the file ARRIVALS.go exists.
"""
import os
import socket
import struct
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def hold():
    """Until the test lets go: ARRIVALS.go exists (at most a minute)."""
    if not ARRIVALS:
        return
    for _ in range(12000):
        if os.path.exists(ARRIVALS + ".go"):
            return
        time.sleep(0.005)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def answer(self):
        if ARRIVALS:
            with open(ARRIVALS, "a") as arrivals:
                arrivals.write(self.path + "\n")
        if self.path.endswith("/bad"):
            self.wfile.write(b"HTTP/1.0 OK\r\nContent-Type: text/plain\r\n\r\nbad")
            return
        if self.path.endswith("/own502"):
            self.wfile.write(b"HTTP/1.0 502 Bad Gateway\r\nContent-Length: 14\r\n\r\nupstream's 502")
            return
        if self.path.endswith("/header40k"):
            self.wfile.write(b"HTTP/1.0 200 OK\r\nX-Long: " + b"a" * 40000 + b"\r\n\r\nbody")
            return
        if self.path.endswith("/partial"):
            self.wfile.write(b"HTTP/1.0 200 OK\r\nX-Cut: here")
            return
        if self.path.endswith("/huge"):
            # 40,000 bytes of header without its end, which comes only later
            self.wfile.write(b"HTTP/1.0 200 OK\r\nX-Long: " + b"a" * 40000)
            time.sleep(0.3)
            self.wfile.write(b"\r\n\r\nbody")
            return
        if self.path.endswith("/reset-" + NAME):
            # a few bytes of the body, then the connection is reset
            self.rfile.read(10)
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.connection.close()
            return
        if self.path.endswith("/blanklen"):
            self.wfile.write(b"HTTP/1.0 200 OK\r\nContent-Length: 4 \r\n\r\nbody")
            return
        if self.path.endswith("/biglen"):
            self.wfile.write(b"HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\nbody")
            return
        if self.path.endswith("/linger") or self.path.endswith("/big"):
            # a whole answer by its length; the close comes late (linger) or not before
            # the megabyte of body has gone (big), without a length (bigclose)
            data = bytes((i * 31 + 7) & 0xFF for i in range(1 << 20)) if "big" in self.path else b"lingered"
            self.wfile.write(b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % len(data) + data)
            self.wfile.flush()
            if self.path.endswith("/linger"):
                hold()
            return
        if self.path.endswith("/bigclose"):
            data = bytes((i * 31 + 7) & 0xFF for i in range(1 << 20))
            self.wfile.write(b"HTTP/1.0 200 OK\r\n\r\n" + data)
            return
        if self.path.endswith("/slow"):
            hold()
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length else b""
        text = "name=%s\nline=%s\n" % (NAME, self.requestline)
        text += "".join("header=%s: %s\n" % (k, v) for k, v in self.headers.items())
        text += "body=%s\n" % body.decode()
        data = text.encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "upstream-token")
        self.send_header("X-Upstream", NAME)
        self.end_headers()
        self.wfile.write(data)

    do_GET = answer
    do_POST = answer


class Server(ThreadingHTTPServer):
    daemon_threads = True
    address_family = socket.AF_INET6 if ":" in sys.argv[1] else socket.AF_INET


NAME = sys.argv[3]
ARRIVALS = sys.argv[4] if len(sys.argv) > 4 else None
Server((sys.argv[1], int(sys.argv[2])), Handler).serve_forever()
