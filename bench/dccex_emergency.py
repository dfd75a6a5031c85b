#!/usr/bin/env python3
"""The emergency of a full layout on a DCC-EX station, as the real binary does it: 127
locomotives driven from the keyboard throttle on the network test station
(tests/e2e/fakedccex.py, which stamps every command it receives), then the emergency
key. Measured from the key: the station's "<!>", the last locomotive's stop, the
track switched off (the console waits 3 s first, by design), the console's prompt
(the same 3 s), and from HOME until the track is on again, the console's answer to
a key.

usage: bench/dccex_emergency.py BINARY [RELEASE]"""
import fcntl
import os
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

binary = os.path.realpath(sys.argv[1])
release = sys.argv[2] if len(sys.argv) > 2 else "5.4.0"
fake = os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "tests", "e2e",
                    "fakedccex.py")
work = tempfile.mkdtemp(prefix="vurida-emergency.")
shutil.copy(binary, os.path.join(work, "vurida"))
log = os.path.join(work, "station.log")
station = subprocess.Popen([sys.executable, fake, os.path.join(work, "port"), log,
                            "--release", release, "--max-locos", "128", "--stamp"])
while not os.path.exists(os.path.join(work, "port")):
    time.sleep(0.01)
port = open(os.path.join(work, "port")).read()
master, slave = os.openpty()
fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
env = dict(os.environ, TERM="xterm-256color")
console = subprocess.Popen(["./vurida", "--station", "dccex:127.0.0.1:" + port], cwd=work,
                           stdin=slave, stdout=slave, stderr=subprocess.DEVNULL, env=env,
                           start_new_session=True)
os.close(slave)
seen = b""


def drain(quiet):
    global seen
    while select.select([master], [], [], quiet)[0]:
        seen += os.read(master, 65536)


def waitfor(text, since=0, limit=20.0):
    end = time.monotonic() + limit
    while text not in seen[since:]:
        if time.monotonic() > end:
            sys.exit("the console never showed %r" % text)
        drain(0.02)


def stamped(pattern, after, count=1, limit=30.0):
    """The monotonic time in ms when the count-th command matching pattern came after
    the time after."""
    end = time.monotonic() + limit
    while True:
        times = []
        with open(log) as f:
            for line in f:
                stamp, _, command = line.rstrip("\n").partition(" ")
                if int(stamp) >= after and re.fullmatch(pattern, command):
                    times.append(int(stamp))
        if len(times) >= count:
            return times[count - 1]
        if time.monotonic() > end:
            sys.exit("the station never got %d of %s" % (count, pattern))
        time.sleep(0.005)


def now():
    return int(time.monotonic() * 1000)


try:
    waitfor(b"->")
    for loco in range(1, 128):
        mark = len(seen)
        os.write(master, b"l")
        waitfor(b"Enter loco number:", mark)
        os.write(master, b"%d 9\r" % loco)
        waitfor(b"Loco %d assigned to throttle 9" % loco, mark)
    begun = now()
    for _ in range(4):
        os.write(master, b"\x1b[A")  # up: the keyboard throttle's speed
    stamped(r"<t 127 [1-9][0-9]* [01]>", begun)
    drain(1.5)
    key = now()
    os.write(master, b" ")
    stop = stamped(r"<!>", key) - key
    last = stamped(r"<t \d+ -1 [01]>", key, 127) - key
    off = stamped(r"<0>", key) - key
    waitfor(b"Reset the EMERGENCY status")
    prompt = now() - key
    home = now()
    os.write(master, b"\x1b[H")
    on = stamped(r"<1 MAIN>", home) - home
    print("%-52s %8s" % ("emergency of 127 locomotives (%s)" % release, "ms"))
    print("%-52s %8d" % ("key until <!> at the station", stop))
    print("%-52s %8d" % ("key until the 127th stop at the station", last))
    print("%-52s %8d" % ("key until the track off (after the 3 s hold)", off))
    print("%-52s %8d" % ("key until the console's prompt (after the 3 s hold)", prompt))
    print("%-52s %8d" % ("HOME until the track on", on))
finally:
    console.send_signal(signal.SIGTERM)
    try:
        drain(0.2)
    except OSError:
        pass
    console.wait(10)
    station.terminate()
    station.wait(10)
    shutil.rmtree(work, ignore_errors=True)
