#!/usr/bin/env python3
"""A browser page for end-to-end tests, speaking the page's messages over a plain
WebSocket as the page's script does.

  fakepage.py PORT LOG FIFO
      opens the page's socket (its Origin the server's own), logs every text message it
      receives, one a line, and sends each line written to FIFO as one text message
      ("close" ends the socket with the WebSocket's close)."""
import base64
import os
import select
import socket
import struct
import sys


def frame(opcode, payload):
    """A client's frame: final, masked (with a zero mask, which is a mask all the same)."""
    n = len(payload)
    head = bytes([0x80 | opcode])
    if n < 126:
        head += bytes([0x80 | n])
    elif n < 65536:
        head += bytes([0x80 | 126]) + struct.pack(">H", n)
    else:
        head += bytes([0x80 | 127]) + struct.pack(">Q", n)
    return head + b"\0\0\0\0" + payload


def messages(buf):
    """The whole frames at the start of buf: (opcode, payload) pairs and the rest."""
    out = []
    while len(buf) >= 2:
        n, at = buf[1] & 0x7F, 2
        if n == 126:
            if len(buf) < 4:
                break
            n, at = struct.unpack(">H", buf[2:4])[0], 4
        elif n == 127:
            if len(buf) < 10:
                break
            n, at = struct.unpack(">Q", buf[2:10])[0], 10
        if len(buf) < at + n:
            break
        out.append((buf[0] & 0x0F, buf[at:at + n]))
        buf = buf[at + n:]
    return out, buf


def main():
    port, logname, fifo = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    host = "127.0.0.1:%d" % port
    s = socket.create_connection(("127.0.0.1", port))
    key = base64.b64encode(os.urandom(16)).decode()
    s.sendall(("GET /ws HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n"
               "Sec-WebSocket-Protocol: vurida\r\nOrigin: http://%s\r\n\r\n" % (host, key, host)).encode())
    buf = b""
    while b"\r\n\r\n" not in buf:
        data = s.recv(4096)
        if not data:
            sys.exit("the server closed the socket")
        buf += data
    status, buf = buf.split(b"\r\n\r\n", 1)
    if b" 101 " not in status.split(b"\r\n")[0]:
        sys.exit("no WebSocket: " + status.decode(errors="replace"))
    fd = os.open(fifo, os.O_RDWR)
    commands = b""
    with open(logname, "w", buffering=1) as log:
        while True:
            got, _, _ = select.select([s, fd], [], [])
            if s in got:
                data = s.recv(65536)
                if not data:
                    log.write("CLOSED\n")
                    return
                found, buf = messages(buf + data)
                for opcode, payload in found:
                    if opcode == 1:
                        log.write(payload.decode(errors="replace") + "\n")
                    elif opcode == 8:
                        log.write("CLOSED\n")
                        return
            if fd in got:
                commands += os.read(fd, 65536)
                while b"\n" in commands:
                    line, commands = commands.split(b"\n", 1)
                    if line == b"close":
                        s.sendall(frame(8, struct.pack(">H", 1000)))
                        log.write("DROPPED\n")
                        return
                    s.sendall(frame(1, line))


main()
