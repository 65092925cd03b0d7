#!/usr/bin/env bash
# Resident memory of the server while it serves a 300 MB recording: one download at full speed
# and 12 slow readers (256 KB/s each) at once. The reference is the same server's resident memory
# when idle, measured in the same run before the downloads.
# Usage: bench/large_download.sh [build-dir]   (goal: peak - idle <= 16 MB, whatever the file's size)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
source "$here/bench_helpers.sh"
start_app_in_workdir "$build" download
day="$WORK/QuolvarData/2026-12-18"
mkdir -p "$day"
head -c $((300 << 20)) /dev/urandom > "$day/Histogram_1.h5"
url="$APP/data/2026-12-18/Histogram_1.h5"

rss() { awk '/^VmRSS/ {print $2}' "/proc/$APP_PID/status"; }
idle="$(rss)"
peak="$idle"
slow=()
for _ in $(seq 12); do
  curl -s --limit-rate 256K -o /dev/null "$url" & slow+=($!)
done
curl -s -o "$WORK/copy.h5" "$url" &
fast=$!
while kill -0 "$fast" 2>/dev/null; do
  now="$(rss)"
  [ "$now" -gt "$peak" ] && peak="$now"
  sleep 0.05
done
wait "$fast"
kill "${slow[@]}" 2>/dev/null || true
cmp -s "$WORK/copy.h5" "$day/Histogram_1.h5" && same=yes || same=NO
echo "300 MB download, 12 slow readers beside it: the copy is whole: $same"
echo "  server RSS idle (reference): ${idle} kB; peak while serving: ${peak} kB; growth $((peak - idle)) kB (goal <= 16384 kB)"
