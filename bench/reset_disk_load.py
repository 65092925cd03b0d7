#!/usr/bin/env python3
"""Restores while another process writes to the same disk: the alive probe's p99 and max while a
client restores a set-up (36-channel instrument, a Histogram, a Counter, a Countrate) over and
over, first on a quiet disk (the reference), then while dd writes 1.5 GB with fsync into the
same folder as the backups (goal: probe max <= 20 ms). Each build's server is pinned to one core
(QV_CORE, default 2), the clients to another (QV_CLIENT_CORE, default 3).
Usage: bench/reset_disk_load.py [build-dir ...]   (DISK_MB changes the 1536 MB written)
"""
import http.client
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from mock_server import free_port  # one free-port helper for the benches

HERE = os.path.dirname(os.path.abspath(__file__))


def rpc(port, target, method, args):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    body = json.dumps({"method": method, "params": {"args": args, "kwargs": {}}})
    conn.request("POST", target, body, {"Content-Type": "application/json"})
    reply = conn.getresponse()
    text = reply.read()
    conn.close()
    if reply.status != 200:
        raise RuntimeError(f"{method}: {reply.status} {text[:200]!r}")
    return json.loads(text)


class Prober(threading.Thread):
    """PUT / every 2 ms on one keep-alive connection; the latencies in ms."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.port, self.times, self.running = port, [], True

    def run(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        while self.running:
            start = time.perf_counter()
            conn.request("PUT", "/")
            conn.getresponse().read()
            self.times.append((time.perf_counter() - start) * 1000)
            time.sleep(0.002)

    def figures(self):
        ordered = sorted(self.times)
        return ordered[int(0.99 * (len(ordered) - 1))], ordered[-1]


def restores_during(port, document, seconds, writer=None):
    """Restores one after another for `seconds` (or while `writer` runs); probe p99, max and the
    restores' median and max in ms."""
    prober = Prober(port)
    prober.start()
    took = []
    end = time.monotonic() + seconds
    while (writer.poll() is None) if writer else time.monotonic() < end:
        start = time.perf_counter()
        rpc(port, "/rpc/", "reset", [document])
        took.append((time.perf_counter() - start) * 1000)
        time.sleep(0.2)
    prober.running = False
    prober.join()
    p99, most = prober.figures()
    return p99, most, statistics.median(took), max(took), len(took)


def measure(build, work, disk_mb):
    home = os.path.join(work, "home")
    os.makedirs(home, exist_ok=True)
    port = free_port()
    env = dict(os.environ, HOME=home)
    server = subprocess.Popen(
        ["taskset", "-c", os.environ.get("QV_CORE", "2"), os.path.join(build, "QuolvarApp"), "-p", str(port),
         "--mock", "server"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=work)
    try:
        for _ in range(500):
            try:
                rpc(port, "/rpc/", "getBackEndVersionList", [])
                break
            except OSError:
                time.sleep(0.02)
        rpc(port, "/rpc/", "createQuolvar", ["1002c1"])
        rpc(port, "/rpc/", "createMeasurement", ["1002c1", "Histogram", [1, 2, 1000, 1000]])
        rpc(port, "/rpc/", "createMeasurement", ["1002c1", "Counter", [[1, 2], 1000, 1000]])
        rpc(port, "/rpc/", "createMeasurement", ["1002c1", "Countrate", [[1, 2, 3]]])
        document = rpc(port, "/rpc/", "save", [])
        quiet = restores_during(port, document, 5)
        big = os.path.join(home, "disk-load")
        writer = subprocess.Popen(["dd", "if=/dev/zero", f"of={big}", "bs=1M", f"count={disk_mb}", "conv=fsync"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        loaded = restores_during(port, document, 0, writer)
        os.remove(big)
        return quiet, loaded
    finally:
        server.terminate()
        server.wait()


def main():
    builds = sys.argv[1:] or [os.path.join(HERE, "..", "build")]
    disk_mb = int(os.environ.get("DISK_MB", "1536"))
    os.sched_setaffinity(0, {int(os.environ.get("QV_CLIENT_CORE", "3"))})
    print(f"restores every 200 ms with the alive probe every 2 ms; dd writes {disk_mb} MB with fsync beside "
          f"the backups; load average {' '.join(open('/proc/loadavg').read().split()[:3])}")
    print(f"  {'build':40s} {'disk':6s} {'probe p99':>9s} {'max ms':>8s} {'restore median':>15s} {'max ms':>8s} {'count':>6s}")
    for build in builds:
        work = tempfile.mkdtemp(prefix="qv-bench-reset.", dir=os.environ.get("BENCH_DIR", os.path.join(HERE, "..")))
        try:
            quiet, loaded = measure(os.path.abspath(build), work, disk_mb)
            for label, (p99, most, median, longest, count) in (("quiet", quiet), ("dd", loaded)):
                goal = "" if label == "quiet" or most <= 20 else " !"
                print(f"  {build:40s} {label:6s} {p99:9.1f} {most:8.1f}{goal:2s} {median:13.1f} {longest:8.1f} {count:6d}")
        finally:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
