#!/usr/bin/python3
"""The cost of the real binary as a user's machine sees it, one setup at a time: the
console runs on a pseudo-terminal of 80x25 in a folder of its own, with the fakes of the
end-to-end tests as station and phones, and is measured over a window that starts some
seconds after its first prompt. Wake-ups are the voluntary context switches of all its
threads, CPU their time on a processor from the scheduler's counters, as a share of one
core. Each line says the goal it is held to; a figure above its goal fails the run.

A setup that has no result in time (the window and a minute beside) fails, so the run
never hangs.

usage: bench/process.py BINARY [--from S] [--window S] [--slack F] [SETUP...]
  --from S    the window starts S seconds after the first prompt (default 2)
  --window S  its length (default 45: past the idle clear at 31 s)
  --slack F   the goals times F (a test on a busy machine)
  SETUP       some of the setups below (default: all, run side by side)"""
import argparse
import os
import pty
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import fcntl
import threading
import time
import uuid

HERE = os.path.dirname(os.path.realpath(__file__))
FAKES = os.path.join(HERE, "..", "tests", "e2e")


class Console:
    """The binary on a pseudo-terminal whose output is read and dropped."""

    running = []

    def __init__(self, binary, args):
        Console.running.append(self)
        self.work = tempfile.mkdtemp(prefix="vurida-bench.")
        shutil.copy(binary, os.path.join(self.work, "vurida"))
        self.master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        env = dict(os.environ, TERM="xterm-256color")
        self.proc = subprocess.Popen(["./vurida"] + args, cwd=self.work, stdin=slave,
                                     stdout=slave, stderr=subprocess.DEVNULL, env=env,
                                     start_new_session=True)
        os.close(slave)
        self.seen = b""
        self.shown = threading.Condition()
        self.prompt = threading.Event()
        threading.Thread(target=self._drain, daemon=True).start()

    def _drain(self):
        while True:
            try:
                data = os.read(self.master, 65536)
            except OSError:
                return
            if not data:
                return
            with self.shown:
                self.seen = (self.seen + data)[-65536:]
                self.shown.notify_all()
            if b"->" in self.seen:
                self.prompt.set()

    def waittrace(self, pattern, limit=15):
        """Waits until the driver trace holds a line matching pattern."""
        end = time.monotonic() + limit
        while time.monotonic() < end:
            try:
                with open(self.path("trace.txt"), "rb") as f:
                    if re.search(pattern, f.read()):
                        return
            except OSError:
                pass
            time.sleep(0.05)
        raise RuntimeError("the trace never held %r" % pattern)

    def type(self, keys, expect, limit=15):
        """Types keys and waits until the screen output shows expect."""
        with self.shown:
            self.seen = b""
        os.write(self.master, keys)
        with self.shown:
            if not self.shown.wait_for(lambda: expect in self.seen, limit):
                raise RuntimeError("the console never showed %r" % expect)

    def path(self, name):
        return os.path.join(self.work, name)

    def counters(self):
        """Voluntary switches and nanoseconds on a processor, summed over the threads."""
        switches = ns = 0
        task = "/proc/%d/task" % self.proc.pid
        for t in os.listdir(task):
            try:
                with open(os.path.join(task, t, "status")) as f:
                    for line in f:
                        if line.startswith("voluntary_ctxt_switches:"):
                            switches += int(line.split()[1])
                with open(os.path.join(task, t, "schedstat")) as f:
                    ns += int(f.read().split()[0])
            except OSError:
                pass  # a thread that ended meanwhile
        return switches, ns, time.monotonic_ns()

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        os.close(self.master)
        shutil.rmtree(self.work, ignore_errors=True)


