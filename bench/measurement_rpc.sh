#!/usr/bin/env bash
# Measurement data over RPC on the simulated instruments, wrk -t1 -c8, each reply beside nginx
# (1 worker) serving a file of the very same bytes and a minimal Tornado app answering json.dumps
# of the same object (Debian's python3-tornado; WITH_BENCH=1 scripts/install-deps.sh), all in
# the same run, rounds alternated:
#  - getData of a 1000-bin "Histogram" on /rpc/<serial>/<id> (goals: >= 0.6 x nginx, p99 <= 1 ms),
#    and the same as CBOR (Accept: application/cbor; goals: >= 0.9 x nginx serving the CBOR bytes,
#    >= 1.5 x our JSON reply);
#  - getData of a 1000-bin "Correlation" with normalisation and error bars (goal >= 0.5 x nginx);
#  - getData of a "Counter" with 16 channels x 10^4 values (goal >= 0.5 x nginx);
#  - getSettings of the 36-channel instrument with two measurements (the two above);
#  - getData of a 10^5-bin "Histogram": its cost per bin beside the 1000-bin one's (goal <= 1.3 x).
# Every JSON row also beside Tornado (goal >= 15 x). The server and nginx/Tornado share one core,
# wrk runs on another (taskset; QV_CORE and QV_WRK_CORE choose them).
# Usage: bench/measurement_rpc.sh [build-dir]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
rounds="${ROUNDS:-3}"
duration="${DURATION:-5s}"
server_core="${QV_CORE:-2}"
wrk_core="${QV_WRK_CORE:-3}"
source "$here/bench_helpers.sh"

