#!/usr/bin/env bash
# How fast the installer's screen answers a pointer move in each phase of an
# install and of the self-update (figures: bench/README.md, "Screen latency
# per phase"). Builds the installer with the test key and latency_bench, then
# runs them in the simulator: one table row per phase.
# Usage: bench/latency.sh [BUILD_DIR [latency_bench options]]
#        (default build/; e.g. --runs 3 --interval 0.1 --image 2147483648)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
[[ -f "$build/CMakeCache.txt" ]] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "${JOBS:-6}" --target latency_bench devkit-installer-signed pictures swallow devkit-write devkit-digest xzblocks xzindex >/dev/null
build=$(cd "$build" && pwd)
# The big image needs a card of its size in memory: 2 GiB by default.
cd "$build"
"$root/sim/sandbox" --build "$build" -- "$build/bench/latency_bench" "$@" 2> >(grep -v ' records \(in\|out\)$\| copied' >&2)
