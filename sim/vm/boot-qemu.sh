#!/usr/bin/env bash
# Boots the emulated board once, inside the simulator's sandbox: its image
# server on 127.0.0.1:80 is what the guest reaches at 10.0.2.100:8000, and
# nothing else (user networking restricted to that one forwarded port; a
# socat per connection). The root disk is opened with snapshot=on, so every
# boot starts from the cached file system; the card is an SD card on the
# guest's SDHCI controller; the results disk is written by the guest.
# -no-reboot: the guest's reboot ends qemu, as its power-off does.
# Writes SERIAL (the console, each line stamped with the host's clock) and
# returns qemu's status (124 when the time limit stopped it).
# Usage: boot-qemu.sh ROOTFS-DIR IO-DISK CARD SERIAL SECONDS
set -uo pipefail
usage="usage: boot-qemu.sh ROOTFS-DIR IO-DISK CARD SERIAL SECONDS"
rootfs=${1:?$usage} io=${2:?$usage} card=${3:?$usage} serial=${4:?$usage} limit=${5:?$usage}
here=$(cd "$(dirname "$0")" && pwd)

# qemu's guestfwd takes no commas in its command.
forward="socat - TCP:127.0.0.1:80"
date +%s.%N >"$serial.start"
timeout --kill-after=10 "$limit" qemu-system-arm -M virt,highmem=off -cpu cortex-a15 -smp 2 -m 1024 \
  -kernel "$rootfs/vmlinuz" -initrd "$rootfs/initrd.img" \
  -append "root=LABEL=devkit-root rw fsck.mode=skip console=ttyAMA0 systemd.show_status=1" \
  -drive if=none,id=root,file="$rootfs/root.img",format=raw,snapshot=on -device virtio-blk-device,drive=root \
  -drive if=none,id=io,file="$io",format=raw -device virtio-blk-device,drive=io \
  -drive if=none,id=card,file="$card",format=raw -device sdhci-pci -device sd-card,drive=card \
  -netdev "user,id=net,restrict=on,guestfwd=tcp:10.0.2.100:8000-cmd:$forward" -device virtio-net-device,netdev=net \
  -no-reboot -display none -monitor none -serial stdio </dev/null 2>"$serial.qemu" |
  python3 -u "$here/stamp.py" >"$serial"
status=${PIPESTATUS[0]}
date +%s.%N >"$serial.end"
exit "$status"
