#!/usr/bin/env python3
"""Clients that crowd the console's servers from one address, while another address
still gets in. Run in a network of its own where 10.77.0.1 and 10.77.0.2 are this machine's.

  crowding.py PHONEPORT WEBPORT    exits 0 when the servers behaved, else prints why
"""
import socket
import sys
import time

CROWD, OTHER = "10.77.0.2", "10.77.0.1"


def connect(source, port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind((source, 0))
    s.connect((OTHER, port))
    s.settimeout(5)
    return s


def received(s, until, seconds=5.0):
    """What s sends until until(data) holds, it closes, or the time is up."""
    data, end = b"", time.time() + seconds
    s.settimeout(0.1)
    while time.time() < end and not until(data):
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            continue
        if not chunk:
            break
        data += chunk
    return data


def closed(s, seconds):
    """Whether s is closed by the server within seconds."""
    end = time.time() + seconds
    s.settimeout(0.1)
    while time.time() < end:
        try:
            if not s.recv(65536):
                return True
        except socket.timeout:
            continue
        except ConnectionResetError:
            return True
    return False


def phones(port):
    crowd = [connect(CROWD, port) for _ in range(4)]
    for s in crowd:
        if b"VN2.0" not in received(s, lambda d: b"VN2.0" in d):
            return "a phone of the crowd's first four was not served"
    late = connect(CROWD, port)
    said = received(late, lambda d: False, 2.0)
    if b"HMNo room: vurida serves 4 phones from one address" not in said:
        return "the crowd's fifth phone was not told: %r" % said[:200]
    other = connect(OTHER, port)
    if b"VN2.0" not in received(other, lambda d: b"VN2.0" in d):
        return "a phone from another address was locked out"
    crowd.pop().close()
    time.sleep(0.2)  # the server notices the one that left at its next wait
    again = connect(CROWD, port)
    if b"VN2.0" not in received(again, lambda d: b"VN2.0" in d):
        return "no place again for the crowd after one of its phones left"
    return None


def pages(port):
    opened = time.time()
    idle = [connect(CROWD, port) for _ in range(16)]  # they never ask for anything
    time.sleep(0.3)
    late = connect(CROWD, port)
    said = received(late, lambda d: False, 2.0)
    if not said.startswith(b"HTTP/1.1 429") or b"Too many connections" not in said:
        return "the crowd's 17th connection was not told: %r" % said[:200]
    other = connect(OTHER, port)
    other.sendall(b"GET / HTTP/1.1\r\nHost: %s:%d\r\n\r\n" % (OTHER.encode(), port))
    if not received(other, lambda d: b"\r\n\r\n" in d).startswith(b"HTTP/1.1 200"):
        return "a browser from another address was locked out"
    if not all(closed(s, 9 - (time.time() - opened)) for s in idle):
        return "connections that asked for nothing were kept 9 s"
    took = time.time() - opened
    if took > 6:  # 10 s was a place held by a connection that asks for nothing
        return "connections that asked for nothing were kept %.1f s" % took
    print("idle connections closed after %.1f s" % took, flush=True)
    # The machine's own connections are not counted by address, only all together.
    local = []
    for _ in range(96):
        s = socket.create_connection(("127.0.0.1", port))
        local.append(s)
    late = socket.create_connection(("127.0.0.1", port))
    said = received(late, lambda d: False, 2.0)
    if not said.startswith(b"HTTP/1.1 503") or b"try again" not in said:
        return "the 97th connection was not told: %r" % said[:200]
    return None


def main():
    for what, port in ((phones, int(sys.argv[1])), (pages, int(sys.argv[2]))):
        why = what(port)
        if why:
            print("FAIL: " + why)
            return 1
    return 0


sys.exit(main())