work="$(mktemp -d /tmp/qv-bench-measurement.XXXXXX)"
tornado_pid=""
cleanup() {
  stop_app
  stop_nginx
  [ -n "$tornado_pid" ] && kill "$tornado_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

envelope() { printf '{"method": "%s", "params": {"args": %s, "kwargs": %s}}' "$1" "$2" "${3:-{\}}"; }
post_script() {  # body [accept]
  printf 'wrk.method = "POST"\nwrk.headers["Content-Type"] = "application/json"\nwrk.body = %s\n' "'$1'"
  [ -z "${2:-}" ] || printf 'wrk.headers["Accept"] = "%s"\n' "$2"
}

port="$(free_port)"
start_app "$build" "$work" "$port"
taskset -pc "$server_core" "$APP_PID" > /dev/null
app="http://127.0.0.1:$port"
nginx_port="$(free_port)"
start_nginx "$nginx_port"
taskset -pc "$server_core" "$NGINX_PID" > /dev/null
pgrep -P "$NGINX_PID" | xargs -r -n1 taskset -pc "$server_core" > /dev/null
ref="http://127.0.0.1:$nginx_port"

rpc() { curl -sf -H 'Content-Type: application/json' -d "$(envelope "$2" "$3" "${4:-}")" "$app$1"; }
created_id() { sed -E 's/^\["([0-9]+)".*/\1/'; }
rpc /rpc/ createQuolvar '["1002c1"]' > /dev/null
rpc /rpc/ createQuolvar '["1000c1"]' > /dev/null  # the large ones, off the settings row's instrument
histogram="$(rpc /rpc/ createMeasurement '["1002c1", "Histogram", [1, -134217728, 1000, 1000]]' | created_id)"
wide="$(rpc /rpc/ createMeasurement '["1000c1", "Histogram", [1, -134217728, 10, 100000]]' | created_id)"
correlation="$(rpc /rpc/ createMeasurement '["1002c1", "Correlation", [1, 2, 1000, 1000]]' \
  '{"extra_settings": [{"pyVarName": "ifDataNormalized", "value": true}]}' | created_id)"
channels="$(seq -s, 1 8),$(seq -s, -1 -1 -8)"  # the 16 inputs of "1000c1", both edges
counter="$(rpc /rpc/ createMeasurement "[\"1000c1\", \"Counter\", [[$channels], 1000000, 10000]]" | created_id)"
for _ in $(seq 1 200); do rpc "/rpc/1000c1/$counter" getData '[]' > /dev/null; done  # tags to count

# Rows: name, route, method, accept. The reference files hold one reply of each, as it is.
rows=(
  "histogram /rpc/1002c1/$histogram getData -"
  "histogram_cbor /rpc/1002c1/$histogram getData application/cbor"
  "correlation /rpc/1002c1/$correlation getData -"
  "counter /rpc/1000c1/$counter getData -"
  "settings /rpc/1002c1 getSettings -"
  "wide /rpc/1000c1/$wide getData -"
)
mkdir -p "$work/tornado"
cbor=1
for row in "${rows[@]}"; do
  read -r name route method accept <<< "$row"
  [ "$accept" = - ] && accept=""
  post_script "$(envelope "$method" '[]')" "$accept" > "$work/$name.lua"
  curl -sf -D "$work/$name.head" -o "$NGINX_DIR/html/$name.data" -H 'Content-Type: application/json' \
    ${accept:+-H "Accept: $accept"} -d "$(envelope "$method" '[]')" "$app$route"
  if [ -z "$accept" ]; then
    cp "$NGINX_DIR/html/$name.data" "$work/tornado/$name.json"
  elif ! grep -qi "^content-type: $accept" "$work/$name.head"; then
    cbor=0  # a server without binary replies: the row is left out
  fi
  : > "$work/$name.app"; : > "$work/$name.ref"; : > "$work/$name.tornado"
done
chmod a+r "$NGINX_DIR/html/"*

tornado_port="$(free_port)"
taskset -c "$server_core" /usr/bin/python3 "$here/tornado_reference.py" "$tornado_port" "$work/tornado" \
  > "$work/tornado.log" 2>&1 &
tornado_pid=$!
tornado="http://127.0.0.1:$tornado_port"
wait_for_answer "$tornado/histogram" POST

p99_ms() {
  awk '/^ +99%/ {v=$2; if (v ~ /us$/) {sub(/us$/, "", v); v/=1000} else if (v ~ /ms$/) {sub(/ms$/, "", v)}
                 else if (v ~ /s$/) {sub(/s$/, "", v); v*=1000}; print v}'
}
# One wrk run: "rate p99" on standard output.
run() {
  taskset -c "$wrk_core" wrk -t1 -c8 -d"$duration" --latency "$@" > "$work/out"
  printf '%s %s\n' "$(wrk_rate < "$work/out")" "$(p99_ms < "$work/out")"
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for round in $(seq 1 "$rounds"); do
  for row in "${rows[@]}"; do
    read -r name route method accept <<< "$row"
    [ "$accept" != - ] && [ "$cbor" = 0 ] && continue
    run "$ref/$name.data" >> "$work/$name.ref"
    run -s "$work/$name.lua" "$app$route" >> "$work/$name.app"
    [ "$accept" = - ] && run -s "$work/$name.lua" "$tornado/$name" >> "$work/$name.tornado"
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

col() { cut -d' ' -f"$2" < "$work/$1" | median; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}'; }
report() {  # name, label, goal text
  local rate ref_rate p99 tornado_rate
  rate="$(col "$1.app" 1)"
  ref_rate="$(col "$1.ref" 1)"
  p99="$(col "$1.app" 2)"
  printf '  %-40s %7d bytes %8.0f req/s  nginx %8.0f  ratio %5s  p99 %6.3f ms' "$2" \
    "$(wc -c < "$NGINX_DIR/html/$1.data")" "$rate" "$ref_rate" "$(ratio "$rate" "$ref_rate")" "$p99"
  if [ -s "$work/$1.tornado" ]; then
    tornado_rate="$(col "$1.tornado" 1)"
    printf '  tornado %7.0f  x%5s' "$tornado_rate" "$(ratio "$rate" "$tornado_rate")"
  fi
  printf '  %s\n' "$3"
}
echo "wrk -t1 -c8 -d$duration, median of $rounds alternated runs; nginx 1 worker serving the same bytes;"
echo "server, nginx and Tornado on core $server_core, wrk on core $wrk_core"
report histogram "getData, Histogram 1000 bins" "(goals >= 0.60 nginx, p99 <= 1 ms, >= 15 x tornado)"
if [ "$cbor" = 1 ]; then
  report histogram_cbor "getData, Histogram 1000 bins, CBOR" "(goal >= 0.90 nginx)"
  printf '  %-40s ratio %s (goal >= 1.5)\n' "CBOR reply / JSON reply" \
    "$(ratio "$(col histogram_cbor.app 1)" "$(col histogram.app 1)")"
fi
report correlation "getData, Correlation 1000, error bars" "(goals >= 0.50 nginx, >= 15 x tornado)"
report counter "getData, Counter 16 x 10^4" "(goals >= 0.50 nginx, >= 15 x tornado)"
report settings "getSettings, 36 channels, 2 measurements" ""
report wide "getData, Histogram 10^5 bins" ""
printf '  %-40s ratio %s (goal <= 1.3)\n' "cost per bin, 10^5 bins / 10^3 bins" \
  "$(awk -v a="$(col wide.app 1)" -v b="$(col histogram.app 1)" 'BEGIN {printf "%.2f", (b / a) / 100}')"
echo "server peak RSS $(awk '/VmHWM/ {printf "%.1f MB", $2 / 1024}' "/proc/$APP_PID/status")"
