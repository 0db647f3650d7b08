#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build, the
# AddressSanitizer/UBSan build, then the extra stages in tools/ci.d/ (fuzzing,
# the ARM build under emulation, ...).
# Usage: tools/test.sh [--quick]   (--quick: the normal build only)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)

tools/deps.sh

# build_and_test DIR TESTJOBS CMAKE-OPTION...
build_and_test() {
  local dir=$1 testJobs=$2; shift 2
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --no-tests=error --output-on-failure -j "$testJobs" --timeout 900
}

# The tests mostly wait (servers, cards, the job's own limits), so a small
# machine runs four at once, in every stage that runs them (the ARM stage
# reads DEVKIT_TEST_JOBS): on two cores the normal stage's tests took 8.5
# minutes instead of 13 (bench/README.md).
testJobs=$(( jobs < 4 ? 4 : jobs ))
export DEVKIT_TEST_JOBS=$testJobs

echo "== normal build (build/)"
build_and_test build "$testJobs" -DCMAKE_BUILD_TYPE=RelWithDebInfo
[[ "${1:-}" == "--quick" ]] && exit 0

echo "== sanitizer build (build-asan/)"
build_and_test build-asan "$testJobs" -DCMAKE_BUILD_TYPE=Debug -DDEVKIT_SANITIZE=ON -DDEVKIT_BENCH=OFF

for stage in tools/ci.d/*.sh; do
  [[ -e "$stage" ]] || continue
  echo "== $(basename "$stage" .sh)"
  bash "$stage"
done
echo "== all tests passed"
