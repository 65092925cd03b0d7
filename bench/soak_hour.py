#!/usr/bin/env python3
"""An hour as a lab uses the server: three pollers read a Histogram's data, a Counter's data and
the instrument's settings every 100 ms, a Countrate records to the data folder, and the set-up is
restored from its saved document every minute (the recording started again after it). Prints the
server's resident memory and the alive probe's max each minute; at the end, memory at the last
minute beside minute 10 (goal: within 1 MB). MINUTES changes the hour; the server is pinned to
QV_CORE (default 2), the clients to QV_CLIENT_CORE (default 3).
Usage: bench/soak_hour.py [build-dir]
"""
import http.client
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from mock_server import free_port  # one free-port helper for the benches

HERE = os.path.dirname(os.path.abspath(__file__))


class Client:
    def __init__(self, port):
        self.conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)

    def rpc(self, target, method, *args):
        body = json.dumps({"method": method, "params": {"args": list(args), "kwargs": {}}})
        self.conn.request("POST", target, body, {"Content-Type": "application/json"})
        reply = self.conn.getresponse()
        text = reply.read()
        return reply.status, text


def rss_mb(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    return 0.0


class SetUp:
    """The measurements' routes, read again after every restore."""

    def __init__(self):
        self.lock = threading.Lock()
        self.routes = {}

    def learn(self, client):
        status, text = client.rpc("/rpc/1002c1", "getSettings")
        routes = {m["read_settings"]["name"]: f"/rpc/1002c1/{m['id']}" for m in json.loads(text)["measurements"]}
        with self.lock:
            self.routes = routes

    def route(self, name):
        with self.lock:
            return self.routes.get(name)


def poll(port, setup, name, method, stop, failures):
    client = Client(port)
    while not stop.is_set():
        route = setup.route(name) if name else "/rpc/1002c1"
        if route:
            status, text = client.rpc(route, method)
            if status != 200 and b"could not be found" not in text and b"not found" not in text:
                failures.append(f"{method} {status} {text[:120]!r}")
        time.sleep(0.1)


def probe(port, stop, worst):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    while not stop.is_set():
        start = time.perf_counter()
        conn.request("PUT", "/")
        conn.getresponse().read()
        worst[0] = max(worst[0], (time.perf_counter() - start) * 1000)
        time.sleep(0.01)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build"))
    minutes = int(os.environ.get("MINUTES", "60"))
    os.sched_setaffinity(0, {int(os.environ.get("QV_CLIENT_CORE", "3"))})
    work = tempfile.mkdtemp(prefix="qv-bench-soak-hour.")
    port = free_port()
    server = subprocess.Popen(
        ["taskset", "-c", os.environ.get("QV_CORE", "2"), os.path.join(build, "QuolvarApp"), "-p", str(port),
         "--mock", "--data-folder", os.path.join(work, "data"), "server"],
        env=dict(os.environ, HOME=work), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=work)
    stop = threading.Event()
    try:
        client = None
        for _ in range(500):
            try:
                client = Client(port)
                client.rpc("/rpc/", "getBackEndVersionList")
                break
            except OSError:
                time.sleep(0.02)
        client.rpc("/rpc/", "createQuolvar", "1002c1")
        client.rpc("/rpc/", "createMeasurement", "1002c1", "Histogram", [1, 2, 1000, 1000])
        client.rpc("/rpc/", "createMeasurement", "1002c1", "Counter", [[1, 2], 1000, 1000])
        client.rpc("/rpc/", "createMeasurement", "1002c1", "Countrate", [[1, 2, 3]])
        document = json.loads(client.rpc("/rpc/", "save")[1])
        setup = SetUp()
        setup.learn(client)
        client.rpc(setup.route("Countrate"), "startRecording")
        failures, worst = [], [0.0]
        threads = [threading.Thread(target=poll, args=(port, setup, name, method, stop, failures), daemon=True)
                   for name, method in (("Histogram", "getData"), ("Counter", "getData"), (None, "getSettings"))]
        threads.append(threading.Thread(target=probe, args=(port, stop, worst), daemon=True))
        for t in threads:
            t.start()
        print(f"soak of {minutes} min: 3 pollers every 100 ms, a recording, a restore every minute; "
              f"load average {' '.join(open('/proc/loadavg').read().split()[:3])}")
        print(f"  {'minute':>6s} {'RSS MB':>8s} {'probe max ms':>13s} {'restore ms':>11s} {'failures':>9s}")
        figures = {}
        start = time.monotonic()
        for minute in range(1, minutes + 1):
            time.sleep(max(0.0, start + 60 * minute - time.monotonic()))
            client = Client(port)  # the last one was idle for a minute: the server closed it
            began = time.perf_counter()
            status, text = client.rpc("/rpc/", "reset", document)
            took = (time.perf_counter() - began) * 1000
            if status != 200:
                failures.append(f"reset {status} {text[:120]!r}")
            setup.learn(client)
            client.rpc(setup.route("Countrate"), "startRecording")
            figures[minute] = rss_mb(server.pid)
            print(f"  {minute:6d} {figures[minute]:8.1f} {worst[0]:13.1f} {took:11.1f} {len(failures):9d}", flush=True)
            worst[0] = 0.0
        stop.set()
        if minutes >= 10:
            delta = figures[minutes] - figures[10]
            print(f"RSS at minute {minutes} beside minute 10: {delta:+.1f} MB (goal within 1 MB)"
                  f"{'' if abs(delta) <= 1 else ' !'}")
        for failure in failures[:5]:
            print("  failure:", failure)
    finally:
        stop.set()
        server.terminate()
        server.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
