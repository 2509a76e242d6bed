#!/usr/bin/env python3
"""Evaluates a script in a page of a running web engine through its remote-debugging port.

    devtools_eval.py PORT URL_PART EXPRESSION [--timeout S]

Waits until a page whose address contains URL_PART is listed, evaluates EXPRESSION there (a
promise is awaited) and prints the result's value as JSON. Exit 1 when no such page turns up in
time or the script throws. Loopback only; Python's standard library only (a minimal WebSocket
client for the one exchange).
"""
import argparse
import base64
import json
import os
import socket
import struct
import sys
import time
import urllib.request


def pages(port):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list", timeout=5) as r:
        return json.load(r)


def ws_connect(url):
    assert url.startswith("ws://")
    hostport, _, path = url[5:].partition("/")
    host, _, port = hostport.partition(":")
    if host not in ("127.0.0.1", "localhost"):
        raise SystemExit(f"refusing a non-loopback debugger address: {url}")
    s = socket.create_connection(("127.0.0.1", int(port or 80)), timeout=30)
    key = base64.b64encode(os.urandom(16)).decode()
    s.sendall((f"GET /{path} HTTP/1.1\r\nHost: {hostport}\r\nUpgrade: websocket\r\n"
               f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = s.recv(1)
        if not chunk:
            raise OSError("debugger closed the connection during the handshake")
        head += chunk
    if b" 101 " not in head.split(b"\r\n", 1)[0]:
        raise OSError(f"handshake refused: {head!r}")
    return s


def ws_send(s, text):
    data = text.encode()
    mask = os.urandom(4)
    n = len(data)
    header = bytes([0x81])
    if n < 126:
        header += bytes([0x80 | n])
    elif n < 65536:
        header += bytes([0x80 | 126]) + struct.pack(">H", n)
    else:
        header += bytes([0x80 | 127]) + struct.pack(">Q", n)
    s.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))


def recv_exact(s, n):
    out = b""
    while len(out) < n:
        chunk = s.recv(n - len(out))
        if not chunk:
            raise OSError("debugger closed the connection")
        out += chunk
    return out


def ws_recv(s):
    message = b""
    while True:
        b0, b1 = recv_exact(s, 2)
        n = b1 & 0x7F
        if n == 126:
            n = struct.unpack(">H", recv_exact(s, 2))[0]
        elif n == 127:
            n = struct.unpack(">Q", recv_exact(s, 8))[0]
        payload = recv_exact(s, n)
        message += payload
        if b0 & 0x80:
            return message.decode()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("port", type=int)
    p.add_argument("url_part")
    p.add_argument("expression")
    p.add_argument("--timeout", type=float, default=90)
    a = p.parse_args()
    deadline = time.monotonic() + a.timeout
    last = "no answer from the debugger"
    while time.monotonic() < deadline:
        try:
            for page in pages(a.port):
                if page.get("type") == "page" and a.url_part in page.get("url", ""):
                    s = ws_connect(page["webSocketDebuggerUrl"])
                    ws_send(s, json.dumps({"id": 1, "method": "Runtime.evaluate", "params": {
                        "expression": a.expression, "awaitPromise": True, "returnByValue": True}}))
                    while True:
                        reply = json.loads(ws_recv(s))
                        if reply.get("id") == 1:
                            break
                    result = reply.get("result", {})
                    if "exceptionDetails" in result:
                        last = json.dumps(result["exceptionDetails"])
                        break  # the page may not be ready yet: try again
                    print(json.dumps(result.get("result", {}).get("value")))
                    return 0
            else:
                last = "no page with " + a.url_part
        except (OSError, ValueError) as e:
            last = str(e)
        time.sleep(0.5)
    print(f"devtools_eval: {last}", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
