#!/usr/bin/env bash
# Measurement data over RPC on the simulated instruments, each beside nginx (1 worker) serving a
# file of the same bytes in the same run, wrk -t1 -c8:
#  - getData of a 1000-bin "Histogram" on /rpc/<serial>/<id> (goal >= 0.6 x nginx, p99 <= 1 ms);
#  - getData of a 1000-bin "Correlation" with normalisation and error bars;
#  - getSettings of the 36-channel instrument with two measurements (goal >= 0.5 x nginx);
# and getData of a "Counter" with 16 channels x 10^4 values: reply size, time, the server's peak
# resident memory.
# Usage: bench/measurement_rpc.sh [build-dir]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
rounds="${ROUNDS:-3}"
duration="${DURATION:-5s}"
source "$here/bench_helpers.sh"

work="$(mktemp -d /tmp/qv-bench-measurement.XXXXXX)"
cleanup() {
  stop_app
  stop_nginx
  rm -rf "$work"
}
trap cleanup EXIT

envelope() { printf '{"method": "%s", "params": {"args": %s, "kwargs": %s}}' "$1" "$2" "${3:-{\}}"; }
post_script() { printf 'wrk.method = "POST"\nwrk.headers["Content-Type"] = "application/json"\nwrk.body = %s\n' "'$1'"; }

port="$(free_port)"
start_app "$build" "$work" "$port"
app="http://127.0.0.1:$port"
nginx_port="$(free_port)"
start_nginx "$nginx_port"
ref="http://127.0.0.1:$nginx_port"

rpc() { curl -sf -H 'Content-Type: application/json' -d "$(envelope "$2" "$3" "${4:-}")" "$app$1"; }
created_id() { sed -E 's/^\["([0-9]+)".*/\1/'; }
rpc /rpc/ createQuolvar '["1002c1"]' > /dev/null
histogram="$(rpc /rpc/ createMeasurement '["1002c1", "Histogram", [1, -134217728, 1000, 1000]]' | created_id)"
correlation="$(rpc /rpc/ createMeasurement '["1002c1", "Correlation", [1, 2, 1000, 1000]]' \
  '{"extra_settings": [{"pyVarName": "ifDataNormalized", "value": true}]}' | created_id)"

# The reference files: one reply of each kind, served by nginx as they are.
rpc "/rpc/1002c1/$histogram" getData '[]' > "$NGINX_DIR/html/histogram.json"
rpc "/rpc/1002c1/$correlation" getData '[]' > "$NGINX_DIR/html/correlation.json"
rpc /rpc/1002c1 getSettings '[]' > "$NGINX_DIR/html/settings.json"
chmod a+r "$NGINX_DIR/html/"*.json
post_script "$(envelope getData '[]')" > "$work/data.lua"
post_script "$(envelope getSettings '[]')" > "$work/settings.lua"

p99_ms() {
  awk '/^ +99%/ {v=$2; if (v ~ /us$/) {sub(/us$/, "", v); v/=1000} else if (v ~ /ms$/) {sub(/ms$/, "", v)}
                 else if (v ~ /s$/) {sub(/s$/, "", v); v*=1000}; print v}'
}
# One wrk run: "rate p99" on standard output.
run() { wrk -t1 -c8 -d"$duration" --latency "$@" | awk '/Requests\/sec/ {r=$2} {print} END {}' > "$work/out"
        printf '%s %s\n' "$(wrk_rate < "$work/out")" "$(p99_ms < "$work/out")"; }

for name in histogram correlation settings; do : > "$work/$name.app"; : > "$work/$name.ref"; done
for round in $(seq 1 "$rounds"); do
  run "$ref/histogram.json" >> "$work/histogram.ref"
  run -s "$work/data.lua" "$app/rpc/1002c1/$histogram" >> "$work/histogram.app"
  run "$ref/correlation.json" >> "$work/correlation.ref"
  run -s "$work/data.lua" "$app/rpc/1002c1/$correlation" >> "$work/correlation.app"
  run "$ref/settings.json" >> "$work/settings.ref"
  run -s "$work/settings.lua" "$app/rpc/1002c1" >> "$work/settings.app"
done

report() {  # name, label, goal text
  local rate ref_rate p99
  rate="$(cut -d' ' -f1 < "$work/$1.app" | median)"
  ref_rate="$(cut -d' ' -f1 < "$work/$1.ref" | median)"
  p99="$(cut -d' ' -f2 < "$work/$1.app" | median)"
  printf '  %-44s %6d bytes %9.0f req/s  nginx %9.0f  ratio %.2f  p99 %.3f ms  %s\n' "$2" \
    "$(wc -c < "$NGINX_DIR/html/$1.json")" "$rate" "$ref_rate" \
    "$(awk -v a="$rate" -v b="$ref_rate" 'BEGIN {print a / b}')" "$p99" "$3"
}
echo "wrk -t1 -c8 -d$duration, median of $rounds alternated runs, nginx 1 worker serving the same bytes"
report histogram "getData, Histogram 1000 bins" "(goal >= 0.60, p99 <= 1 ms)"
report correlation "getData, Correlation 1000 bins, error bars" ""
report settings "getSettings, 36 channels, 2 measurements" "(goal >= 0.50)"

channels="$(seq -s, 1 16)"
counter="$(rpc /rpc/ createMeasurement "[\"1002c1\", \"Counter\", [[$channels], 1000000, 10000]]" | created_id)"
for _ in $(seq 1 200); do rpc "/rpc/1002c1/$counter" getData '[]' > /dev/null; done  # tags to count
curl -s -o "$work/counter.json" -w '%{time_total}\n' -H 'Content-Type: application/json' \
  -d "$(envelope getData '[]')" "$app/rpc/1002c1/$counter" > "$work/counter.time"
: > "$work/counter.times"
for _ in $(seq 1 9); do
  curl -s -o /dev/null -w '%{time_total}\n' -H 'Content-Type: application/json' \
    -d "$(envelope getData '[]')" "$app/rpc/1002c1/$counter" >> "$work/counter.times"
done
echo "getData, Counter 16 channels x 10^4 values: $(wc -c < "$work/counter.json") bytes," \
  "median $(median < "$work/counter.times" | awk '{printf "%.1f", $1 * 1000}') ms per request (curl)," \
  "server peak RSS $(awk '/VmHWM/ {printf "%.1f MB", $2 / 1024}' "/proc/$APP_PID/status")"
