#!/usr/bin/env python3
"""Loopback HTTPS stand-in of the web service's cloud sync.

usage: cloudlink_peer.py PORT CERT KEY DIR

Keeps one account in memory per "userid": flow and space allowances (KB), the sync time,
the series rows reported by devices and the traffic records. Bodies and answers use the
program's text encoding (base64 with its own alphabet and "~" fill).

POST /cloudlink/sync.php: body E("userid,synctime,delta,flows,series,seriesids,flowids").
  Rows whose valid column is "1" are added to the account, others remove the row of the
  same url. Answers {"Status","userid","flow","time","flowinfo","spaceinfo","serieslist",
  "flowlist","space"} with the account's series as one spaceinfo block.
POST /cloudlink/update.php: body E({"userid","space"}); answers E({"Status","space","userid"}).

The file DIR/mode picks the sync answer's form: "encoded" (default), "plain", "status1",
"http201", "stall" (no answer), "foreign" (another account's "userid"), "nostatus" (no
"Status" key). Every request
appends "PATH" to DIR/requests.log.
"""
import base64
import json
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PORT, CERT, KEY, DIR = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
STANDARD = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="
TEXT = b"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_~"
TO_TEXT = bytes.maketrans(STANDARD, TEXT)
FROM_TEXT = bytes.maketrans(TEXT, STANDARD)
FLOW_KB, SPACE_KB = 1048576, 2097152

accounts = {}
lock = threading.Lock()


def encode(data: bytes) -> str:
    return base64.b64encode(data).translate(TO_TEXT).decode() if data else ""


def decode(text: str) -> bytes:
    return base64.b64decode(text.encode().translate(FROM_TEXT)) if text else b""


def mode():
    try:
        with open(DIR + "/mode") as f:
            return f.read().strip() or "encoded"
    except OSError:
        return "encoded"


def account(userid):
    return accounts.setdefault(userid, {"series": {}, "flows": [], "tick": 0})


def apply_sync(fields):
    userid, _synctime, _delta, flows, series, seriesids, flowids = (fields + [""] * 7)[:7]
    with lock:
        a = account(userid)
        for row in decode(series).decode().split(",") if series else []:
            columns = decode(row).decode().split(",")
            if len(columns) != 25:
                continue
            if columns[23] == "1":
                a["series"][columns[21]] = decode(row).decode()
            else:
                a["series"].pop(columns[21], None)
        for row in decode(flows).decode().split(",") if flows else []:
            columns = decode(row).decode().split(",")
            if len(columns) == 5:
                a["flows"].append("|".join(columns[:4]))
        a["tick"] += 1
        block = ",".join(encode(r.encode()) for r in a["series"].values())
        return {
            "Status": "0",
            "userid": userid,
            "flow": str(FLOW_KB),
            "time": "2026-12-16 00:00:%02d" % (a["tick"] % 60),
            "flowinfo": "#".join(a["flows"]),
            "spaceinfo": encode(block.encode()) if block else "",
            "serieslist": seriesids,
            "flowlist": flowids,
            "space": str(SPACE_KB),
        }


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, code, body: bytes):
        self.send_response(code)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0") or 0)
        body = self.rfile.read(length).decode()
        with open(DIR + "/requests.log", "a") as log:
            log.write(self.path + "\n")
        if self.path == "/cloudlink/sync.php":
            answer = apply_sync(decode(body).decode().split(","))
            m = mode()
            if m == "stall":
                time.sleep(30)
                return
            if m == "status1":
                answer["Status"] = "1"
            if m == "foreign":
                answer["userid"] = "999"
            if m == "nostatus":
                del answer["Status"]
            text = json.dumps(answer, separators=(",", ":")).encode()
            self.send(201 if m == "http201" else 200, text if m == "plain" else encode(text).encode())
        elif self.path == "/cloudlink/update.php":
            request = json.loads(decode(body))
            answer = {"Status": "0", "space": str(SPACE_KB), "userid": request.get("userid", "")}
            self.send(200, encode(json.dumps(answer, separators=(",", ":")).encode()).encode())
        else:
            self.send(404, b"{}")


server = ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(CERT, KEY)
server.socket = context.wrap_socket(server.socket, server_side=True)
server.serve_forever()
