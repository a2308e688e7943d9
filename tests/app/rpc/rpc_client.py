#!/usr/bin/env python3
"""An independent JSON-RPC client over WebSocket, from Python's standard library only.

Usage: rpc_client.py PORT TOKEN. Performs the RFC 6455 opening handshake (checking the
accept value with hashlib and base64), sends masked text frames and prints every reply as
compact JSON, one per line. Exits 2 on a protocol failure. Every read is time-bounded.
"""
import base64
import hashlib
import json
import os
import socket
import struct
import sys

GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def read_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise EOFError("closed by the server")
        data += chunk
    return data


def send_text(sock, text):
    payload = text.encode("utf-8")
    header = bytes([0x81])
    if len(payload) <= 125:
        header += bytes([0x80 | len(payload)])
    elif len(payload) <= 0xFFFF:
        header += bytes([0x80 | 126]) + struct.pack("!H", len(payload))
    else:
        header += bytes([0x80 | 127]) + struct.pack("!Q", len(payload))
    mask = os.urandom(4)
    sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))


def receive_text(sock):
    first, second = read_exact(sock, 2)
    if first != 0x81 or second & 0x80:
        raise ValueError("unexpected frame header %02x %02x" % (first, second))
    length = second & 0x7F
    if length == 126:
        (length,) = struct.unpack("!H", read_exact(sock, 2))
    elif length == 127:
        (length,) = struct.unpack("!Q", read_exact(sock, 8))
    return read_exact(sock, length).decode("utf-8")


def main():
    port, token = int(sys.argv[1]), sys.argv[2]
    sock = socket.create_connection(("127.0.0.1", port), timeout=10)
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall(("GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: text\r\n\r\n"
                  % (port, key)).encode())
    reply = b""
    while not reply.endswith(b"\r\n\r\n"):
        reply += read_exact(sock, 1)
    accept = base64.b64encode(hashlib.sha1((key + GUID).encode()).digest()).decode()
    if b" 101 " not in reply.split(b"\r\n")[0] or ("Sec-WebSocket-Accept: " + accept).encode() not in reply:
        print("bad handshake reply: %r" % reply)
        return 2

    def call(request_id, method, params=None):
        message = {"jsonrpc": "2.0", "id": request_id, "method": method}
        if params is not None:
            message["params"] = params
        send_text(sock, json.dumps(message))
        answer = json.loads(receive_text(sock))
        print(json.dumps(answer, separators=(",", ":")))
        return answer

    call(1, "authenticate", [token])
    root = call(2, "getRootObject")["result"]
    call(3, "get", [root, "ratio"])
    call(4, "execute", [root, "argTypes", 1.5, "x", 7])
    call(5, "listProperties", [root])
    big = "y" * 70000  # a 64-bit length form both ways
    call(6, "set", [root, "name", big])
    sock.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
