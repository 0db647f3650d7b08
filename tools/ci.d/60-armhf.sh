#!/usr/bin/env bash
# The board's architecture: cross-build for 32-bit ARM hard-float and run the
# tests under qemu-user. Tests of the simulator sandbox run natively only.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
tools/deps.sh --arm
cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDEVKIT_BENCH=OFF >/dev/null
cmake --build build-armhf -j "$(nproc)"
ctest --test-dir build-armhf --output-on-failure -j "$(nproc)" --timeout 1200 -LE sim

# Same pixels on the board as on the development machine.
tests/pixels/compare.sh build build-armhf
