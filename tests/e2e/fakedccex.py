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
the monotonic time in milliseconds with --stamp).

--serial makes it a board on a USB port instead (a pseudo-terminal, whose path goes to
the port file): every open of the port resets it, as an Uno or Mega does, so it boots
(--boot) and prints its banner unasked; it reads into a 64-byte buffer, whatever
overflows is lost, and takes one command per pass of its loop (--loop-ms).
--board names the board in the banner; a MEGA's ESP8266 WiFi from 5.5.15 takes a
network segment over 100 bytes for a request of another kind and drops it. From 5.5.47
to 5.6, "<# N>" is the number of slots presumably free (--memory-locos: the slots its
free memory holds, less 2), and a locomotive beyond its room is refused "<X>".
--inrush-ma: 5.x: after every switch-on of the main, the next "<JI>" shows that current
on it for 80 ms (ALERT), and then the normal current again, without a cut.
--shared-fault-pin: 4.0/4.1 on a shield whose tracks share one fault pin: "<1 MAIN>" or
"<1 PROG>" switches both on, "<0 PROG>" both off.
--hang-holds: a station that hangs reads nothing: what comes meanwhile waits in the
socket and is carried out once it runs again (a stalled loop, a WiFi board that held
it)."""
import argparse
import os
import pty
import re
import select
import signal
import socket
import time
import tty

parser = argparse.ArgumentParser()
parser.add_argument("portfile")
parser.add_argument("logfile")
parser.add_argument("--silent", action="store_true")
parser.add_argument("--boot", type=float, default=0)
parser.add_argument("--release", default="5.4.0")
parser.add_argument("--max-locos", type=int, default=50)
parser.add_argument("--stamp", action="store_true")
parser.add_argument("--serial", action="store_true")
parser.add_argument("--loop-ms", type=float, default=5)
parser.add_argument("--board", default="MEGA")
parser.add_argument("--memory-locos", type=int)
parser.add_argument("--inrush-ma", type=int, default=0)
parser.add_argument("--shared-fault-pin", action="store_true")
parser.add_argument("--hang-holds", action="store_true")
args = parser.parse_args()
release = tuple(int(x) for x in args.release.split("."))
freeslots = (5, 5, 47) <= release < (5, 7)
room = min(args.max_locos, args.memory_locos) if args.memory_locos is not None else args.max_locos
inrush_until = None  # the inrush under way ends then; 0: due at the next "<JI>"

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



def publish(text):
    with open(args.portfile + ".tmp", "w") as f:
        f.write(text)
    os.rename(args.portfile + ".tmp", args.portfile)


def banner():
    return "<iDCC-EX V-%s / %s / STANDARD_MOTOR_SHIELD G-e2e>\n" % (args.release, args.board)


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
    global main, prog, shorted, inrush_until
    words = command.split()
    op, rest = (command[0], command[1:].split()) if command else ("", [])
    if command == "s":
        return banner() + power_report(True)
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
        if args.shared_fault_pin and release < (4, 2) and (on or track == "PROG"):
            main = prog = on
        if not main:
            shorted = False
        if main and not before[0]:
            inrush_until = 0 if args.inrush_ma and release >= (5, 0) else None
        return power_report(before != (main, prog))
    if op == "t" and len(rest) == 3:
        cab, speed, direction = (int(x) for x in rest)
        byte = (speed + 1 if speed > 0 else (1 if speed < 0 else 0)) + (128 if direction else 0)
        if cab not in locos and len(locos) >= room:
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
        if freeslots:
            return "<# %d>\n" % max(0, min(args.max_locos, room - 2 - len(locos)))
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
        if inrush_until == 0:
            inrush_until = time.monotonic() + 0.08
        current = 250 if main else 0
        if inrush_until and main and time.monotonic() < inrush_until:
            current = args.inrush_ma
        return "<jI %d %d>\n" % (-1 if shorted else current, 20 if prog else 0)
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


def first_command(data):
    """The first command "<...>" in data and what follows it, or None."""
    m = re.search(rb"<([^>]*)>", data)
    return (m.group(1).decode(errors="replace"), data[m.end():]) if m else None


def carry_out(command, log):
    """Logs a command taken and gives its answer."""
    stamp = "%d " % (time.monotonic() * 1000) if args.stamp else ""
    log.write("%s<%s>\n" % (stamp, command))
    return "" if args.silent or hung else answer(command)


def serve(conn, log):
    """Until the client goes or is dropped."""
    global dropped
    pending = b""
    conn.settimeout(0.05)
    wifi = args.board == "MEGA" and release >= (5, 5, 15)
    while not dropped:
        if hung and args.hang_holds:
            time.sleep(0.05)
            continue
        try:
            data = conn.recv(4096)
        except (socket.timeout, InterruptedError):
            continue
        except OSError:
            return
        if not data:
            return
        if wifi and len(data) > 100:
            continue  # taken for a request of another kind
        pending += data
        while (taken := first_command(pending)) is not None:
            command, pending = taken
            reply = carry_out(command, log)
            if reply:
                try:
                    conn.sendall(reply.encode())
                except OSError:
                    return


def usb(log):
    """A board on a USB port: reset by every open of the port."""
    global main, prog, shorted
    master, slave = pty.openpty()
    tty.setraw(slave)
    publish(os.ttyname(slave))
    os.close(slave)
    poller = select.poll()
    poller.register(master, select.POLLIN)
    closed, booted, buffer = True, None, b""
    while True:
        time.sleep(args.loop_ms / 1000)
        events = dict(poller.poll(0)).get(master, 0)
        if events & select.POLLHUP:
            closed = True
            continue
        if closed:  # opened: the board resets and boots afresh
            closed, booted, buffer = False, time.monotonic() + args.boot, b""
            main = prog = shorted = False
            locos.clear()
        data = b""
        if events & select.POLLIN:
            try:
                data = os.read(master, 4096)
            except OSError:
                continue
        if booted is not None:
            if time.monotonic() < booted:
                continue  # nothing is read while it boots
            booted = None
            reply = "" if args.silent else banner() + power_report(True)
        else:
            buffer = (buffer + data)[:64]
            taken = first_command(buffer)
            if taken is None:
                continue
            command, buffer = taken
            reply = carry_out(command, log)
        try:
            os.write(master, reply.encode())
        except OSError:
            pass


with open(args.logfile, "a", buffering=1) as log:
    if args.serial:
        usb(log)
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    publish(str(server.getsockname()[1]))
    time.sleep(args.boot)  # the station sets up its network before it listens
    server.listen(1)
    while True:
        try:
            conn, _ = server.accept()
        except InterruptedError:
            continue
        serve(conn, log)
        conn.close()
        dropped = False
