#!/usr/bin/env bash
# The board's architecture: cross-build for 32-bit ARM hard-float and run every
# test under qemu-user, the simulator's too (its board programs are the ARM
# ones, behind qemu wrappers).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
tools/deps.sh --arm
cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDEVKIT_BENCH=OFF >/dev/null
cmake --build build-armhf -j "$(nproc)"
# Every test must run here: a test skipped under the emulator is a failure.
tools/ci.d/strict-ctest build-armhf --output-on-failure -j "${DEVKIT_TEST_JOBS:-$(nproc)}" --timeout 1200

# Same pixels on the board as on the development machine.
tests/pixels/compare.sh build build-armhf
