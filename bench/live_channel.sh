#!/usr/bin/env bash
# The live channel's fan-out, change-to-socket latency and idle connections, each beside its
# reference from the same run (see bench/live_channel.cpp).
# Usage: bench/live_channel.sh [build-dir] [bench-build-dir]
#   (bench-build-dir holds live_channel: cmake -DQV_BUILD_BENCH=ON, default build-bench)
#   SECONDS_PER_LOAD sets how long each fan-out load is measured (default 5), SLOW_SECONDS how
#   long the subscriber that reads nothing is watched (default 60).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
bench="${2:-$here/../build-bench}"
source "$here/bench_helpers.sh"
start_app_in_workdir "$build" live-channel
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
"$bench/bench/live_channel" "$PORT" "$APP_PID" "${SECONDS_PER_LOAD:-5}" "${SLOW_SECONDS:-60}"
