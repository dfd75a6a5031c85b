# The far end of a serial line for the end-to-end tests: opens a pseudo-terminal,
# writes its name to WORK/pty.txt, then takes its steps in order. For each step it
# waits for the file WORK/STEP and writes the file's bytes to the line in one write,
# as a USB-serial adapter hands over a chunk; the step "close" hangs up the line. With
# --rate, each step's bytes go at that many bytes a second instead, as a line carries
# them: what is due every 2 ms.
#   python3 farend.py WORK [--rate BYTES] STEP...
import os
import sys
import time

work, steps = sys.argv[1], sys.argv[2:]
rate = None
if steps[:1] == ["--rate"]:
    rate, steps = float(steps[1]), steps[2:]


def paced(data):
    start, sent = time.monotonic(), 0
    while sent < len(data):
        time.sleep(0.002)
        due = min(len(data), int((time.monotonic() - start) * rate))
        if due > sent:
            sent += os.write(master, data[sent:due])
    return sent

master, slave = os.openpty()
with open(os.path.join(work, "pty.tmp"), "w") as f:
    f.write(os.ttyname(slave))
os.rename(os.path.join(work, "pty.tmp"), os.path.join(work, "pty.txt"))

deadline = time.time() + 90
for step in steps:
    path = os.path.join(work, step)
    while not os.path.exists(path):
        if time.time() > deadline:
            sys.exit(1)
        time.sleep(0.02)
    if step == "close":
        break
    with open(path, "rb") as f:
        data = f.read()
    if (paced(data) if rate else os.write(master, data)) != len(data):
        sys.exit(1)
os.close(master)
os.close(slave)
