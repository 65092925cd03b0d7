#!/usr/bin/env python3
"""Alive probes while the connection cap is full of half-sent heads.

Opens N connections (default 10,100: past the default cap of 10,000) that each send one byte of
a head and nothing more, waits past the grace a head has, then sends 34 alive probes, each on a
new connection with a 3 s time-out. Prints how many were answered and their latency beside the
same probes on the idle server before the flood (the reference, same run).

    /usr/bin/python3 bench/half_head_flood.py [build/QuolvarApp] [connections, default 10100]
    (needs an open-file limit above the connection count: ulimit -n)
"""

import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

from mock_server import free_port  # one free-port helper for the benches

APP = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "build", "QuolvarApp")
COUNT = int(sys.argv[2]) if len(sys.argv) > 2 else 10100


def probe(port, timeout):
    """(answered, seconds) of one alive probe on a new connection."""
    start = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as c:
            c.settimeout(timeout)
            c.sendall(b"PUT / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            reply = b""
            while chunk := c.recv(4096):
                reply += chunk
            return reply.endswith(b"I am alive"), time.monotonic() - start
    except OSError:
        return False, time.monotonic() - start


def probes(port):
    results = [probe(port, 3) for _ in range(34)]
    answered = [t * 1000 for ok, t in results if ok]
    median = f"{statistics.median(answered):.1f} ms" if answered else "-"
    return f"{len(answered)}/34 answered, median {median}, slowest {max(t for _, t in results) * 1000:.0f} ms"


def main():
    home = tempfile.mkdtemp(prefix="qv-bench-flood-")
    port = free_port()
    app = subprocess.Popen([APP, "-p", str(port), "--mock", "server"], env=dict(os.environ, HOME=home),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 10
        while not probe(port, 0.5)[0]:
            if time.monotonic() > deadline or app.poll() is not None:
                raise SystemExit("the server did not answer")
        reference = probes(port)
        held = []
        for _ in range(COUNT):
            try:
                c = socket.create_connection(("127.0.0.1", port), timeout=5)
                c.sendall(b"P")
                held.append(c)
            except OSError:
                break
        time.sleep(1.5)  # past the grace a started head has before it may be evicted
        flooded = probes(port)
        print(f"alive probes, idle server (reference): {reference}")
        print(f"alive probes, {len(held)} half-sent heads held: {flooded} (goal: 34/34)")
        for c in held:
            c.close()
    finally:
        app.terminate()
        app.wait(timeout=10)
        shutil.rmtree(home, ignore_errors=True)


main()
