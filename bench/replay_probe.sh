#!/usr/bin/env bash
# The alive probe's 99th-percentile latency while a simulated replay instrument plays a large
# file as fast as possible (a Countrate, a Histogram and a Correlation attached), beside the
# same probe with the replay idle, runs alternated (goal: replaying <= 1.2 x idle).
# Usage: bench/replay_probe.sh [build-dir]   (needs build/bench/replay_throughput: -DQV_BUILD_BENCH=ON)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
rounds="${ROUNDS:-3}"
duration="${DURATION:-5s}"
source "$here/bench_helpers.sh"
start_app_in_workdir "$build" replay-probe
"$build/bench/replay_throughput" write "$WORK/tags.h5" 20000000

rpc() {
  curl -sf -X POST "$APP/rpc/$1" -H 'Content-Type: application/json' \
    -d "{\"method\": \"$2\", \"params\": {\"args\": $3, \"kwargs\": {}}}" > /dev/null
}
rpc "" createQuolvarVirtual '["replay1"]'
rpc "" createMeasurement '["replay1", "Countrate", [[1, 2, 3]]]'
rpc "" createMeasurement '["replay1", "Histogram", [1, 3], {"binwidth": 100, "n_bins": 1000}]'
rpc "" createMeasurement '["replay1", "Correlation", [1, 2], {"binwidth": 1000, "n_bins": 201}]'
rpc replay1 setReplaySpeed '[-1]'

# The 99th percentile in microseconds from wrk's latency distribution.
p99() {
  wrk -t1 -c1 -d"$duration" --latency -s "$WORK/probe.lua" "$APP/" |
    awk '$1 == "99%" { v = $2; u = v; gsub(/[0-9.]/, "", u); sub(/[a-z]+$/, "", v);
                       print v * (u == "ms" ? 1000 : u == "s" ? 1e6 : 1) }'
}
printf 'wrk.method = "PUT"\n' > "$WORK/probe.lua"
: > "$WORK/idle"; : > "$WORK/playing"
for round in $(seq 1 "$rounds"); do
  p99 >> "$WORK/idle"
  for _ in $(seq 1 20); do rpc replay1 replay "[\"$WORK/tags.h5\"]"; done  # longer than the run
  p99 >> "$WORK/playing"
  rpc replay1 stop '[]'
done
idle="$(median < "$WORK/idle")"
playing="$(median < "$WORK/playing")"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores)"
echo "alive probe p99, idle:      ${idle} us   (runs: $(tr '\n' ' ' < "$WORK/idle"))"
echo "alive probe p99, replaying: ${playing} us   (runs: $(tr '\n' ' ' < "$WORK/playing"))"
awk -v a="$playing" -v b="$idle" 'BEGIN { printf "ratio: %.2f   goal <= 1.2\n", a / b }'
