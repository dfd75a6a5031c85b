#!/usr/bin/env python3
"""Phones' stops while the console is busy, on the real binary: 16 phones connect and
send speed lines at 10 a second each (a slider that never rests, as a club evening has
them), the operator opens the locomotive dialog and leaves it open, and the phones that
drive a train (eight: one for each hand throttle) send emergency stops at random
moments. Each stop is timed from the line sent until the driver call shows in the
trace, which is flushed at once; a stop that never shows is lost. It fails when a stop
took longer than the limit or was lost.

usage: bench/phones.py BINARY [SECONDS [LIMIT_MS]]"""
import fcntl
import os
import random
import select
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

PHONES = 16
LINES_PER_SECOND = 10
binary = os.path.realpath(sys.argv[1])
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 30
limit = float(sys.argv[3]) if len(sys.argv) > 3 else 50


def freeport():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Trace:
    """The trace file read as it grows, each line with the moment it was seen."""

    def __init__(self, path):
        self.path, self.seen, self.done = path, [], False
        self.thread = threading.Thread(target=self.follow, daemon=True)
        self.thread.start()

    def follow(self):
        while not os.path.exists(self.path):
            time.sleep(0.001)
        pending = b""
        with open(self.path, "rb") as f:
            while not self.done:
                data = f.read()
                now = time.monotonic()
                if not data:
                    time.sleep(0.001)
                    continue
                pending += data
                *lines, pending = pending.split(b"\n")
                self.seen.extend((now, line.decode()) for line in lines)

    def first(self, text, after):
        return next((t for t, line in self.seen if t >= after and text in line), None)


class Phone:
    def __init__(self, port, n):
        self.n, self.address = n, n + 1
        self.s = socket.create_connection(("127.0.0.1", port))
        self.s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.say("Nbench-%d" % n, "HUbench-%d" % n, "*+",
                 "M0+S%d<;>S%d" % (self.address, self.address))
        self.stops = []  # when each stop was sent

    def say(self, *lines):
        self.s.sendall("".join(line + "\n" for line in lines).encode())

    def slider(self, t):
        self.say("M0AS%d<;>V%d" % (self.address, 20 + int(t * 37) % 100))

    def stop(self):
        self.stops.append(time.monotonic())
        self.say("M0AS%d<;>X" % self.address)

    def drain(self):
        while select.select([self.s], [], [], 0)[0] and self.s.recv(65536):
            pass


def main():
    work = tempfile.mkdtemp(prefix="vurida-phones.")
    shutil.copy(binary, os.path.join(work, "vurida"))
    port = freeport()
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    console = subprocess.Popen(
        ["./vurida", "--trace", "trace.txt", "--withrottle", "127.0.0.1:%d" % port], cwd=work,
        stdin=slave, stdout=slave, stderr=subprocess.DEVNULL,
        env=dict(os.environ, TERM="xterm-256color"), start_new_session=True)
    os.close(slave)
    trace = Trace(os.path.join(work, "trace.txt"))
    try:
        return run(port, master, trace)
    finally:
        trace.done = True
        os.killpg(console.pid, signal.SIGTERM)
        console.wait()
        shutil.rmtree(work, ignore_errors=True)


def connected(port):
    end = time.monotonic() + 10
    while time.monotonic() < end:
        try:
            return [Phone(port, n) for n in range(PHONES)]
        except ConnectionRefusedError:
            time.sleep(0.05)
    sys.exit("the console never listened for phones")


def run(port, master, trace):
    phones = connected(port)
    time.sleep(1)  # the acquires take effect in the loop's passes
    driving = [p for p in phones if trace.first("AH=0A AL=02 BL=%02X" % p.address, 0)]
    os.write(master, b"l")  # the locomotive dialog, waiting for a number
    start = time.monotonic()
    tick, beat = 1.0 / LINES_PER_SECOND, 0
    while time.monotonic() - start < seconds:
        beat += 1
        for p in phones:
            p.slider(beat * tick)
            p.drain()
        for p in driving:
            if random.random() < 0.05:  # about one stop every two seconds a phone
                p.stop()
        while select.select([master], [], [], 0)[0]:
            os.read(master, 65536)
        time.sleep(max(0.0, start + beat * tick - time.monotonic()))
    time.sleep(0.5)
    return report(driving, trace, phones)


def report(driving, trace, phones):
    latencies, lost = [], 0
    for p in driving:
        stop = "AH=0C AL=02 BL=%02X" % p.address
        for sent in p.stops:
            seen = trace.first(stop, sent)
            if seen is None:
                lost += 1
            else:
                latencies.append((seen - sent) * 1000)
    print("%d phones (%d driving) at %d speed lines/s, a dialog open for %.0f s" %
          (len(phones), len(driving), LINES_PER_SECOND, seconds))
    latencies.sort()
    worst = latencies[-1] if latencies else float("inf")
    print("stops: %d, lost %d" % (len(latencies) + lost, lost), end="")
    if latencies:
        print("; to the driver: median %.1f ms, 99th %.1f ms, worst %.1f ms" %
              (statistics.median(latencies), latencies[int(len(latencies) * 0.99)], worst), end="")
    print()
    if lost or worst > limit:
        print("FAIL: every stop must reach the driver within %.0f ms" % limit)
        return 1
    return 0


sys.exit(main())
