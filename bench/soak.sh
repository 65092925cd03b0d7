#!/usr/bin/env bash
# 10^6 mixed calls (connect, settings, measurements created, read and removed, malformed
# requests) against the server on the simulated instruments: every answer as expected, and the
# server's memory at the end beside its memory after a warm-up.
# Usage: bench/soak.sh [build-dir] [bench-build-dir]   (CALLS changes the number of calls)
#   (bench-build-dir holds soak: cmake -DQV_BUILD_BENCH=ON, default build-bench)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
bench="${2:-$here/../build-bench}"
source "$here/bench_helpers.sh"
start_app_in_workdir "$build" soak
"$bench/bench/soak" "$PORT" "$APP_PID" "${CALLS:-1000000}"
