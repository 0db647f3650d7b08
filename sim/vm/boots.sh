#!/usr/bin/env bash
# The emulated board's two boots, run inside sim/sandbox (its image server,
# the images published and signed with the test key): the install to the
# reboot, then, with version 1.06 published and its signed update archive
# beside the images, the self-update, dd of the same image and power-off.
# Each boot's results disk is made here from RUN/io-N/ and unpacked back
# into RUN/out-N/ after qemu has ended.
# The served image (as published, with its block map) is kept in RUN/served/
# and the card as boot 1 left it in RUN/card-1.img.
# Usage: boots.sh ROOTFS-DIR RUN UPDATE-ARCHIVE IMAGE SECONDS-PER-BOOT
set -uo pipefail
usage="usage: boots.sh ROOTFS-DIR RUN UPDATE-ARCHIVE IMAGE SECONDS-PER-BOOT"
rootfs=${1:?$usage} run=${2:?$usage} archive=${3:?$usage} image=${4:?$usage} limit=${5:?$usage}
here=$(cd "$(dirname "$0")" && pwd)

boot() {
  local n=$1
  rm -f "$run/io-$n.img"
  mkfs.ext4 -q -L devkit-io -d "$run/io-$n" "$run/io-$n.img" 128M >/dev/null || return 1
  local status=0
  "$here/boot-qemu.sh" "$rootfs" "$run/io-$n.img" "$run/card.img" "$run/serial-$n.log" "$limit" || status=$?
  echo "$status" >"$run/qemu-$n.status"
  rm -rf "$run/out-$n" "$run/dump-$n" && mkdir "$run/dump-$n"
  debugfs -R "rdump /out $run/dump-$n" "$run/io-$n.img" >/dev/null 2>&1
  mv "$run/dump-$n/out" "$run/out-$n" 2>/dev/null || mkdir "$run/out-$n"
  rmdir "$run/dump-$n" 2>/dev/null
  cp "$SIM_LOG" "$run/access-$n.log" 2>/dev/null
}

boot 1
mkdir -p "$run/served"
cp "$SIM_IMAGES/$image" "$SIM_IMAGES/$image.bmap" "$run/served/"
cp --sparse=always "$run/card.img" "$run/card-1.img"
cp "$archive" "$archive.minisig" "$SIM_IMAGES/"
simctl publish 1.06 >/dev/null
boot 2