class Load:
    """Something that drives the console during a setup: a thread until stopped. The
    window starts settle seconds after it started at the earliest."""

    settle = 0

    def __init__(self):
        self.stopping = threading.Event()
        self.thread = None
        self.error = None

    def start(self, console):
        def run():
            try:
                self.run(console)
            except Exception as e:  # reported with the setup's line
                self.error = "%s: %s" % (type(self).__name__, e)
        self.thread = threading.Thread(target=run, daemon=True)
        self.thread.start()

    def stop(self):
        self.stopping.set()
        if self.thread:
            self.thread.join(10)

    def run(self, console):
        self.stopping.wait()

    def verify(self, console):
        """Why the run was wrong, or None."""
        return self.error


def freeport():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Phones(Load):
    """Phones as the apps behave: each says who it is, turns the heartbeat on when told
    the period and keeps it fed at half of it, the phones spread over the period. With
    rate, each also drives a locomotive of its own with that many speed lines a second."""

    def __init__(self, port, count, rate=0):
        super().__init__()
        self.port, self.count, self.rate = port, count, rate
        self.sent = 0

    def run(self, console):
        socks = []
        for i in range(self.count):
            s = socket.create_connection(("127.0.0.1", self.port), 10)
            s.sendall(b"HU%s\nNbench-%d\n" % (uuid.uuid4().hex.encode(), i))
            socks.append(s)
        period = [None] * self.count
        beat = [None] * self.count
        speed = [None] * self.count
        pending = [b""] * self.count
        while not self.stopping.is_set():
            now = time.monotonic()
            for i, s in enumerate(socks):
                if period[i] and now >= beat[i]:
                    s.sendall(b"*+\n")
                    beat[i] += period[i] / 2
                if speed[i] is not None and now >= speed[i]:
                    s.sendall(b"MTAS%d<;>V%d\n" % (3 + i, 10 + (self.sent % 100)))
                    self.sent += 1
                    speed[i] += 1 / self.rate
            ready, _, _ = select.select(socks, [], [], 0.002 if self.rate else 0.05)
            for s in ready:
                i = socks.index(s)
                data = s.recv(65536)
                if not data:
                    raise RuntimeError("phone %d was dropped" % i)
                pending[i] += data
                while b"\n" in pending[i]:
                    line, pending[i] = pending[i].split(b"\n", 1)
                    line = line.rstrip(b"\r")
                    if line[:1] == b"*" and line[1:].isdigit() and period[i] is None:
                        period[i] = int(line[1:])
                        s.sendall(b"*+\n")
                        beat[i] = time.monotonic() + period[i] / 2 * (1 + i / self.count)
                        if self.rate:
                            s.sendall(b"MT+S%d<;>S%d\n" % (3 + i, 3 + i))
                            speed[i] = time.monotonic() + i / self.count / self.rate
        for s in socks:
            s.close()


class Station(Load):
    """The fake DCC-EX station of the tests, of one release."""

    def __init__(self, release):
        super().__init__()
        self.release = release
        self.portfile = tempfile.mktemp(prefix="vurida-bench-port.")
        self.fake = subprocess.Popen(
            [sys.executable, os.path.join(FAKES, "fakedccex.py"), self.portfile,
             os.devnull, "--release", release], stdout=subprocess.DEVNULL)
        for _ in range(200):
            if os.path.exists(self.portfile):
                break
            time.sleep(0.05)
        with open(self.portfile) as f:
            self.port = int(f.read())
        os.unlink(self.portfile)

    def stop(self):
        super().stop()
        self.fake.terminate()
        self.fake.wait(10)


