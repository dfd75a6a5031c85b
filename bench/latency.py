#!/usr/bin/env python3
"""How fast the real binary answers when it has been idle: a key until the screen shows
it, a hand throttle's change (through the sim control channel) and a phone's speed line
until the driver gets the new speed. The binary runs on a pseudo-terminal of 80x25 in a
directory of its own; each sample comes after a pause long enough for the console to
settle. Each line says the goal its median is held to; a median above it fails the run.

A run that takes longer than LIMIT seconds in all fails rather than hang.

usage: bench/latency.py BINARY [SAMPLES]"""
import fcntl
import os
import re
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
import time

binary = os.path.realpath(sys.argv[1])
samples = int(sys.argv[2]) if len(sys.argv) > 2 else 10
work = tempfile.mkdtemp(prefix="vurida-latency.")
shutil.copy(binary, os.path.join(work, "vurida"))
master, slave = os.openpty()
fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
env = dict(os.environ, TERM="xterm-256color")
with socket.socket() as free:
    free.bind(("127.0.0.1", 0))
    phoneport = free.getsockname()[1]
console = subprocess.Popen(["./vurida", "--trace", "trace.txt", "--sim-control", "ctl",
                            "--withrottle", "127.0.0.1:%d" % phoneport],
                           cwd=work, stdin=slave, stdout=slave, stderr=subprocess.DEVNULL,
                           env=env, start_new_session=True)
os.close(slave)
seen = b""


def drain(quiet):
    """Reads the screen output until none has come for quiet seconds."""
    global seen
    while select.select([master], [], [], quiet)[0]:
        seen += os.read(master, 65536)


def waitfor(text, limit=10.0):
    end = time.monotonic() + limit
    while text not in seen:
        if time.monotonic() > end:
            sys.exit("the console never showed %r" % text)
        drain(0.05)


def tracelines(start):
    with open(os.path.join(work, "trace.txt"), "rb") as f:
        f.seek(start)
        return f.read()


def keylatency():
    """Milliseconds from a key written to the terminal until screen output comes."""
    drain(1.5)
    start = time.perf_counter()
    os.write(master, b"q")  # quiet mode on or off: the status line changes
    select.select([master], [], [], 5)
    return (time.perf_counter() - start) * 1000


def throttlelatency(control, reading):
    """Milliseconds from a reading written to the control channel until the driver
    call with locomotive 3's new speed is in the trace."""
    drain(1.5)
    size = os.path.getsize(os.path.join(work, "trace.txt"))
    start = time.perf_counter()
    os.write(control, b"throttle 2 %d\n" % reading)
    # A look every 0.1 ms, sleeping between: a loop that never sleeps would hold the
    # processor that the woken console is scheduled on.
    while b"AH=0C" not in tracelines(size):
        if time.perf_counter() - start > 5:
            sys.exit("the throttle change never reached the driver")
        time.sleep(0.0001)
    return (time.perf_counter() - start) * 1000


def phonelatency(phone, speed):
    """Milliseconds from a phone's speed line until the driver call with locomotive 5's
    new speed is in the trace."""
    drain(1.5)
    size = os.path.getsize(os.path.join(work, "trace.txt"))
    start = time.perf_counter()
    phone.sendall(b"MTAS5<;>V%d\n" % speed)
    while not re.search(rb"AH=0C AL=[0-9A-F]{2} BL=05", tracelines(size)):
        if time.perf_counter() - start > 5:
            sys.exit("the phone's speed never reached the driver")
        time.sleep(0.0001)
    return (time.perf_counter() - start) * 1000


LIMIT = 120
failed = False


def overtime(*_):
    sys.exit("no result within %d s" % LIMIT)


def row(what, values, goal):
    global failed
    median = statistics.median(values)
    above = median > goal
    failed |= above
    print("%-40s %10.2f %10.2f   <= %g ms%s" % (what, median, max(values), goal,
                                             "  FAIL: above" if above else ""))


signal.signal(signal.SIGALRM, overtime)
signal.alarm(LIMIT)
try:
    waitfor(b"->")
    keys = [keylatency() for _ in range(samples)]
    os.write(master, b"l3 2\r")
    waitfor(b"assigned to throttle 2")
    control = os.open(os.path.join(work, "ctl"), os.O_WRONLY)
    throttle = [throttlelatency(control, 150 if i % 2 == 0 else 0) for i in range(samples)]
    os.close(control)
    phone = socket.create_connection(("127.0.0.1", phoneport), 10)
    size = os.path.getsize(os.path.join(work, "trace.txt"))
    phone.sendall(b"HUbench-latency\nNbench\nMT+S5<;>S5\n")
    end = time.monotonic() + 10
    while b"BL=05" not in tracelines(size):  # the phone has taken locomotive 5
        if time.monotonic() > end:
            sys.exit("the phone never took locomotive 5")
        drain(0.05)
    phones = [phonelatency(phone, 40 + i % 2) for i in range(samples)]
    phone.close()
    print("%-40s %10s %10s   %s" % ("after an idle while (%d samples)" % samples, "median ms",
                                    "max ms", "goal"))
    row("key until the screen shows it", keys, 0.4)
    row("throttle change until the driver call", throttle, 1.5)
    row("phone speed line until the driver call", phones, 0.4)
finally:
    console.send_signal(signal.SIGTERM)
    try:
        drain(0.2)
    except OSError:
        pass
    console.wait(10)
    shutil.rmtree(work, ignore_errors=True)
sys.exit(1 if failed else 0)
