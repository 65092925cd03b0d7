#!/usr/bin/env bash
# Runs every fuzz target of a QV_FUZZ build for a bounded time each, starting from its committed
# seeds (corpus/<target>, read only: what the run finds goes to a temporary folder). Any crash,
# sanitizer report, leak or hang fails the run.
# Usage: tests/fuzz/run.sh BUILD-DIR [SECONDS-PER-TARGET=20] [TARGET...]
#   FUZZ_WORKERS=N runs N instances of each target side by side on one shared corpus (default 1);
#   the executions printed are their sum.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "$1" && pwd)"
seconds="${2:-20}"
shift $(( $# >= 2 ? 2 : 1 ))
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=($(ls "$here/corpus"))
work="$(mktemp -d /tmp/qv-fuzz.XXXXXX)"
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
export LSAN_OPTIONS="suppressions=$here/../sanitizer/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
workers="${FUZZ_WORKERS:-1}"
mkdir -p "$build/fuzz-artifacts"
for target in "${targets[@]}"; do
  mkdir -p "$work/$target"
  echo "== $target, ${seconds} s × $workers"
  pids=()
  for ((i = 0; i < workers; i++)); do
    (cd "$work" && exec "$build/tests/fuzz/$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 \
       -artifact_prefix="$build/fuzz-artifacts/$target-" \
       -print_final_stats=1 "$work/$target" "$here/corpus/$target" 2> "$work/$target.$i.log") &
    pids+=($!)
  done
  for ((i = 0; i < workers; i++)); do
    wait "${pids[$i]}" || {
      tail -n 60 "$work/$target.$i.log"
      echo "fuzz target $target failed" >&2
      exit 1
    }
  done
  runs=$(cat "$work/$target".*.log | awk '/^stat::number_of_executed_units/ { n += $2 } END { print n + 0 }')
  echo "executions: $runs, corpus: $(ls "$work/$target" | wc -l) inputs"
done
