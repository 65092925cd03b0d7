#!/usr/bin/env bash
# Hostile inputs, each against a fresh server on the simulated instruments, with the alive
# probe answering from another client meanwhile: one row per input with the probe's p99 and max
# while it ran, what the input got back, the peak memory beside the input's size and the memory
# a second later beside the idle server's. "!" marks a figure beyond its goal (probe p99 <= 50 ms
# and max <= 200 ms, peak <= 4 x input + 50 MB, after <= 2 x idle).
# Usage: bench/hostile_inputs.sh [build-dir] [bench-build-dir] [input...]
#   (bench-build-dir holds hostile_inputs: cmake -DQV_BUILD_BENCH=ON, default build-bench;
#    without inputs every one runs: hostile_inputs --list names them)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
bench="$(cd "${2:-$here/../build-bench}" && pwd)"
shift $(( $# > 2 ? 2 : $# ))
source "$here/bench_helpers.sh"
inputs=("$@")
[ ${#inputs[@]} -gt 0 ] || mapfile -t inputs < <("$bench/bench/hostile_inputs" --list)

WORK="$(mktemp -d /tmp/qv-bench-hostile.XXXXXX)"
trap 'stop_app || true; rm -rf "$WORK"' EXIT
printf '%-32s %8s | %7s %7s %4s   | %7s %7s   | %6s %6s   | %s\n' input 'MB' 'p99 ms' 'max ms' fail \
  'peak MB' 'goal' 'after' 'idle' 'answer'
for input in "${inputs[@]}"; do
  rm -rf "${WORK:?}"/* && mkdir -p "$WORK/run"
  PORT="${HOSTILE_PORT:-$(free_port)}"
  # The server's working folder is the run folder: the FIFO input makes its file there.
  cd "$WORK/run"
  start_app "$build" "$WORK" "$PORT"
  "$bench/bench/hostile_inputs" "$PORT" "$APP_PID" "$input"
  kill "$APP_PID" 2>/dev/null && wait "$APP_PID" 2>/dev/null || true
  APP_PID=""
  cd "$here"
done
