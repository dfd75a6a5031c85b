#!/usr/bin/env python3
"""vurida-dec over a whole decoder library, as a user runs it on JMRI's: one run over
every family file. The library is made here, in the library's own format, to the
proportions of the real one: hundreds of family files, each including shared parts by
web address and by relative path, parts including parts three levels deep, and a
thousand part files beside them. The run's own CPU time (user and system, from the
kernel's accounting of the child) is held to its goals; a figure above its goal fails.

usage: bench/decimport.py BINARY [--families N] [--slack F] [--keep DIR]
  BINARY        the console; vurida-dec is the program beside it
  --families N  family files (default 575)
  --slack F     the goals times F (a busy machine)
  --keep DIR    make the library in DIR and leave it there (to measure by hand)"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

SYSTEM_GOAL = 0.1  # seconds of system time for the whole run
TIME_LIMIT = 300  # a run that takes longer has hung

WEB = "http://jmri.org/xml/decoders/"
MAKERS = ["maker%02d" % i for i in range(24)]


def variable(rng, cv, label):
    kind = rng.choice(["decVal", "enumVal", "decVal", "hexVal"])
    mask = ' mask="XXXXVVVV"' if rng.random() < 0.2 else ""
    return ('  <variable item="%s" CV="%d"%s default="%d">\n    <%s/>\n'
            '    <label>%s</label>\n    <label xml:lang="de">%s (de)</label>\n  </variable>\n'
            % (label, cv, mask, rng.randrange(256), kind, label, label))


def part(rng, name, first, count, includes):
    body = "".join(variable(rng, first + k, "%s %d" % (name, k)) for k in range(count))
    body += "".join('  <xi:include href="%s"/>\n' % href for href in includes)
    return ('<?xml version="1.0" encoding="utf-8"?>\n'
            '<variables xmlns:xi="http://www.w3.org/2001/XInclude">\n%s</variables>\n' % body)


def family(rng, index, includes):
    maker = MAKERS[index % len(MAKERS)]
    models = "".join('      <model model="Model %d-%d" numOuts="%d" numFns="%d"/>\n'
                     % (index, m, rng.randrange(2, 9), rng.randrange(4, 29))
                     for m in range(rng.randrange(1, 7)))
    own = "".join(variable(rng, 112 + k, "Own %d" % k) for k in range(rng.randrange(10, 60)))
    incs = "".join('      <xi:include href="%s"/>\n' % href for href in includes)
    return ('<?xml version="1.0" encoding="utf-8"?>\n'
            '<decoder-config xmlns:xi="http://www.w3.org/2001/XInclude">\n'
            '  <version author="bench" version="1" lastUpdated="20260101"/>\n'
            '  <decoder>\n    <family name="Family %d" mfg="%s">\n%s    </family>\n'
            '    <programming direct="yes" paged="yes" register="yes" ops="yes"/>\n'
            '    <variables>\n%s%s    </variables>\n  </decoder>\n'
            '  <pane name="Sound"><xi:include href="%s"/></pane>\n</decoder-config>\n'
            % (index, maker, models, incs, own, WEB + "parts/pane.xml"))


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def makelibrary(root, families, rng):
    """The folder that holds decoders/, and the family files in it."""
    dec = os.path.join(root, "decoders")
    # The standard's parts, the deepest level: included by everything above them.
    nmra = ["nmra/std%02d.xml" % i for i in range(12)]
    for i, p in enumerate(nmra):
        write(os.path.join(dec, p), part(rng, "Std%d" % i, 1 + 8 * i, 8, []))
    write(os.path.join(dec, "parts/pane.xml"), "<pane/>\n")
    # Shared parts that include the standard's, by web address.
    shared = ["parts/shared%03d.xml" % i for i in range(200)]
    for i, p in enumerate(shared):
        incs = [WEB + n for n in rng.sample(nmra, 2)]
        write(os.path.join(dec, p), part(rng, "Shared%d" % i, 300 + i, 6, incs))
    # Each maker's parts, which include shared ones relatively ("../parts/...").
    makerparts = {}
    for m in MAKERS:
        names = ["%s/p%02d.xml" % (m, i) for i in range(34)]
        makerparts[m] = names
        for i, p in enumerate(names):
            incs = ["../" + n for n in rng.sample(shared, 2)]
            write(os.path.join(dec, p), part(rng, "%s %d" % (m, i), 500 + i * 4, 4, incs))
    files = []
    for i in range(families):
        maker = MAKERS[i % len(MAKERS)]
        incs = [WEB + n for n in rng.sample(nmra, 4)]
        incs += [WEB + n for n in rng.sample(shared, 6)]
        incs += rng.sample(makerparts[maker], 8)  # relative to the family file
        f = os.path.join(dec, "Family_%03d.xml" % i)
        write(f, family(rng, i, incs))
        files.append(f)
    return files


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("binary")
    ap.add_argument("--families", type=int, default=575)
    ap.add_argument("--slack", type=float, default=1.0)
    ap.add_argument("--keep")
    a = ap.parse_args()
    dec = os.path.join(os.path.dirname(os.path.abspath(a.binary)), "vurida-dec")
    work = a.keep or tempfile.mkdtemp(prefix="vurida-bench-dec.")
    try:
        lib = os.path.join(work, "xml")
        files = makelibrary(lib, a.families, random.Random(37))
        out = os.path.join(work, "out")
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        start = time.monotonic()
        proc = subprocess.Popen([dec, "--lib", lib, "--out", out] + files,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            _, err = proc.communicate(timeout=TIME_LIMIT)
        except subprocess.TimeoutExpired:
            proc.kill()
            print("FAIL: vurida-dec took more than %d s" % TIME_LIMIT)
            return 1
        wall = time.monotonic() - start
        # The child's own times, as the kernel counted them once it was reaped: the only
        # child this process has.
        times = os.times()
        if proc.returncode != 0:
            print("FAIL: vurida-dec exit status %d: %s" % (proc.returncode, err[:300]))
            return 1
        written = len(os.listdir(out))
        system, user = times.children_system, times.children_user
        goal = SYSTEM_GOAL * a.slack
        print("vurida-dec over %d family files: %d type files, %.2f s, user %.2f s"
              % (len(files), written, wall, user))
        ok = system <= goal
        print("  system time %.3f s (goal <= %.3f s)%s" % (system, goal, "" if ok else "  FAIL"))
        return 0 if ok else 1
    finally:
        if not a.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
