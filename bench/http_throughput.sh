#!/usr/bin/env bash
# Throughput of the alive probe (PUT /) and of a small RPC call (POST /rpc/ getBackEndVersionList)
# next to nginx serving the same 10 bytes, single worker each, runs alternated.
# Usage: bench/http_throughput.sh [build-dir]   (goals: probe >= 0.7 x nginx, rpc >= 0.5 x nginx)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
rounds="${ROUNDS:-3}"
duration="${DURATION:-5s}"
source "$here/bench_helpers.sh"

work="$(mktemp -d /tmp/qv-bench-http.XXXXXX)"
cleanup() {
  stop_nginx
  stop_app
  rm -rf "$work"
}
trap cleanup EXIT

cat > "$work/probe.lua" <<'LUA'
wrk.method = "PUT"
LUA
cat > "$work/rpc.lua" <<'LUA'
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"method": "getBackEndVersionList", "params": {"args": [], "kwargs": {}}}'
LUA

nginx_port="$(free_port)"
start_nginx "$nginx_port"
app_port="$(free_port)"
start_app "$build" "$work" "$app_port"

run_wrk() { wrk -t1 -c8 -d"$duration" "$@" | wrk_rate; }
: > "$work/nginx"; : > "$work/probe"; : > "$work/rpc"
for round in $(seq 1 "$rounds"); do
  run_wrk "http://127.0.0.1:$nginx_port/alive" >> "$work/nginx"
  run_wrk -s "$work/probe.lua" "http://127.0.0.1:$app_port/" >> "$work/probe"
  run_wrk -s "$work/rpc.lua" "http://127.0.0.1:$app_port/rpc/" >> "$work/rpc"
done
curl -sf -o /dev/null "http://127.0.0.1:$app_port/rpc/" -H 'Content-Type: application/json' \
  -d '{"method": "getBackEndVersionList", "params": {"args": [], "kwargs": {}}}' || echo "rpc call failed" >&2

nginx_rate="$(median < "$work/nginx")"
probe_rate="$(median < "$work/probe")"
rpc_rate="$(median < "$work/rpc")"
echo "wrk -t1 -c8 -d$duration, median of $rounds alternated runs (requests/s)"
printf '  nginx, GET 10-byte file      %10.0f\n' "$nginx_rate"
printf '  alive probe, PUT /           %10.0f   ratio %.2f (goal >= 0.70)\n' "$probe_rate" \
  "$(awk -v a="$probe_rate" -v b="$nginx_rate" 'BEGIN {print a / b}')"
printf '  rpc, getBackEndVersionList   %10.0f   ratio %.2f (goal >= 0.50)\n' "$rpc_rate" \
  "$(awk -v a="$rpc_rate" -v b="$nginx_rate" 'BEGIN {print a / b}')"
