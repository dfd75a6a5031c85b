#!/usr/bin/env python3
"""Phones for end-to-end tests, behaving as the WiThrottle apps do.

  fakephone.py freeport                      prints a loopback port that is free now
  fakephone.py phone PORT NAME LOG FIFO [--heartbeat|--silent] [--id ID]
      one phone: sends N and HU as Engine Driver does, logs every line it receives,
      and sends each line written to FIFO ("close" drops the connection, "quit" sends Q).
      --heartbeat turns the server's heartbeat monitoring on and keeps it fed at half
      the period; --silent turns it on and then never sends another heartbeat. --id
      gives the device id (a fresh one otherwise): the same id again is the same phone
      reconnecting after Wi-Fi roaming.
  fakephone.py hold PORT COUNT SECONDS       COUNT phones connect and stay for SECONDS;
                                             prints how many were served, then refused
  fakephone.py flood PORT ADDRESS            a phone whose slider never rests: acquires
                                             the short address and sends speed lines as
                                             fast as TCP takes them, until it is killed
  fakephone.py crowd PORT                    16 phones connect (half of them say nothing),
                                             the 17th is told and closed
  fakephone.py garbage PORT                  binary bytes, a long line, unknown commands
  fakephone.py deaf PORT                     a phone that never reads is dropped
  fakephone.py stops PORT COUNT              a phone that keeps Nagle's algorithm on, as
                                             Engine Driver does, sends a stop within 40 ms
                                             of a speed line COUNT times; prints the worst
                                             and the median time until the stop is
                                             answered, in milliseconds
The last three exit 0 when the server behaved, else print why and exit 1.
"""
import os
import select
import socket
import sys
import time
import uuid


def connect(port, rcvbuf=None):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.connect(("127.0.0.1", port))
    return s


def readlines(s, until, timeout=10.0):
    """Lines from s until one satisfies until (or the time is up); None on time-out."""
    pending, lines, end = b"", [], time.time() + timeout
    while time.time() < end:
        r, _, _ = select.select([s], [], [], 0.1)
        if not r:
            continue
        data = s.recv(65536)
        if not data:
            return lines if until(lines, True) else None
        pending += data
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            lines.append(line.decode(errors="replace").rstrip("\r"))
        if until(lines, False):
            return lines
    return None


def hello(s, name, device=None):
    device = device or uuid.uuid4().hex
    s.sendall(b"N%s\nHU%s\n" % (name.encode(), device.encode()))


def phone(port, name, log, fifo, mode, device):
    s = connect(port)
    hello(s, name, device)
    fd = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    keep = os.open(fifo, os.O_WRONLY)  # no end of file when a writer closes
    period, next_beat, pending, commands = None, None, b"", b""
    with open(log, "a", buffering=1) as out:
        while True:
            r, _, _ = select.select([s, fd], [], [], 0.05)
            if s in r:
                data = s.recv(65536)
                if not data:
                    out.write("CLOSED\n")
                    return
                pending += data
                while b"\n" in pending:
                    line, pending = pending.split(b"\n", 1)
                    text = line.decode(errors="replace").rstrip("\r")
                    out.write(text + "\n")
                    if text.startswith("*") and text[1:].isdigit() and period is None:
                        period = int(text[1:])
                        if mode in ("--heartbeat", "--silent") and period:
                            s.sendall(b"*+\n")
                            next_beat = time.time() + period / 2
            if fd in r:
                commands += os.read(fd, 65536)
                while b"\n" in commands:
                    line, commands = commands.split(b"\n", 1)
                    if line == b"close":
                        s.close()
                        out.write("DROPPED\n")
                        return
                    s.sendall(line + b"\n")
                    if line == b"Q":
                        out.write("QUIT\n")
            if mode == "--heartbeat" and next_beat and time.time() >= next_beat:
                s.sendall(b"*\n")
                next_beat = time.time() + period / 2
    os.close(keep)


def crowd(port):
    phones = []
    for i in range(16):
        s = connect(port)
        if i % 2:  # every other one connects and sends nothing
            hello(s, "crowd-%d" % i)
        if readlines(s, lambda ls, eof: "VN2.0" in ls) is None:
            return "phone %d got no information block" % (i + 1)
        phones.append(s)
    late = connect(port)
    lines = readlines(late, lambda ls, eof: eof)
    if lines is None or not any(l.startswith("HM") for l in lines):
        return "the 17th phone was not told and closed: %r" % lines
    phones.pop().close()
    time.sleep(0.2)  # the server notices the one that left at its next wait
    again = connect(port)
    if readlines(again, lambda ls, eof: "VN2.0" in ls) is None:
        return "no room again after one phone left"
    return None


