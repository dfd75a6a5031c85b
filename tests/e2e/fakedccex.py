#!/usr/bin/env python3
"""A DCC-EX station on loopback TCP for end-to-end tests: answers the status request
(unless told to stay silent), records every command it receives, one per line."""
import os
import re
import socket
import sys

portfile, logfile, mode = sys.argv[1], sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else "answer"

server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", 0))
server.listen(1)
with open(portfile + ".tmp", "w") as f:
    f.write(str(server.getsockname()[1]))
os.rename(portfile + ".tmp", portfile)

conn, _ = server.accept()
pending = b""
with open(logfile, "a", buffering=1) as log:
    while True:
        data = conn.recv(4096)
        if not data:
            break
        pending += data
        while True:
            m = re.search(rb"<([^>]*)>", pending)
            if not m:
                break
            command = m.group(1).decode(errors="replace")
            pending = pending[m.end():]
            log.write("<%s>\n" % command)
            if mode == "silent":
                continue
            if command == "s":
                conn.sendall(b"<iDCC-EX V-5.0.7 / MEGA / STANDARD_MOTOR_SHIELD G-e2e>\n<p0>\n")
            elif command.startswith("t "):
                cab, speed, direction = (int(x) for x in command[2:].split())
                byte = (speed + 1 if speed > 0 else (1 if speed < 0 else 0)) + (128 if direction else 0)
                conn.sendall(b"<l %d 0 %d 0>\n" % (cab, byte))
