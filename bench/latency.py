#!/usr/bin/env python3
"""How fast the real binary answers when it has been idle: a key until the screen shows
it, and a hand throttle's change (through the sim control channel) until the driver
gets the new speed. The binary runs on a pseudo-terminal of 80x25 in a directory of its
own; each sample comes after a pause long enough for the console to settle.

usage: bench/latency.py BINARY [SAMPLES]"""
import fcntl
import os
import select
import shutil
import signal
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
console = subprocess.Popen(["./vurida", "--trace", "trace.txt", "--sim-control", "ctl"],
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


def row(what, values):
    print("%-40s %10.2f %10.2f" % (what, statistics.median(values), max(values)))


try:
    waitfor(b"->")
    keys = [keylatency() for _ in range(samples)]
    os.write(master, b"l3 2\r")
    waitfor(b"assigned to throttle 2")
    control = os.open(os.path.join(work, "ctl"), os.O_WRONLY)
    throttle = [throttlelatency(control, 150 if i % 2 == 0 else 0) for i in range(samples)]
    os.close(control)
    print("%-40s %10s %10s" % ("after an idle while (%d samples)" % samples, "median ms", "max ms"))
    row("key until the screen shows it", keys)
    row("throttle change until the driver call", throttle)
finally:
    console.send_signal(signal.SIGTERM)
    try:
        drain(0.2)
    except OSError:
        pass
    console.wait(10)
    shutil.rmtree(work, ignore_errors=True)
