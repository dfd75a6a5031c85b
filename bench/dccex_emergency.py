#!/usr/bin/env python3
"""The emergency of a full layout on a DCC-EX station, as the real binary does it:
locomotives driven from the keyboard throttle on the test station
(tests/e2e/fakedccex.py, which stamps every command it receives), then the emergency
key. Measured from the key: the station's "<!>", the last locomotive's stop, the
track switched off (the console waits 3 s first, by design), the console's prompt
(the same 3 s), and from HOME until the track is on again, the console's answer to
a key.

Two cases: 127 locomotives on the network station; and the backlog on a board on USB
(5 ms loop, 64-byte buffer), 24 and 127 locomotives, eight speed changes 50 ms apart
just before the key. Either way nothing that moves a locomotive may reach the station
after "<!>": the benchmark fails when something does.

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
MOVING = re.compile(r"<t \d+ [1-9]\d* [01]>")


def run(locos, serial, presses, gap):
    """One emergency; the figures, and the moving commands after "<!>"."""
    work = tempfile.mkdtemp(prefix="vurida-emergency.")
    shutil.copy(binary, os.path.join(work, "vurida"))
    log = os.path.join(work, "station.log")
    link = ["--serial", "--boot", "1", "--loop-ms", "5"] if serial else []
    station = subprocess.Popen([sys.executable, fake, os.path.join(work, "port"), log,
                                "--release", release, "--max-locos", "128", "--stamp"] + link)
    while not os.path.exists(os.path.join(work, "port")):
        time.sleep(0.01)
    port = open(os.path.join(work, "port")).read()
    target = port if serial else "127.0.0.1:" + port
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    env = dict(os.environ, TERM="xterm-256color")
    console = subprocess.Popen(["./vurida", "--station", "dccex:" + target], cwd=work,
                               stdin=slave, stdout=slave, stderr=subprocess.DEVNULL, env=env,
                               start_new_session=True)
    os.close(slave)
    seen = b""

    def drain(quiet):
        nonlocal seen
        while select.select([master], [], [], quiet)[0]:
            seen += os.read(master, 65536)

    def waitfor(text, since=0, limit=20.0):
        end = time.monotonic() + limit
        while text not in seen[since:]:
            if time.monotonic() > end:
                sys.exit("the console never showed %r" % text)
            drain(0.02)

    def commands(after):
        with open(log) as f:
            for line in f:
                stamp, _, command = line.rstrip("\n").partition(" ")
                if int(stamp) >= after:
                    yield int(stamp), command

    def stamped(pattern, after, count=1, limit=30.0):
        """The monotonic time in ms when the count-th command matching pattern came
        after the time after."""
        end = time.monotonic() + limit
        while True:
            times = [t for t, c in commands(after) if re.fullmatch(pattern, c)]
            if len(times) >= count:
                return times[count - 1]
            if time.monotonic() > end:
                sys.exit("the station never got %d of %s" % (count, pattern))
            time.sleep(0.005)

    def now():
        return int(time.monotonic() * 1000)

    try:
        waitfor(b"->", limit=30.0)
        for loco in range(1, locos + 1):
            mark = len(seen)
            os.write(master, b"l")
            waitfor(b"Enter loco number:", mark)
            os.write(master, b"%d 9\r" % loco)
            waitfor(b"Loco %d assigned to throttle 9" % loco, mark)
        begun = now()
        for _ in range(presses):
            os.write(master, b"\x1b[A")  # up: the keyboard throttle's speed
            time.sleep(gap)
        if not gap:
            stamped(r"<t %d [1-9][0-9]* [01]>" % locos, begun)
            drain(1.5)
        key = now()
        os.write(master, b" ")
        stop = stamped(r"<!>", key)
        last = stamped(r"<t \d+ -1 [01]>", key, locos) - key
        off = stamped(r"<0>", key) - key
        waitfor(b"Reset the EMERGENCY status")
        prompt = now() - key
        home = now()
        os.write(master, b"\x1b[H")
        on = stamped(r"<1 MAIN>", home) - home
        moved = sum(1 for t, c in commands(stop) if MOVING.fullmatch(c) and t < home)
        return [stop - key, last, off, prompt, on], moved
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


LABELS = ["key until <!> at the station", "key until the last stop at the station",
          "key until the track off (after the 3 s hold)",
          "key until the console's prompt (after the 3 s hold)", "HOME until the track on",
          "speeds that reached the station after <!>"]
failed = False
for title, locos, serial, presses, gap in [
        ("emergency of 127 locomotives, network", 127, False, 4, 0),
        ("backlog: 24 locomotives on USB, 5 ms loop", 24, True, 8, 0.05),
        ("backlog: 127 locomotives on USB, 5 ms loop", 127, True, 8, 0.05)]:
    figures, moved = run(locos, serial, presses, gap)
    print("%-52s %8s" % ("%s (%s)" % (title, release), "ms"))
    for label, value in zip(LABELS, figures + [moved]):
        print("  %-50s %8d" % (label, value))
    failed = failed or moved > 0
sys.exit("something moved a locomotive after <!>" if failed else 0)
