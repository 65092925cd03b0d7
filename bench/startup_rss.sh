#!/usr/bin/env bash
# Time from launching `QuolvarApp server` to its first answered alive probe (median of 5), and
# its resident memory when idle after that. The launching and probing is done by a small Python
# loop: a shell's own fork and /dev/tcp polling cost more than the server's start-up.
# Usage: bench/startup_rss.sh [build-dir]   (goals: start-up <= 20 ms, idle RSS <= 10 MB)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
work="$(mktemp -d /tmp/qv-bench-start.XXXXXX)"
trap 'rm -rf "$work"' EXIT

RUNS="${RUNS:-5}" APP="$build/QuolvarApp" HOME="$work" python3 - <<'PY'
import os, socket, statistics, subprocess, time

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]

def probe(port):
    try:
        with socket.create_connection(("127.0.0.1", port)) as s:
            s.sendall(b"PUT / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            reply = b""
            while chunk := s.recv(4096):
                reply += chunk
            return reply.endswith(b"I am alive")
    except OSError:
        return False

def stop(port):
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(b"DELETE / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n")
        s.recv(4096)

times, rss = [], []
for _ in range(int(os.environ["RUNS"])):
    port = free_port()
    start = time.perf_counter()
    app = subprocess.Popen([os.environ["APP"], "-p", str(port), "--mock", "server"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = start + 10
    while not probe(port):
        if time.perf_counter() > deadline or app.poll() is not None:
            raise SystemExit("the server did not answer")
    times.append((time.perf_counter() - start) * 1000)
    time.sleep(0.2)  # idle
    with open(f"/proc/{app.pid}/status") as status:
        rss.append(next(int(line.split()[1]) for line in status if line.startswith("VmRSS")))
    stop(port)
    app.wait(timeout=5)

print("start-up to first answered probe, ms: " + " ".join(f"{t:.1f}" for t in times))
print(f"  median {statistics.median(times):.1f} ms (goal <= 20 ms)")
print("idle RSS, kB: " + " ".join(map(str, rss)))
print(f"  median {statistics.median(rss):.0f} kB (goal <= 10240 kB)")
PY
