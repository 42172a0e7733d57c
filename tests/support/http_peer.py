"""Loopback HTTP server for the downloader tests.

Usage: http_peer.py ROOT PORT LOG. Serves the files under ROOT on 127.0.0.1:PORT in the
modes named by the first path segment (see HttpPeers.h) and appends one line per request,
"METHOD PATH RANGE", to LOG.
"""
import http.server
import os
import sys
import time

ROOT, PORT, LOG = sys.argv[1], int(sys.argv[2]), sys.argv[3]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_HEAD(self):
        self.serve(False)

    def do_GET(self):
        self.serve(True)

    def serve(self, with_body):
        with open(LOG, "a") as log:
            log.write("%s %s %s\n" % (self.command, self.path, self.headers.get("Range", "-")))
        parts = self.path.lstrip("/").split("/")
        mode = parts[0]
        if mode == "redirect" and len(parts) >= 3 and parts[1].isdigit():
            left = int(parts[1])
            rest = "/".join(parts[2:])
            target = "/redirect/%d/%s" % (left - 1, rest) if left > 1 else "/plain/" + rest
            self.send_response(302)
            self.send_header("Location", target)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        path = os.path.join(ROOT, *parts[1:])
        if mode not in ("plain", "nolength", "stall", "slow") or ".." in parts or \
                not os.path.isfile(path):
            self.send_error(404)
            return
        with open(path, "rb") as f:
            data = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if mode != "nolength":
            self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if not with_body:
            return
        if mode == "stall":
            self.wfile.write(data[:10])
            self.wfile.flush()
            time.sleep(3600)
        elif mode == "slow":
            for i in range(0, len(data), 4):
                self.wfile.write(data[i:i + 4])
                self.wfile.flush()
                time.sleep(1)
        else:
            self.wfile.write(data)


server = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
server.daemon_threads = True
server.serve_forever()
