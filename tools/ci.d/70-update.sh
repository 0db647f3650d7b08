#!/usr/bin/env bash
# The self-update end to end: a key pair made here with minisign, a build
# configured with its public key, and the update tests run in the simulator
# with the secret key signing the archives they serve. Then the signed
# images of a classroom: sim/fleet --sign-key, whose server publishes with
# tools/publish-images, and boards of this build that must check each
# archive against the signed list.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
# Not in /tmp: the simulator gives its tests a private one.
mkdir -p build-update
keys=$(mktemp -d "$root/build-update/keys.XXXXXX")
fleet_out=$(mktemp -d "$root/build-update/fleet.XXXXXX")
trap 'rm -rf "$keys" "$fleet_out"' EXIT
minisign -G -W -p "$keys/update.pub" -s "$keys/update.sec" >/dev/null
key=$(sed -n 2p "$keys/update.pub")

cmake -S . -B build-update -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDEVKIT_BENCH=OFF \
  -DUPDATE_PUBLIC_KEY="$key" >/dev/null
cmake --build build-update -j "$(nproc)" --target devkit-installer pictures swallow devkit-write devkit-digest xzblocks xzindex dialog-geometry e2e_update_sim_test e2e_update_tap_sim_test
# This stage exists for these tests: none found or one skipped is a failure.
DEVKIT_UPDATE_SECRET_KEY="$keys/update.sec" \
  tools/ci.d/strict-ctest build-update --output-on-failure --timeout 600 -R '^e2e_update(_tap)?_sim_test$'
sim/fleet 2 --build build-update --sign-key "$keys/update.sec" --timeout 300 --out "$fleet_out"
for board in "$fleet_out"/board-[0-9]*.txt; do
  grep -qx 'signed=ok' "$board" || { echo "70-update: ${board##*/} did not check the signed list" >&2; exit 1; }
done
