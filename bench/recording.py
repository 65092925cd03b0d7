#!/usr/bin/env python3
"""Recording's cost: a 1000-bin Histogram recorded to HDF5 at 10 Hz.

Prints the file's size beside the raw numbers it holds (8 bytes per value and per time), the
alive probe's p50/p99 while recording beside the same measurement without recording (half of
that reference before the recording, half after; the probe asked every 10 ms on a kept-alive
connection throughout), and the server's CPU in each phase.

    /usr/bin/python3 bench/recording.py [build/QuolvarApp] [seconds per phase, default 600] [port, default a free one]
"""

import http.client
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def rpc(conn, path, method, *args, **kwargs):
    body = json.dumps({"method": method, "params": {"args": list(args), "kwargs": kwargs}})
    conn.request("POST", path, body, {"Content-Type": "application/json"})
    reply = conn.getresponse()
    data = reply.read()
    if reply.status != 200:
        raise RuntimeError(data.decode())
    return json.loads(data)


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def probe_phase(conn, pid, seconds):
    """(latencies, CPU seconds, wall seconds) of probing for that long."""
    latencies = []
    cpu0, t0 = cpu_seconds(pid), time.monotonic()
    while time.monotonic() - t0 < seconds:
        start = time.perf_counter()
        conn.request("PUT", "/")
        conn.getresponse().read()
        latencies.append(time.perf_counter() - start)
        time.sleep(0.01)
    return latencies, cpu_seconds(pid) - cpu0, time.monotonic() - t0


def summary(*phases):
    latencies = sorted(x for phase in phases for x in phase[0])
    pick = lambda q: latencies[min(len(latencies) - 1, int(q * len(latencies)))] * 1e3  # noqa: E731
    cpu = sum(p[1] for p in phases) / sum(p[2] for p in phases)
    return pick(0.5), pick(0.99), cpu, len(latencies)


def main():
    app = sys.argv[1] if len(sys.argv) > 1 else "build/QuolvarApp"
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 600
    home = tempfile.mkdtemp(prefix="qv-bench-rec-")
    port = int(sys.argv[3]) if len(sys.argv) > 3 else free_port()
    server = subprocess.Popen([app, "-p", str(port), "--mock", "--data-folder", os.path.join(home, "data"), "server"],
                              env=dict(os.environ, HOME=home), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        conn = http.client.HTTPConnection("localhost", port, timeout=10)
        deadline = time.monotonic() + 15
        while True:
            try:
                conn.request("PUT", "/")
                if conn.getresponse().read() == b"I am alive":
                    break
            except OSError:
                conn.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        rpc(conn, "/rpc/", "createQuolvar", "1002c1")
        mid = rpc(conn, "/rpc/", "createMeasurement", "1002c1", "Histogram", [1, 2, 10, 1000])[0]
        path = f"/rpc/1002c1/{mid}"

        # The reference brackets the recording (half before, half after), so a change in the
        # machine's load during the run falls on both sides alike.
        before = probe_phase(conn, server.pid, seconds / 2)
        status = rpc(conn, path, "startRecording", interval=0.1)
        recording = summary(probe_phase(conn, server.pid, seconds))
        rpc(conn, path, "stopRecording")
        idle = summary(before, probe_phase(conn, server.pid, seconds / 2))
        while True:  # every frame handed on is written and the file closed
            final = rpc(conn, path, "getRecordingStatus")
            time.sleep(0.2)
            if rpc(conn, path, "getRecordingStatus")["frames"] == final["frames"]:
                break
        size = os.path.getsize(os.path.join(home, "data", status["file"]))
        raw = final["frames"] * (1000 * 8 + 8) + 1000 * 8
        print(f"recording {seconds:.0f} s at 10 Hz, 1000 bins: {final['frames']} frames, "
              f"skipped {final['skipped']}, lastError {final['lastError']}")
        print(f"file size       {size / 1e6:10.3f} MB   raw numbers {raw / 1e6:10.3f} MB   ratio {size / raw:.3f} (target <= 1.1)")
        print(f"probe p50       {recording[0]:10.3f} ms   without     {idle[0]:10.3f} ms")
        print(f"probe p99       {recording[1]:10.3f} ms   without     {idle[1]:10.3f} ms   ratio {recording[1] / idle[1]:.2f} (target <= 1.2)")
        print(f"server CPU      {recording[2] * 100:10.1f} %    without     {idle[2] * 100:10.1f} %    "
              f"({recording[3]} and {idle[3]} probes)")
    finally:
        server.kill()
        server.wait()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
