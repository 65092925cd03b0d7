#!/usr/bin/env bash
# Uploading a whole set-up: six simulated instruments with ten measurements each are built over
# RPC and saved; that document is then uploaded (POST /upload, curl -F) again and again, each
# upload replacing the set-up. Figures: median time of an upload beside the median of the same
# document posted to reset by RPC (restore without the multipart form) and of the alive probe,
# all measured by curl in alternation; the size of the saved document; the median time of save.
# Usage: bench/config_upload.sh [build-dir]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
rounds="${ROUNDS:-15}"
source "$here/bench_helpers.sh"

start_app_in_workdir "$build" upload
work="$WORK"
app="$APP"

envelope() { printf '{"method": "%s", "params": {"args": %s, "kwargs": %s}}' "$1" "$2" "${3:-{\}}"; }
rpc() { curl -sf -H 'Content-Type: application/json' -d "$(envelope "$2" "$3" "${4:-}")" "$app$1"; }
extra() { printf '{"extra_settings": [{"pyVarName": "name", "value": "%s"}, {"pyVarName": "comments", "value": ""}], "read_settings": {"name": "%s"}, "json_settings": {"version": 0}, "init_settings": %s}' "$1" "$1" "$2"; }
init() { python3 -c 'import json,sys; print(json.dumps([{"value": a, "args": True, "displayName": "x"} for a in json.loads(sys.argv[1])]))' "$1"; }

for serial in 0000c0 0001c0 0002c0 1000c1 1001c1 1002c1; do
  rpc /rpc/ createQuolvar "[\"$serial\"]" > /dev/null
  while read -r cls args; do
    rpc /rpc/ createMeasurement "[\"$serial\", \"$cls\", $args]" "$(extra "$cls" "$(init "$args")")" > /dev/null
  done <<LIST
Countrate [[1, 2]]
Counter [[1, 2], 1000, 100]
Histogram [1, 2, 10, 1000]
Correlation [1, 2, 10, 1000]
StartStop [1, 2, 10]
TimeDifferences [1, 2]
CountBetweenMarkers [1, 2]
Flim [1, 2, 1]
Scope [[1], 2]
Countrate [[2]]
LIST
done
rpc /rpc/ save '[]' > "$work/setup.json"
measurements="$(grep -o '"read_settings"' "$work/setup.json" | wc -l)"
[ "$measurements" = 60 ] || { echo "expected 60 measurements in the document, found $measurements" >&2; exit 1; }
printf '{"method": "reset", "params": {"args": [%s], "kwargs": {}}}' "$(cat "$work/setup.json")" > "$work/reset.json"

ms() { awk '{printf "%.3f\n", $1 * 1000}'; }
: > "$work/upload"; : > "$work/reset"; : > "$work/probe"; : > "$work/save"
for _ in $(seq 1 "$rounds"); do
  code="$(curl -s -o /dev/null -w '%{http_code} %{time_total}' -F "file=@$work/setup.json" \
    "$app/upload?method=load_configuration")"
  [ "${code%% *}" = 200 ] || { echo "upload answered ${code%% *}" >&2; exit 1; }
  echo "${code#* }" | ms >> "$work/upload"
  curl -sf -o /dev/null -w '%{time_total}\n' -H 'Content-Type: application/json' -d @"$work/reset.json" \
    "$app/rpc/" | ms >> "$work/reset"
  curl -sf -o /dev/null -w '%{time_total}\n' -H 'Content-Type: application/json' -d "$(envelope save '[]')" \
    "$app/rpc/" | ms >> "$work/save"
  curl -sf -o /dev/null -w '%{time_total}\n' -X PUT "$app/" | ms >> "$work/probe"
done

upload="$(median < "$work/upload")"
reset="$(median < "$work/reset")"
echo "six simulated instruments x ten measurements; median of $rounds alternated requests (ms, curl time_total)"
printf '  saved document                              %8d bytes\n' "$(wc -c < "$work/setup.json")"
printf '  alive probe, PUT /                          %8.3f\n' "$(median < "$work/probe")"
printf '  save over RPC (document as the reply)       %8.3f\n' "$(median < "$work/save")"
printf '  reset with the document over RPC            %8.3f\n' "$reset"
printf '  upload, POST /upload multipart (curl -F)    %8.3f   ratio to reset %.2f\n' "$upload" \
  "$(awk -v a="$upload" -v b="$reset" 'BEGIN {print a / b}')"
