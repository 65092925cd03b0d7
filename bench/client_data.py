#!/usr/bin/env python3
"""Measurement.data() through the Python client beside the same getData request by curl.

A 1000-bin Histogram read N times: the client on its kept-alive connection (CBOR read into numpy
when numpy is installed, JSON into lists otherwise), curl reading the same N replies on one
connection in one process, and curl started once per request (how a shell script would ask).

    /usr/bin/python3 bench/client_data.py [build/QuolvarApp] [N, default 500] [port, default a free one]
"""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "clients", "python"))
from quolvar_client import Server  # noqa: E402
from quolvar_client import _arrays  # noqa: E402


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    app = sys.argv[1] if len(sys.argv) > 1 else "build/QuolvarApp"
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 500
    home = tempfile.mkdtemp(prefix="qv-bench-client-")
    port = int(sys.argv[3]) if len(sys.argv) > 3 else free_port()
    server = subprocess.Popen([app, "-p", str(port), "--mock", "server"], env=dict(os.environ, HOME=home),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        client = Server(f"http://localhost:{port}")
        deadline = time.monotonic() + 15
        while not client.alive():
            if time.monotonic() > deadline:
                raise RuntimeError("the server did not start")
            time.sleep(0.05)
        hist = client.instrument("1002c1").measure("Histogram", 1, 2, 10, 1000)
        url = f"http://localhost:{port}/rpc/1002c1/{hist.id}"
        envelope = '{"method": "getData", "params": {"args": [], "kwargs": {}}}'
        curl = ["curl", "-s", "-X", "POST", "-H", "Content-Type: application/json", "-d", envelope]
        for _ in range(20):
            hist.data()

        rounds = {"client": [], "curl, one connection": [], "curl, one process each": []}
        for _ in range(3):  # interleaved rounds: the machine's load falls on all three alike
            t = time.perf_counter()
            for _ in range(n):
                hist.data()
            rounds["client"].append((time.perf_counter() - t) / n)
            t = time.perf_counter()
            subprocess.run(curl + ["-o", "/dev/null"] * n + [url] * n, check=True)
            rounds["curl, one connection"].append((time.perf_counter() - t) / n)
            t = time.perf_counter()
            for _ in range(max(1, n // 10)):
                subprocess.run(curl + ["-o", "/dev/null", url], check=True)
            rounds["curl, one process each"].append((time.perf_counter() - t) / max(1, n // 10))
        best = {k: min(v) * 1e3 for k, v in rounds.items()}
        kind = "numpy from CBOR" if _arrays.numpy is not None else "lists from CBOR"
        print(f"getData of a 1000-bin Histogram, {n} reads, best of 3 rounds ({kind})")
        for name, ms in best.items():
            print(f"  {name:24s} {ms:8.3f} ms per read")
        print(f"  client / curl on one connection: {best['client'] / best['curl, one connection']:.2f} (target <= 1.5)")
        client.close()
    finally:
        server.kill()
        server.wait()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
