#!/usr/bin/python3
"""Browsers on the real binary: 32 pages connected over WebSockets, each taking a
locomotive (the layout has eight hand throttles, so eight pages drive and all 32
watch), every driving page changing its speed 10 times a second. Measures the console's
CPU over the run and, for every change, the time until every page has been told of it
(the throttle table's row showing the new step).

usage: bench/web.py BINARY [SECONDS]"""
import fcntl
import json
import os
import select
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time

from wsproto import ConnectionType, WSConnection
from wsproto.events import AcceptConnection, Message, Request, TextMessage

PAGES = 32
RATE = 10                     # speed changes a second per driving page
SPEEDS = ((30, 7), (90, 20))  # a page's speed and the step the panel shows for it

binary = os.path.realpath(sys.argv[1])
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10
work = tempfile.mkdtemp(prefix="vurida-webbench.")
shutil.copy(binary, os.path.join(work, "vurida"))
probe = socket.socket()
probe.bind(("127.0.0.1", 0))
port = probe.getsockname()[1]
probe.close()
master, slave = os.openpty()
fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
console = subprocess.Popen(["./vurida", "--web", f"127.0.0.1:{port}"], cwd=work, stdin=slave,
                           stdout=slave, stderr=subprocess.DEVNULL,
                           env=dict(os.environ, TERM="xterm-256color"), start_new_session=True)
os.close(slave)


class Page:
    def __init__(self):
        self.sock = None
        for _ in range(200):  # the console may still be starting
            try:
                self.sock = socket.create_connection(("127.0.0.1", port))
                break
            except ConnectionRefusedError:
                time.sleep(0.05)
        self.ws = WSConnection(ConnectionType.CLIENT)
        self.partial = ""
        self.open = False
        self.cab = None
        self.rows = None
        self.sock.sendall(self.ws.send(Request(
            host=f"127.0.0.1:{port}", target="/ws", subprotocols=["vurida"],
            extra_headers=[(b"origin", f"http://127.0.0.1:{port}".encode())])))

    def send(self, message):
        self.sock.sendall(self.ws.send(Message(data=json.dumps(message))))

    def read(self):
        """The messages that came."""
        data = self.sock.recv(1 << 20)
        if not data:
            sys.exit("the console closed a page")
        self.ws.receive_data(data)
        out = []
        for event in self.ws.events():
            if isinstance(event, AcceptConnection):
                self.open = True
            elif isinstance(event, TextMessage):
                self.partial += event.data
                if event.message_finished:
                    out.append(json.loads(self.partial))
                    self.partial = ""
        return out


def cpuseconds():
    with open(f"/proc/{console.pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def pump(pages, timeout, onmessage):
    socks = {p.sock: p for p in pages}
    for s in select.select(list(socks) + [master], [], [], timeout)[0]:
        if s is master:
            os.read(master, 65536)  # the console's screen, read so it never blocks
            continue
        for m in socks[s].read():
            onmessage(socks[s], m)


def main():
    pages = [Page() for _ in range(PAGES)]
    pending = {}  # (row, step): [time of the change, pages not yet told]
    delays = []

    def onmessage(page, m):
        if m["type"] == "cabs" and m["cabs"]:
            page.cab = m["cabs"][0]
        if m["type"] == "layout" and "throttles" in m:
            page.rows = m["throttles"]
            now = time.perf_counter()
            for key, (start, waiting) in list(pending.items()):
                row, step = key
                if page in waiting and page.rows[row - 1]["step"] == step:
                    waiting.discard(page)
                    if not waiting:
                        delays.append((now - start) * 1000)
                        del pending[key]

    end = time.monotonic() + 20
    while not all(p.open for p in pages):
        if time.monotonic() > end:
            sys.exit("not every page was let in")
        pump(pages, 0.05, onmessage)
    for n, p in enumerate(pages, 1):
        p.send({"type": "take", "loco": n})
    end = time.monotonic() + 5
    while time.monotonic() < end and sum(p.cab is not None for p in pages) < 8:
        pump(pages, 0.05, onmessage)
    drivers = [p for p in pages if p.cab]
    if not drivers:
        sys.exit("no page got a throttle")
    for p in pages:
        p.send({"type": "alive"})

    cpu0, wall0 = cpuseconds(), time.monotonic()
    period = 1 / RATE
    tick, turn, lastalive = wall0, 0, wall0
    while time.monotonic() - wall0 < seconds:
        now = time.monotonic()
        if now >= tick:
            speed, step = SPEEDS[turn % 2]
            turn += 1
            for p in drivers:
                key = (p.cab["throttle"], step)
                pending[key] = [time.perf_counter(), set(pages)]
                p.send({"type": "speed", "cab": p.cab["cab"], "speed": speed})
            tick += period
        if now - lastalive > 2:
            for p in pages:
                p.send({"type": "alive"})
            lastalive = now
        pump(pages, max(0, tick - time.monotonic()), onmessage)
    cpu = (cpuseconds() - cpu0) / (time.monotonic() - wall0) * 100
    changes = turn * len(drivers)
    delays.sort()
    print(f"web: {PAGES} pages, {len(drivers)} driving at {RATE} changes/s for {seconds:g} s: "
          f"{changes} changes, {len(delays)} seen by every page")
    if delays:
        p95 = delays[int(len(delays) * 0.95) - 1] if len(delays) >= 20 else delays[-1]
        print(f"web: change to every page: median {statistics.median(delays):.1f} ms, "
              f"95% {p95:.1f} ms, max {delays[-1]:.1f} ms")
    print(f"web: console CPU {cpu:.1f}% of one core")


try:
    main()
finally:
    console.terminate()
    try:
        console.wait(5)
    except subprocess.TimeoutExpired:
        console.kill()
    shutil.rmtree(work, ignore_errors=True)
