#!/usr/bin/python3
"""A small SCGI application for the gateway tests.

scgi_backend.py unix PATH NAME [RECORD [reset=N]] | tcp PORT NAME [RECORD [reset=N]]
Answers by the query string (hold=PATH: PATH.arrived is made when the request has come,
and the answer waits until PATH exists); RECORD receives the raw bytes of the last request, and
RECORD.vars the variables as soon as they have come (before the body is read). With
reset=N the N-th connection is reset before anything of it is read, once RECORD.go exists.
"""
import os
import struct
import socket
import sys
import threading
import time


def read_request(conn, record):
    data = b""
    while b":" not in data:
        piece = conn.recv(4096)
        if not piece:
            return None, None, data
        data += piece
    length, rest = data.split(b":", 1)
    n = int(length)
    while len(rest) < n + 1:
        piece = conn.recv(65536)
        if not piece:
            break
        rest += piece
    block, body = rest[:n], rest[n + 1:]
    items = block.split(b"\0")
    env = dict(zip(items[0::2], items[1::2]))
    if record:
        with open(record + ".vars.tmp", "wb") as f:
            f.write(block)
        os.replace(record + ".vars.tmp", record + ".vars")
    want = int(env.get(b"CONTENT_LENGTH", b"0"))
    while len(body) < want:
        piece = conn.recv(65536)
        if not piece:
            break
        body += piece
    # the gateway half-closes after the body
    tail = conn.recv(1)
    raw = data[: len(length) + 1] + rest[: n + 1] + body
    env[b"_HALF_CLOSED"] = b"1" if tail == b"" else b"0"
    return env, body, raw


def answer(env, body, name):
    q = env.get(b"QUERY_STRING", b"").decode()
    if q == "nohead":
        return b"plain words without a header\nsecond line\n"
    if q == "http404":
        return b"HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n\r\nmissing"
    if q == "location":
        return b"Location: /elsewhere\r\n\r\n"
    if q == "biglen":
        return b"Content-Length: 99999999999999999999\r\n\r\nx"
    if q == "header40k":
        return b"X-Long: " + b"a" * 40000 + b"\r\n\r\nbody"
    if q == "partialhead":
        return b"Content-Type: text/plain\r\nX-Cut: here"
    if q == "hugeheader":
        return b"X-Long: " + b"a" * 70000 + b"\r\n\r\n"
    if q == "sendfile":
        return b"X-Sendfile: " + env.get(b"DOCUMENT_ROOT", b"") + b"/index.html\r\n\r\nignored"
    if q == "close":
        return b""
    if q == "lf":
        return b"Status: 201 Made\nX-Kind: lf\n\nbody-lf"
    if q.startswith("hold="):
        gate = q[5:]
        open(gate + ".arrived", "w").close()
        for _ in range(12000):
            if os.path.exists(gate):
                break
            time.sleep(0.005)
    lines = [b"backend=" + name.encode()]
    for k in sorted(env):
        lines.append(k + b"=" + env[k])
    lines.append(b"body-bytes=" + str(len(body)).encode())
    return b"Status: 200 OK\r\nContent-Type: text/plain\r\n\r\n" + b"\n".join(lines) + b"\n"


def serve(conn, name, record):
    try:
        env, body, raw = read_request(conn, record)
        if env is None:
            return
        if record:
            with open(record + ".tmp", "wb") as f:
                f.write(raw)
            os.replace(record + ".tmp", record)
        conn.sendall(answer(env, body, name))
    finally:
        conn.close()


def main():
    kind, where, name = sys.argv[1:4]
    record = sys.argv[4] if len(sys.argv) > 4 else ""
    reset_at = int(sys.argv[5][6:]) if len(sys.argv) > 5 and sys.argv[5].startswith("reset=") else 0
    accepted = 0
    if kind == "unix":
        if os.path.exists(where):
            os.unlink(where)
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.bind(where)
    else:
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", int(where)))
    s.listen(64)
    while True:
        conn, _ = s.accept()
        accepted += 1
        if accepted == reset_at:
            while not os.path.exists(record + ".go"):
                time.sleep(0.005)
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            conn.close()
            continue
        threading.Thread(target=serve, args=(conn, name, record), daemon=True).start()


main()
