#!/usr/bin/env bash
# Configures and builds into build/ (installing missing packages first). JOBS=N sets the job count.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
source "$root/scripts/ccache-env.sh"
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
if [ ! -f "$root/build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$root/build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
jobs="${JOBS:-$(nproc 2>/dev/null || echo 2)}"
cmake --build "$root/build" --parallel "$jobs" -- "$@"
