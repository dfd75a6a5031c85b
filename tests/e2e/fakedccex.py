#!/usr/bin/env python3
"""A DCC-EX station on loopback TCP for end-to-end tests, answering as the firmware does:
it listens only once it has booted (--boot SECONDS), answers power commands as its
release does (--release: up to 5.1 one summary line per command, from 5.2 a burst,
from 5.2.16 only for a real change), echoes locomotives, answers the track currents
"<JI>" from 4.2.20 on and "<#>", and programs in the forms with a callback. SIGUSR1
shorts the main track or ends the short: the station cuts the track and tells it by
"<JI>" only, since diagnostics reach the USB port alone. --silent answers nothing.
SIGUSR2 hangs the station (the socket stays open, nothing is answered) or ends the
hang; SIGHUP drops the client's connection, and the station runs on as it was and
takes the next one. A locomotive's "<l>" comes only when its state changed; the table
holds --max-locos. Every command received is written to the log, one per line (after
the monotonic time in milliseconds with --stamp)."""
import argparse
import os
import re
import signal
import socket
import time

parser = argparse.ArgumentParser()
parser.add_argument("portfile")
parser.add_argument("logfile")
parser.add_argument("--silent", action="store_true")
parser.add_argument("--boot", type=float, default=0)
parser.add_argument("--release", default="5.4.0")
parser.add_argument("--max-locos", type=int, default=50)
parser.add_argument("--stamp", action="store_true")
args = parser.parse_args()
release = tuple(int(x) for x in args.release.split("."))

main = prog = shorted = hung = dropped = False
locos = {}
cvs = {1: 3, 29: 6}


def toggle_short(*_):
    global shorted
    shorted = not shorted and main


def toggle_hang(*_):
    global hung
    hung = not hung


def drop(*_):
    global dropped
    dropped = True


signal.signal(signal.SIGUSR1, toggle_short)
signal.signal(signal.SIGUSR2, toggle_hang)
signal.signal(signal.SIGHUP, drop)

server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", 0))
with open(args.portfile + ".tmp", "w") as f:
    f.write(str(server.getsockname()[1]))
os.rename(args.portfile + ".tmp", args.portfile)
time.sleep(args.boot)  # the station sets up its network before it listens
server.listen(1)


def power_report(changed):
    summary = []
    if main and prog:
        summary.append("<p1>")
    if not main and not prog:
        summary.append("<p0>")
    if main:
        summary.append("<p1 MAIN>")
    if prog:
        summary.append("<p1 PROG>")
    if release < (5, 2):
        return summary[0] + "\n"
    if not changed and release >= (5, 2, 16):
        return ""
    if release < (5, 5):  # the summary of all tracks last
        summary = summary[1:] + summary[:1] if summary[0] in ("<p0>", "<p1>") else summary
    tracks = "<p%d A>\n<p%d B>\n" % (main, prog)
    return tracks + "\n".join(summary) + "\n"


def loco_line(cab):
    speed, functions = locos[cab]
    return "<l %d 0 %d %d>\n" % (cab, speed, functions)


def answer(command):
    global main, prog, shorted
    words = command.split()
    op, rest = (command[0], command[1:].split()) if command else ("", [])
    if command == "s":
        return ("<iDCC-EX V-%s / MEGA / STANDARD_MOTOR_SHIELD G-e2e>\n" % args.release) + power_report(True)
    if op in "01" and len(rest) <= 1:
        on = op == "1"
        before = (main, prog)
        track = rest[0].upper() if rest else ""
        if track in ("", "JOIN"):
            main = prog = on
        elif track == "MAIN":
            main = on
        elif track == "PROG":
            prog = on
        else:
            return "<X>\n"
        if not main:
            shorted = False
        return power_report(before != (main, prog))
    if op == "t" and len(rest) == 3:
        cab, speed, direction = (int(x) for x in rest)
        byte = (speed + 1 if speed > 0 else (1 if speed < 0 else 0)) + (128 if direction else 0)
        if cab not in locos and len(locos) >= args.max_locos:
            return "<X>\n" if release >= (5, 6) else ""
        before = locos.get(cab, (128, 0))
        locos[cab] = (byte, before[1])
        return loco_line(cab) if byte != before[0] else ""
    if op == "!":
        changed = ""
        for cab, (speed, functions) in list(locos.items()):
            if speed & 127 != 1:
                locos[cab] = ((speed & 128) | 1, functions)
                changed += loco_line(cab)
        return changed
    if command == "#":
        return "<# %d>\n" % args.max_locos
    if op == "F" and len(rest) == 3:
        cab, fn, on = (int(x) for x in rest)
        speed, functions = locos.get(cab, (128, 0))
        changed = functions ^ ((functions | 1 << fn) if on else (functions & ~(1 << fn)))
        locos[cab] = (speed, functions ^ changed)
        return loco_line(cab) if changed else ""
    if op == "-" and rest:
        cab = int(rest[0])
        if locos.pop(cab, None) is None or release < (5, 4):
            return ""
        return "<l %d 0 1 0>\n<- %d>\n" % (cab, cab)
    if words == ["JG"] and release >= (4, 2, 20):
        return "<jG 3000 500>\n"
    if words == ["JI"] and release >= (4, 2, 20):
        return "<jI %d %d>\n" % (-1 if shorted else (250 if main else 0), 20 if prog else 0)
    if op == "R" and len(rest) == 3:
        cv = int(rest[0])
        return "<r%s|%s|%d %d>\n" % (rest[1], rest[2], cv, cvs.get(cv, 255))
    if op == "W" and len(rest) == 4:
        cv, value = int(rest[0]), int(rest[1])
        cvs[cv] = value
        return "<r%s|%s|%d %d>\n" % (rest[2], rest[3], cv, value)
    if op == "V" and len(rest) == 2:
        cv = int(rest[0])
        return "<v %d %d>\n" % (cv, cvs.get(cv, 255))
    if op in "aw":
        return ""
    return "<X>\n"


def serve(conn, log):
    """Until the client goes or is dropped."""
    global dropped
    pending = b""
    conn.settimeout(0.05)
    while not dropped:
        try:
            data = conn.recv(4096)
        except (socket.timeout, InterruptedError):
            continue
        except OSError:
            return
        if not data:
            return
        pending += data
        while True:
            m = re.search(rb"<([^>]*)>", pending)
            if not m:
                break
            command = m.group(1).decode(errors="replace")
            pending = pending[m.end():]
            stamp = "%d " % (time.monotonic() * 1000) if args.stamp else ""
            log.write("%s<%s>\n" % (stamp, command))
            if args.silent or hung:
                continue
            reply = answer(command)
            if reply:
                try:
                    conn.sendall(reply.encode())
                except OSError:
                    return


with open(args.logfile, "a", buffering=1) as log:
    while True:
        try:
            conn, _ = server.accept()
        except InterruptedError:
            continue
        serve(conn, log)
        conn.close()
        dropped = False
