#!/usr/bin/env bash
# Instrument calls with all six simulated instruments open:
#  - throughput of getSettings on the 36-channel "1002c1" (POST /rpc/1002c1) beside the alive
#    probe (PUT /), wrk -t1 -c8, runs alternated (goal: getSettings >= 0.5 x probe);
#  - latency of scanQuolvar (POST /rpc/) beside the probe's, wrk -t1 -c1, median of each run.
# Usage: bench/instrument_rpc.sh [build-dir]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
rounds="${ROUNDS:-3}"
duration="${DURATION:-5s}"
source "$here/bench_helpers.sh"

work="$(mktemp -d /tmp/qv-bench-instrument.XXXXXX)"
cleanup() {
  stop_app
  rm -rf "$work"
}
trap cleanup EXIT

envelope() { printf '{"method": "%s", "params": {"args": %s, "kwargs": {}}}' "$1" "$2"; }
post_script() {
  cat <<LUA
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '$1'
LUA
}
printf 'wrk.method = "PUT"\n' > "$work/probe.lua"
post_script "$(envelope getSettings '[]')" > "$work/settings.lua"
post_script "$(envelope scanQuolvar '[]')" > "$work/scan.lua"

port="$(free_port)"
start_app "$build" "$work" "$port"
app="http://127.0.0.1:$port"

rpc() { curl -sf -H 'Content-Type: application/json' -d "$(envelope "$2" "$3")" "$app$1"; }
for serial in 0000c0 0001c0 0002c0 1000c1 1001c1 1002c1; do
  rpc /rpc/ createQuolvar "[\"$serial\"]" > /dev/null
done
active="$(rpc /rpc/ scanQuolvar '[true]' | grep -o '"active": 1' | wc -l)"
[ "$active" = 6 ] || { echo "expected 6 open instruments, scan shows $active" >&2; exit 1; }
settings_bytes="$(rpc /rpc/1002c1 getSettings '[]' | wc -c)"
scan_bytes="$(rpc /rpc/ scanQuolvar '[]' | wc -c)"

# Median latency of one wrk run, in milliseconds.
wrk_median_ms() {
  awk '/^ +50%/ {v=$2; if (v ~ /us$/) {sub(/us$/, "", v); v/=1000} else if (v ~ /ms$/) {sub(/ms$/, "", v)}
                 else if (v ~ /s$/) {sub(/s$/, "", v); v*=1000}; print v}'
}

: > "$work/probe"; : > "$work/settings"; : > "$work/probe_lat"; : > "$work/scan_lat"
for round in $(seq 1 "$rounds"); do
  wrk -t1 -c8 -d"$duration" -s "$work/probe.lua" "$app/" | wrk_rate >> "$work/probe"
  wrk -t1 -c8 -d"$duration" -s "$work/settings.lua" "$app/rpc/1002c1" | wrk_rate >> "$work/settings"
  wrk -t1 -c1 -d2s --latency -s "$work/probe.lua" "$app/" | wrk_median_ms >> "$work/probe_lat"
  wrk -t1 -c1 -d2s --latency -s "$work/scan.lua" "$app/rpc/" | wrk_median_ms >> "$work/scan_lat"
done

probe_rate="$(median < "$work/probe")"
settings_rate="$(median < "$work/settings")"
echo "six simulated instruments open; median of $rounds alternated runs"
echo "throughput, wrk -t1 -c8 -d$duration (requests/s)"
printf '  alive probe, PUT /                         %10.0f\n' "$probe_rate"
printf '  getSettings on /rpc/1002c1 (%6d bytes)  %10.0f   ratio %.2f (goal >= 0.50)\n' "$settings_bytes" \
  "$settings_rate" "$(awk -v a="$settings_rate" -v b="$probe_rate" 'BEGIN {print a / b}')"
echo "latency, wrk -t1 -c1 -d2s, median (ms)"
printf '  alive probe, PUT /                         %10.3f\n' "$(median < "$work/probe_lat")"
printf '  scanQuolvar on /rpc/ (%6d bytes)        %10.3f\n' "$scan_bytes" "$(median < "$work/scan_lat")"
