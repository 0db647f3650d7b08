#!/bin/sh
# What follows the driver on the emulated board. After the install nothing:
# the launcher reboots. After the update, the same image written with the
# board's own commands (wget, xzcat, dd) for the time to compare, the
# card's own rates with O_DIRECT past the image, then power off.
io=/mnt/io
out=$io/out
. $io/run.conf
say() { echo "devkit-vm: $*" >/dev/console; echo "$*" >>$out/events.txt; }
[ "$MODE" = update ] || exit 0
sleep 3
now() { cut -d' ' -f1 /proc/uptime; }
t0=$(now)
wget -q -O - "$IMAGE_URL" | xzcat | dd of=/dev/mmcblk0 bs=1M seek=8 conv=fsync 2>$out/dd.txt
say "dd_status=$?"
t1=$(now)
say "dd_seconds=$(echo "$t1 $t0" | awk '{printf "%.2f", $1 - $2}')"
# 32 MiB each way, from 192 MiB in: past the image, inside a 256 MiB card.
dd if=/dev/zero of=/dev/mmcblk0 bs=1M count=32 seek=192 oflag=direct conv=fsync 2>$out/card-write.txt
dd if=/dev/mmcblk0 of=/dev/null bs=1M count=32 skip=192 iflag=direct 2>$out/card-read.txt
say "rates_measured=$(now)"
systemctl poweroff