def garbage(port):
    s = connect(port)
    s.sendall(bytes(range(256)) * 64 + b"\n")
    s.sendall(b"V" * 200000 + b"\r\n")
    for junk in (b"MT+", b"M", b"MTA", b"PTA", b"PRA2", b"ZZZ", b"MT+S3<;>", b"\x00\xff\r\n",
                 b"MTAS3<;>V99999999999999", b"MT+S99999999999<;>S1", b"PTAC99999999999999"):
        s.sendall(junk + b"\n")
    s.sendall(b"MT+S3<;>S3\n")
    if readlines(s, lambda ls, eof: any(l.startswith("HMAddress") for l in ls)) is None:
        return "an address out of range got no alert"
    s.sendall(b"MTAS3<;>V126\nMTAS3<;>qV\n")
    if readlines(s, lambda ls, eof: "MTAS3<;>V126" in ls) is None:
        return "no speed after the garbage"
    return None


def deaf(port):
    s = connect(port, rcvbuf=4096)
    hello(s, "deaf")
    s.setblocking(False)
    sent, end = 0, time.time() + 20
    while time.time() < end:
        try:
            sent += s.send(b"Nx\n" * 4096)  # each answered with the heartbeat period
        except BlockingIOError:
            time.sleep(0.01)
        except (BrokenPipeError, ConnectionResetError):
            break
    else:
        return "still connected after %d bytes unread" % sent
    other = connect(port)
    hello(other, "other")
    if readlines(other, lambda ls, eof: "VN2.0" in ls) is None:
        return "the server stopped answering"
    return None


def hold(port, count, seconds):
    phones = [connect(port) for _ in range(count)]
    served = refused = 0
    for s in phones:
        lines = readlines(s, lambda ls, eof: eof or "VN2.0" in ls, 5.0) or []
        served += "VN2.0" in lines
        refused += any(l.startswith("HMNo room") for l in lines)
    print(served, refused, flush=True)
    time.sleep(seconds)


def flood(port, address):
    s = connect(port)
    hello(s, "flood")
    s.sendall(b"M9+S%s<;>S%s\n" % (address.encode(), address.encode()))
    lines = b"".join(b"M9AS%s<;>V%d\n" % (address.encode(), v) for v in range(1, 127))
    while True:
        s.sendall(lines)
        while select.select([s], [], [], 0)[0]:
            if not s.recv(65536):
                return "the server closed the flooding phone"


def stops(port, count):
    s = connect(port)  # Nagle's algorithm stays on
    hello(s, "nagle")
    s.sendall(b"MT+S3<;>S3\n")
    if readlines(s, lambda ls, eof: "MTAS3<;>V0" in ls) is None:
        sys.exit("locomotive 3 was not acquired")
    times = []
    for i in range(count):
        s.sendall(b"MTAS3<;>V50\n")
        time.sleep(0.002 + (i % 12) * 0.003)
        start = time.monotonic()
        s.sendall(b"MTAS3<;>X\n")
        if readlines(s, lambda ls, eof: "MTAS3<;>V-1" in ls) is None:
            sys.exit("a stop was not answered")
        times.append((time.monotonic() - start) * 1000)
    times.sort()
    print("%.1f %.1f" % (times[-1], times[len(times) // 2]), flush=True)


def main():
    what = sys.argv[1]
    if what == "freeport":
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        print(s.getsockname()[1])
        return 0
    port = int(sys.argv[2])
    if what == "phone":
        options = sys.argv[6:]
        mode = next((o for o in options if o in ("--heartbeat", "--silent")), "")
        device = options[options.index("--id") + 1] if "--id" in options else None
        phone(port, sys.argv[3], sys.argv[4], sys.argv[5], mode, device)
        return 0
    if what == "hold":
        hold(port, int(sys.argv[3]), float(sys.argv[4]))
        return 0
    if what == "stops":
        stops(port, int(sys.argv[3]))
        return 0
    if what == "flood":
        print("FAIL: " + flood(port, sys.argv[3]))
        return 1
    why = {"crowd": crowd, "garbage": garbage, "deaf": deaf}[what](port)
    if why:
        print("FAIL: " + why)
        return 1
    return 0


sys.exit(main())
