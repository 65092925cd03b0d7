#!/usr/bin/env bash
# Whole-process round trip of `QuolvarApp rpc --method getBackEndVersionList` beside curl doing
# the same POST, measured with hyperfine in one run.
# Usage: bench/cli_rpc_roundtrip.sh [build-dir]   (goal: QuolvarApp rpc median <= 10 ms)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
source "$here/bench_helpers.sh"

work="$(mktemp -d /tmp/qv-bench-cli.XXXXXX)"
cleanup() {
  stop_app
  rm -rf "$work"
}
trap cleanup EXIT

port="$(free_port)"
start_app "$build" "$work" "$port"

envelope='{"method": "getBackEndVersionList", "params": {"args": [], "kwargs": {}}}'
HOME="$work" hyperfine -N --warmup 3 --runs 20 --export-json "$work/result.json" \
  -n "QuolvarApp rpc" "env HOME=$work $build/QuolvarApp -p $port rpc --method getBackEndVersionList" \
  -n "curl POST" "curl -s -X POST -H Content-Type:application/json -d '$envelope' http://localhost:$port/rpc/" \
  > /dev/null
python3 - "$work/result.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
print("whole-process round trip, median of 20 runs (ms)")
for r in results:
    print(f"  {r['command']:<16} {r['median'] * 1000:8.2f}")
app, curl = (r["median"] for r in results)
print(f"  ratio QuolvarApp / curl {app / curl:.2f}  (goal: QuolvarApp <= 10 ms)")
PY
