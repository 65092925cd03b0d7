#!/usr/bin/env bash
# The alive probe's latency from a fresh client while 1000 idle keep-alive connections and 300
# clients trickling request heads hold the server, beside the same probe on the idle server.
# Usage: bench/slow_clients.sh [build-dir] [bench-build-dir]
#   (bench-build-dir holds slow_clients: cmake -DQV_BUILD_BENCH=ON, default build-bench)
#   IDLE, TRICKLING and PROBES change the load and the number of probes.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
bench="${2:-$here/../build-bench}"
source "$here/bench_helpers.sh"
start_app_in_workdir "$build" slow-clients
"$bench/bench/slow_clients" "$PORT" "${IDLE:-1000}" "${TRICKLING:-300}" "${PROBES:-1000}"
