#!/usr/bin/env bash
# Exec to the launcher window shown, and to the launcher's first answered probe, beside exec to
# the first answered probe of `QuolvarApp --mock server` (same run, medians of RUNS), on a
# private Xvfb display.
# Usage: bench/launcher_startup.sh [build-dir] [bench-build-dir]
#   (bench-build-dir holds launcher_startup_bench: cmake -DQV_BUILD_BENCH=ON, default build-bench)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
bench="${2:-$here/../build-bench}"
work="$(mktemp -d /tmp/qv-bench-launcher.XXXXXX)"
Xvfb -displayfd 5 -nolisten tcp -screen 0 1280x800x24 5>"$work/display" >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 1 500); do [ -s "$work/display" ] && break; sleep 0.01; done
DISPLAY=":$(head -n1 "$work/display")" "$bench/bench/launcher_startup_bench" "$build/QuolvarApp" "${RUNS:-9}"
