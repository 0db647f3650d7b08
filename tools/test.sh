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

build_and_test() {
  local dir=$1; shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --no-tests=error --output-on-failure -j "$jobs" --timeout 900
}

echo "== normal build (build/)"
build_and_test build -DCMAKE_BUILD_TYPE=RelWithDebInfo
[[ "${1:-}" == "--quick" ]] && exit 0

echo "== sanitizer build (build-asan/)"
build_and_test build-asan -DCMAKE_BUILD_TYPE=Debug -DDEVKIT_SANITIZE=ON -DDEVKIT_BENCH=OFF

for stage in tools/ci.d/*.sh; do
  [[ -e "$stage" ]] || continue
  echo "== $(basename "$stage" .sh)"
  bash "$stage"
done
echo "== all tests passed"
