#!/usr/bin/env bash
# The self-update end to end: a key pair made here with minisign, a build
# configured with its public key, and the update tests run in the simulator
# with the secret key signing the archives they serve.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
# Not in /tmp: the simulator gives its tests a private one.
mkdir -p build-update
keys=$(mktemp -d "$root/build-update/keys.XXXXXX")
trap 'rm -rf "$keys"' EXIT
minisign -G -W -p "$keys/update.pub" -s "$keys/update.sec" >/dev/null
key=$(sed -n 2p "$keys/update.pub")

cmake -S . -B build-update -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDEVKIT_BENCH=OFF \
  -DUPDATE_PUBLIC_KEY="$key" >/dev/null
cmake --build build-update -j "$(nproc)" --target devkit-installer pictures swallow devkit-write devkit-digest xzindex e2e_update_sim_test e2e_update_tap_sim_test
# This stage exists for these tests: none found or one skipped is a failure.
DEVKIT_UPDATE_SECRET_KEY="$keys/update.sec" \
  tools/ci.d/strict-ctest build-update --output-on-failure --timeout 600 -R '^e2e_update(_tap)?_sim_test$'