class Bus(Load):
    """The far end of the COM1 line: switch packets at the line's full rate, 960 bytes
    a second, each written when its four bytes would have crossed a 9600 baud line.
    Every packet must come out as its switch command in the driver trace."""

    def __init__(self):
        super().__init__()
        self.master, self.slave = pty.openpty()
        self.name = os.ttyname(self.slave)
        self.packets = 0

    def run(self, console):
        start = time.monotonic()
        while not self.stopping.is_set():
            due = start + self.packets * 4 / 960
            left = due - time.monotonic()
            if left > 0:
                time.sleep(left)
            a = self.packets % 250
            os.write(self.master, bytes([0x52, a, 8 | (self.packets // 250) % 8, 0]))
            self.packets += 1

    def verify(self, console):
        if self.error:
            return self.error
        # What the line still held when the writer stopped needs a moment to arrive.
        for _ in range(100):
            with open(console.path("trace.txt"), "rb") as f:
                got = f.read().count(b"AH=21 ")
            if got >= self.packets:
                break
            time.sleep(0.1)
        os.close(self.master)
        os.close(self.slave)
        if got != self.packets:
            return "%d packets sent, %d switch commands carried out" % (self.packets, got)
        return None


class MixedBus(Bus):
    """The bus at the same full rate with packets of every length, 2 to 17 bytes, runs of
    17-byte ones back to back among them: their data bytes are 52h, so that a byte lost
    turns them into switch commands that were never sent."""

    LENGTHS = [4, 17, 17, 17, 4, 2, 9, 4, 16, 3, 4, 17, 5, 4]

    def run(self, console):
        start, sent, i = time.monotonic(), 0, 0
        while not self.stopping.is_set():
            length = self.LENGTHS[i % len(self.LENGTHS)]
            i += 1
            left = start + sent / 960 - time.monotonic()
            if left > 0:
                time.sleep(left)
            if length == 4:
                a = self.packets % 250
                packet = bytes([0x52, a, 8 | (self.packets // 250) % 8, 0])
                self.packets += 1
            else:
                packet = bytes([0x60 | (length - 2)] + [0x52] * (length - 1))
            os.write(self.master, packet)
            sent += length


class Keys(Load):
    """Keys typed once at the start that leave the console waiting: a dialog, the
    emergency hold, service mode."""

    def __init__(self, keys, expect, settle):
        super().__init__()
        self.keys, self.expect, self.settle = keys, expect, settle

    def run(self, console):
        console.type(self.keys, self.expect)
        self.stopping.wait()


class Z21Station(Load):
    """The fake Z21 station of the tests on loopback UDP."""

    def __init__(self, build):
        super().__init__()
        self.dir = tempfile.mkdtemp(prefix="vurida-bench-z21.")
        portfile = os.path.join(self.dir, "port")
        self.fake = subprocess.Popen([os.path.join(build, "tests", "fakez21"), portfile,
                                      os.path.join(self.dir, "log")], stdout=subprocess.DEVNULL)
        for _ in range(200):
            if os.path.exists(portfile) and os.path.getsize(portfile):
                break
            time.sleep(0.05)
        with open(portfile) as f:
            self.port = int(f.read())

    def stop(self):
        super().stop()
        self.fake.terminate()
        self.fake.wait(10)
        shutil.rmtree(self.dir, ignore_errors=True)


class Pages(Load):
    """Browser pages on the console's WebSocket, each saying it is alive every 2 s as
    the page does, and reading what it is told."""

    ALIVE = 2.0

    def __init__(self, port, count):
        super().__init__()
        self.port, self.count = port, count

    def connect(self):
        from wsproto import ConnectionType, WSConnection
        from wsproto.events import AcceptConnection, Request
        for _ in range(200):
            try:
                sock = socket.create_connection(("127.0.0.1", self.port), 10)
                break
            except ConnectionRefusedError:
                time.sleep(0.05)
        ws = WSConnection(ConnectionType.CLIENT)
        sock.sendall(ws.send(Request(
            host="127.0.0.1:%d" % self.port, target="/ws", subprotocols=["vurida"],
            extra_headers=[(b"origin", b"http://127.0.0.1:%d" % self.port)])))
        while True:  # the socket's time-out ends a handshake that never comes
            data = sock.recv(1 << 20)
            if not data:
                raise RuntimeError("the console closed a page before it opened")
            ws.receive_data(data)
            if any(isinstance(e, AcceptConnection) for e in ws.events()):
                return sock, ws

    def run(self, console):
        from wsproto.events import Message
        pages = [self.connect() for _ in range(self.count)]
        alive = time.monotonic()
        while not self.stopping.is_set():
            if time.monotonic() >= alive:
                for sock, ws in pages:
                    sock.sendall(ws.send(Message(data='{"type":"alive"}')))
                alive += self.ALIVE
            ready, _, _ = select.select([p[0] for p in pages], [], [], 0.05)
            for sock in ready:
                ws = next(w for s, w in pages if s is sock)
                data = sock.recv(1 << 20)
                if not data:
                    raise RuntimeError("a page was closed")
                ws.receive_data(data)
                list(ws.events())
        for sock, _ in pages:
            sock.close()


class Levers(Load):
    """Hand throttles 1..count plugged in through the sim control channel, each tied to
    a locomotive of its own, each lever moving between stop and full speed rate times a
    second, the levers spread over the period. Every move must reach the driver as its
    locomotive's new speed."""

    settle = 4

    def __init__(self, count, rate=10):
        super().__init__()
        self.count, self.rate = count, rate
        self.moves = 0

    def run(self, console):
        for _ in range(200):
            if os.path.exists(console.path("ctl")):
                break
            time.sleep(0.05)
        control = os.open(console.path("ctl"), os.O_WRONLY)
        try:
            for n in range(1, self.count + 1):
                os.write(control, b"throttle %d 0\n" % n)
                os.write(console.master, b"l%d %d\r" % (n, n))
                console.waittrace(rb"AH=0A AL=[0-9A-F]{2} BL=%02X " % n)
            start, step = time.monotonic(), 1 / (self.rate * self.count)
            while not self.stopping.is_set():
                left = start + self.moves * step - time.monotonic()
                if left > 0:
                    time.sleep(left)
                n = self.moves % self.count + 1
                up = (self.moves // self.count) % 2 == 0
                os.write(control, b"throttle %d %d\n" % (n, 150 if up else 0))
                self.moves += 1
        finally:
            os.close(control)

    def verify(self, console):
        if self.error:
            return self.error
        # Each move is a new speed, stop or full, for the lever's locomotive.
        for _ in range(50):
            with open(console.path("trace.txt"), "rb") as f:
                trace = f.read()
            got = sum(len(re.findall(rb"AH=0C AL=[0-9A-F]{2} BL=%02X " % n, trace))
                      for n in range(1, self.count + 1))
            if got >= self.moves:
                return None
            time.sleep(0.1)
        return "%d lever moves, %d speeds sent" % (self.moves, got)


class Joysticks(Load):
    """Joysticks as hand throttles 1..count (FIFOs carrying js_event records, as the
    joystick interface delivers them), each tied to a locomotive of its own, each lever
    swept back and forth with rate events a second, as a stick moved by hand streams
    them. Each locomotive must follow its stick."""

    settle = 4

    def __init__(self, count, rate=200):
        super().__init__()
        self.count, self.rate = count, rate
        self.dir = tempfile.mkdtemp(prefix="vurida-bench-js.")
        self.paths = [os.path.join(self.dir, "js%d" % n) for n in range(self.count)]
        self.ends = []
        for path in self.paths:
            os.mkfifo(path)
            self.ends.append(os.open(path, os.O_RDWR | os.O_NONBLOCK))

    def options(self):
        options = []
        for n, path in enumerate(self.paths, 1):
            options += ["--throttle", "%d=%s" % (n, path)]
        return options

    def run(self, console):
        for n in range(1, self.count + 1):
            os.write(console.master, b"l%d %d\r" % (n, n))
            console.waittrace(rb"AH=0A AL=[0-9A-F]{2} BL=%02X " % n)
        start, sent = time.monotonic(), 0
        while not self.stopping.is_set():
            left = start + sent / (self.rate * self.count) - time.monotonic()
            if left > 0:
                time.sleep(left)
            n, k = sent % self.count, sent // self.count
            # Uncalibrated, a lever stops only at its end: a tenth of each sweep there.
            value = -32767 if k % 20 < 2 else k % 20 * 3200 - 32000
            os.write(self.ends[n], struct.pack("<IhBB", sent & 0xFFFFFFFF, value, 2, 0))
            sent += 1

    def verify(self, console):
        if self.error:
            return self.error
        with open(console.path("trace.txt"), "rb") as f:
            trace = f.read()
        still = [n for n in range(1, self.count + 1)
                 if len(re.findall(rb"AH=0C AL=[0-9A-F]{2} BL=%02X " % n, trace)) < 10]
        return "locomotives %s hardly moved" % still if still else None

    def stop(self):
        super().stop()
        for end in self.ends:
            os.close(end)
        self.ends = []
        shutil.rmtree(self.dir, ignore_errors=True)


class Together(Load):
    """Several loads at once."""

    def __init__(self, *loads):
        super().__init__()
        self.loads = loads
        self.settle = max(l.settle for l in loads)

    def start(self, console):
        for l in self.loads:
            l.start(console)

    def stop(self):
        for l in self.loads:
            l.stop()

    def verify(self, console):
        for l in self.loads:
            why = l.verify(console)
            if why:
                return why
        return None


# The setups; the goals: asleep as `top -d 1` is whatever is connected (2 wake-ups a
# second), and each client adds only what it sends.
def bare(build):
    return [], Load()


def traced(build):
    return ["--trace", "trace.txt"], Load()


def keys(typed, expect, settle=2):
    def setup(build):
        return ["--trace", "trace.txt"], Keys(typed, expect, settle)
    return setup


def phones(build):
    port = freeport()
    return ["--withrottle", "127.0.0.1:%d" % port], Phones(port, 16)


def phonespeeds(build):
    port = freeport()
    return ["--withrottle", "127.0.0.1:%d" % port], Phones(port, 16, rate=20)


def pages(count):
    def setup(build):
        port = freeport()
        return ["--web", "127.0.0.1:%d" % port], Pages(port, count)
    return setup


def station(release):
    def setup(build):
        s = Station(release)
        return ["--station", "dccex:127.0.0.1:%d" % s.port], s
    return setup


def z21(build):
    s = Z21Station(build)
    return ["--station", "z21:127.0.0.1:%d" % s.port, "--station-wait", "20"], s


def levers(count):
    def setup(build):
        return ["--trace", "trace.txt", "--sim-control", "ctl"], Levers(count)
    return setup


def joysticks(count):
    def setup(build):
        j = Joysticks(count)
        return ["--trace", "trace.txt"] + j.options(), j
    return setup


def bus(kind=Bus):
    def setup(build):
        b = kind()
        return ["--trace", "trace.txt", "--com1", b.name], b
    return setup


def busphonespage(build):
    b, phone, page = Bus(), freeport(), freeport()
    return (["--trace", "trace.txt", "--com1", b.name, "--withrottle", "127.0.0.1:%d" % phone,
             "--web", "127.0.0.1:%d" % page],
            Together(b, Phones(phone, 16), Pages(page, 1)))


# name: (what, goal wake-ups/s, goal % of a core, options and load)
SETUPS = {
    "idle": ("idle, sim station, no options", 2, 0.2, bare),
    "idle-trace": ("idle, --trace", 2, 0.2, traced),
    "idle-dialog": ("idle, a dialog left open", 2, 0.2, keys(b"l", b"Enter loco number:")),
    "idle-emergency": ("idle, the emergency hold", 2, 0.2,
                       keys(b" ", b"Reset the EMERGENCY status", settle=5)),
    "idle-service": ("idle, service mode", 2, 0.2, keys(b"s", b"Service Mode", settle=5)),
    # 16 heartbeats every 5 s: 3.2 lines a second.
    "idle-phones": ("idle, 16 phones with heartbeats", 6, 0.2, phones),
    "idle-web": ("idle, --web, no page open", 2, 0.2, pages(0)),
    # The page says it is alive every 2 s.
    "idle-web-page": ("idle, --web, one page open", 3, 0.2, pages(1)),
    "idle-dccex-4.1": ("idle, DCC-EX 4.1 station", 2, 0.2, station("4.1.0")),
    # The short detection asks for the currents four times a second: each a question
    # and its answer on the station's thread.
    "idle-dccex-5.4": ("idle, DCC-EX 5.4 station (currents)", 10, 0.2, station("5.4.0")),
    "idle-z21": ("idle, Z21 station", 2, 0.2, z21),
    "lever": ("one lever moving, 10 changes/s", 25, 0.5, levers(1)),
    "levers": ("eight levers moving, 10 changes/s each", 150, 2.0, levers(8)),
    # No more passes than the track carries speeds, whatever the sticks stream.
    "joysticks": ("eight joysticks streaming 200 events/s each", 150, 3.0, joysticks(8)),
    "bus": ("COM1 bus at 960 bytes/s, none lost", None, 2.0, bus()),
    "bus-lengths": ("COM1 bus, packets of 2-17 bytes, none lost", None, 2.0, bus(MixedBus)),
    "bus-phones-page": ("COM1 bus, 16 phones and a page open", None, 1.5, busphonespage),
    "phone-speeds": ("16 phones x 20 speed lines/s", None, 4.0, phonespeeds),
}


def measure(binary, name, first, window, slack, results):
    what, maxwake, maxcpu, setup = SETUPS[name]
    try:
        args, load = setup(os.path.dirname(binary))
    except Exception as e:
        results[name] = (what, None, None, "no setup: %s" % e)
        return
    console = Console(binary, args)
    try:
        if not console.prompt.wait(30):
            results[name] = (what, None, None, "the console never showed its prompt")
            return
        load.start(console)
        time.sleep(max(first, load.settle))
        s0, c0, t0 = console.counters()
        time.sleep(window)
        s1, c1, t1 = console.counters()
        load.stop()
        wake = (s1 - s0) * 1e9 / (t1 - t0)
        cpu = (c1 - c0) * 100 / (t1 - t0)
        why = load.verify(console)
        if why is None and maxwake is not None and wake > maxwake * slack:
            why = "above %g wake-ups/s" % (maxwake * slack)
        if why is None and cpu > maxcpu * slack:
            why = "above %g %% of a core" % (maxcpu * slack)
        results[name] = (what, wake, cpu, why)
    finally:
        load.stop()
        console.stop()


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("binary")
    parser.add_argument("--from", dest="first", type=float, default=2)
    parser.add_argument("--window", type=float, default=45)
    parser.add_argument("--slack", type=float, default=1)
    parser.add_argument("setups", nargs="*")
    a = parser.parse_intermixed_args()
    for n in a.setups:
        if n not in SETUPS:
            parser.error("no setup %s (there are %s)" % (n, ", ".join(SETUPS)))
    binary = os.path.realpath(a.binary)
    names = a.setups or list(SETUPS)
    results = {}
    threads = [threading.Thread(target=measure, args=(binary, n, a.first, a.window, a.slack,
                                                      results), daemon=True) for n in names]
    for t in threads:
        t.start()
    # The prompt, the settling, the window and the stopping, with room to spare: a setup
    # still running then is hung, and fails.
    limit = time.monotonic() + 30 + max(a.first, 5) + a.window + 60
    for t in threads:
        t.join(max(0, limit - time.monotonic()))
    hung = any(t.is_alive() for t in threads)
    print("%-42s %10s %10s   %s" % ("whole process, %g s from %g s" % (a.window, a.first),
                                    "wake-ups/s", "% of core", "goal"))
    failed = False
    for n in names:
        what, wake, cpu, why = results.get(n, (SETUPS[n][0], None, None,
                                               "no result in time (hung)"))
        maxwake, maxcpu = SETUPS[n][1], SETUPS[n][2]
        goal = ("<= %g/s, " % (maxwake * a.slack) if maxwake else "") + "<= %g %%" % (maxcpu * a.slack)
        figures = ("%10.1f %10.3f" % (wake, cpu)) if wake is not None else "%21s" % "-"
        print("%-42s %s   %s%s" % (what, figures, goal, "  FAIL: " + why if why else ""))
        failed |= why is not None
    if hung:
        sys.stdout.flush()
        for console in Console.running:
            console.proc.kill()
        os._exit(1)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
