#!/usr/bin/env bash
# Settings replies beside nginx (1 worker) serving the very bytes of each reply, wrk -t1 -c8,
# keep-alive, median of alternated rounds; the servers and nginx share one core, wrk another:
#  - getSettings of the 36-channel "1002c1" with a 1000-bin Histogram and Correlation
#    (goal >= 0.6 x nginx);
#  - scanQuolvar with the six simulated instruments open (goal >= 0.7 x nginx).
# With more build folders, each one's server is measured in the same rounds (before and after).
# Usage: bench/settings_rpc.sh [build-dir ...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
builds=("$@")
[ "${#builds[@]}" = 0 ] && builds=("$here/../build")
rounds="${ROUNDS:-5}"
duration="${DURATION:-3s}"
server_cpu="${SERVER_CPU:-2}"
client_cpu="${CLIENT_CPU:-3}"
source "$here/bench_helpers.sh"

work="$(mktemp -d /tmp/qv-bench-settings.XXXXXX)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  stop_nginx
  rm -rf "$work"
}
trap cleanup EXIT

envelope() { printf '{"method": "%s", "params": {"args": %s, "kwargs": {}}}' "$1" "$2"; }
post_script() { printf 'wrk.method = "POST"\nwrk.headers["Content-Type"] = "application/json"\nwrk.body = %s\n' "'$1'"; }
post_script "$(envelope getSettings '[]')" > "$work/settings.lua"
post_script "$(envelope scanQuolvar '[]')" > "$work/scan.lua"

apps=()
for i in "${!builds[@]}"; do
  port="$(free_port)"
  mkdir -p "$work/app$i"
  HOME="$work/app$i" taskset -c "$server_cpu" "${builds[$i]}/QuolvarApp" -p "$port" --mock server \
    > "$work/app$i/out" 2> "$work/app$i/err" &
  pids+=($!)
  wait_for_answer "http://127.0.0.1:$port/" PUT
  app="http://127.0.0.1:$port"
  apps+=("$app")
  rpc() { curl -sf -H 'Content-Type: application/json' -d "$(envelope "$2" "$3")" "$app$1"; }
  for serial in 0000c0 0001c0 0002c0 1000c1 1001c1 1002c1; do rpc /rpc/ createQuolvar "[\"$serial\"]" > /dev/null; done
  rpc /rpc/ createMeasurement '["1002c1", "Histogram", [1, -134217728, 1000, 1000]]' > /dev/null
  rpc /rpc/ createMeasurement '["1002c1", "Correlation", [1, 2, 1000, 1000]]' > /dev/null
  rpc /rpc/1002c1 getSettings '[]' > "$work/settings$i.json"
  rpc /rpc/ scanQuolvar '[]' > "$work/scan$i.json"
done

nginx_port="$(free_port)"
start_nginx "$nginx_port"
taskset -pc "$server_cpu" "$NGINX_PID" > /dev/null
for f in $(pgrep -P "$NGINX_PID"); do taskset -pc "$server_cpu" "$f" > /dev/null; done
cp "$work/settings0.json" "$NGINX_DIR/html/settings.json"
cp "$work/scan0.json" "$NGINX_DIR/html/scan.json"
chmod a+r "$NGINX_DIR/html/"*.json
ref="http://127.0.0.1:$nginx_port"

run() { taskset -c "$client_cpu" wrk -t1 -c8 -d"$duration" "$@" | wrk_rate; }
for round in $(seq 1 "$rounds"); do
  for kind in settings scan; do
    run "$ref/$kind.json" >> "$work/$kind.ref"
    for i in "${!apps[@]}"; do
      path=/rpc/; [ "$kind" = settings ] && path=/rpc/1002c1
      run -s "$work/$kind.lua" "${apps[$i]}$path" >> "$work/$kind.app$i"
    done
  done
done

echo "wrk -t1 -c8 -d$duration, median of $rounds alternated rounds; servers and nginx on cpu $server_cpu, wrk on cpu $client_cpu"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for kind in settings scan; do
  ref_rate="$(median < "$work/$kind.ref")"
  printf '  %-12s %6d bytes  nginx %9.0f req/s\n' "$kind" "$(wc -c < "$work/${kind}0.json")" "$ref_rate"
  for i in "${!apps[@]}"; do
    rate="$(median < "$work/$kind.app$i")"
    printf '    %-40s %9.0f req/s  ratio %.2f\n' "${builds[$i]}" "$rate" \
      "$(awk -v a="$rate" -v b="$ref_rate" 'BEGIN {print a / b}')"
  done
done
