#!/usr/bin/env bash
# The board itself, emulated: an armhf Debian booted under qemu-system-arm,
# the armhf .deb installed with dpkg at boot, the card a real MMC device of
# the guest's kernel (SDHCI), the installer started by systemd on the
# package's X server. Two boots:
#   1. the Ubuntu tile clicked by our XTest driver in the guest, the image
#      written, OK to the reboot question, the launcher's reboot ends qemu;
#   2. version 1.06 published with its signed update archive: the installer
#      offers it, runs it, ends with 3, and the launcher starts the new one
#      (no reboot); then the board's own wget | xzcat | dd of the same image
#      for comparison, the card's rates, power-off.
# The image server is the simulator's (sim/sandbox, its images signed with a
# test key); the guest reaches it at 10.0.2.100:8000 and nothing else.
# Afterwards the card, the serial logs and the results disks are checked
# here; any difference fails the run. Prints the build, boot, install and
# reboot times, the card's rates and the install's time against dd's.
#
# The root file system is cached in build-vm/ under a key of its recipe and
# package list (sim/vm/); the first run builds it (a few minutes).
# Usage: tools/board-vm.sh [--keep] [--native DIR] [--limit SECONDS]
#   --keep           keep the run's directory (screenshots, logs, card)
#   --native DIR     the native build the simulator takes its board programs from (build)
#   --limit SECONDS  time limit of each boot (default 480)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
keep=0 native=build limit=480
while [[ $# -gt 0 ]]; do
  case "$1" in
    --keep) keep=1; shift ;;
    --native) native=${2:?}; shift 2 ;;
    --limit) limit=${2:?}; shift 2 ;;
    *) echo "usage: tools/board-vm.sh [--keep] [--native DIR] [--limit SECONDS]" >&2; exit 2 ;;
  esac
done
[[ $(id -u) == 0 ]] || { echo "board-vm: run as root (mmdebstrap, binfmt, the simulator)" >&2; exit 2; }
tools/deps.sh --arm --vm

vm=$root/build-vm
server=10.0.2.100:8000
server_path=/software/ysp2_lb_qrk4w/orvel-070/
image=ubuntu-12.04.xz
mkdir -p "$vm/keys"
started=$(date +%s.%N)
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }

# A test key of this build directory's own (no password).
[[ -f $vm/keys/test.sec ]] || minisign -G -W -p "$vm/keys/test.pub" -s "$vm/keys/test.sec" >/dev/null
key=$(sed -n 2p "$vm/keys/test.pub")

echo "board-vm: building (the simulator's board programs, the armhf package for $server, the 1.06 update)"
[[ -f $native/CMakeCache.txt ]] || cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$native" -j4 --target swallow devkit-write devkit-digest xzblocks xzindex >/dev/null
arm_options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo
  -DDEVKIT_TESTS=OFF -DDEVKIT_BENCH=OFF -DSERVER_HOST="$server" -DUPDATE_PUBLIC_KEY="$key")
# The toolchain only on the first configure (cmake warns of it later).
toolchain() { [[ -f $1/CMakeCache.txt ]] || echo -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake; }
cmake -S . -B "$vm/armhf" $(toolchain "$vm/armhf") "${arm_options[@]}" >/dev/null
cmake --build "$vm/armhf" -j4 >/dev/null
rm -rf "$vm/armhf/deb"
cpack --config "$vm/armhf/CPackConfig.cmake" -B "$vm/armhf/deb" >"$vm/armhf/cpack.log" 2>&1 ||
  { cat "$vm/armhf/cpack.log"; exit 1; }
deb=$(ls "$vm/armhf/deb"/devkit-installer_*_armhf.deb)
cmake -S . -B "$vm/armhf-next" $(toolchain "$vm/armhf-next") "${arm_options[@]}" -DBUILT_IN_VERSION=1.06 >/dev/null
cmake --build "$vm/armhf-next" -j4 --target devkit-installer >/dev/null
built=$(date +%s.%N)

# The root file system, with the package's Depends preinstalled (the guest
# has no network but the image server).
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/(.*//; s/|.*//; s/ //g' | grep -v '^$' | sort -u)
packages=$( (grep -v '^#' sim/vm/packages.txt | sed 's/ //g' | grep -v '^$'; echo "$depends") | sort -u)
cache_key=$( (cat sim/vm/rootfs.sh sim/vm/devkit-vm.service; echo "$packages") | sha256sum | cut -c1-16)
rootfs=$vm/rootfs-$cache_key
rootfs_built=cached
if [[ ! -f $rootfs/root.img ]]; then
  echo "board-vm: building the root file system (key $cache_key)"
  t=$(date +%s.%N)
  rm -rf "$rootfs.new"
  sim/vm/rootfs.sh "$rootfs.new" $packages >"$vm/rootfs.log" 2>&1 || { tail -30 "$vm/rootfs.log"; exit 1; }
  find "$vm" -maxdepth 1 -name 'rootfs-*' ! -name "rootfs-$cache_key.new" -exec rm -rf {} +
  mv "$rootfs.new" "$rootfs"
  rootfs_built="built in $(elapsed "$t" "$(date +%s.%N)") s"
fi

# The simulator's images, but a larger Ubuntu (64 MiB, blocks of 8 MiB) so
# that the card's rates show; made once per version of the generator.
images=$vm/images-$(sha256sum sim/mkimage | cut -c1-16)
if [[ ! -f $images/$image ]]; then
  rm -rf "$vm"/images-* && mkdir -p "$images.new"
  sim/mkimage --default-set "$images.new" >/dev/null
  rm -f "$images.new/.stamp"
  sim/mkimage --size 64M --layout multi --block-size 8M "$images.new/$image" >/dev/null
  mv "$images.new" "$images"
fi

run=$(mktemp -d "$vm/run.XXXXXX")
finish() { [[ $keep == 1 ]] && echo "board-vm: kept $run" || rm -rf "$run"; }
trap finish EXIT

# A card of a small card's size (a power of two) filled with a pattern, so
# that what the installer left alone shows.
card_bytes=$((256 * 1048576))
{ yes 'devkit card pattern ' || true; } | head -c "$card_bytes" >"$run/pattern.img"
cp "$run/pattern.img" "$run/card.img"

# The update: the 1.06 installer and the update.sh that puts it in place.
stage=$run/update-stage
mkdir -p "$stage"
cp "$vm/armhf-next/devkit-installer" "$stage/"
printf '#!/bin/sh\n# Puts the new installer in place; the launcher starts it.\nset -e\ncd "$(dirname "$0")"\ninstall -m 0755 devkit-installer /usr/bin/devkit-installer\n' >"$stage/update.sh"
chmod +x "$stage/update.sh"
archive=$run/updater-1.06.txz
tar cJf "$archive" -C "$stage" update.sh devkit-installer
minisign -S -s "$vm/keys/test.sec" -m "$archive" >/dev/null </dev/null
new_sha=$(sha256sum "$vm/armhf-next/devkit-installer" | cut -d' ' -f1)

for n in 1 2; do
  io=$run/io-$n
  mkdir -p "$io/out"
  cp sim/vm/guest/boot.sh sim/vm/guest/halt.sh sim/vm/guest/after.sh sim/vm/guest/driver.py sim/lib/xtest.py "$io/"
  cp "$vm/armhf/tools/screenshot/screenshot" "$io/"
  cp "$deb" "$io/devkit-installer.deb"
  mode=install; [[ $n == 2 ]] && mode=update
  printf 'MODE=%s\nSCREEN=1024x768\nIMAGE_URL=http://%s%s%s\n' "$mode" "$server" "$server_path" "$image" >"$io/run.conf"
done

echo "board-vm: booting the board twice (at most $limit s each)"
sandbox_status=0
sim/sandbox --build "$native" --images "$images" --sign-key "$vm/keys/test.sec" --no-card -- \
  "$root/sim/vm/boots.sh" "$rootfs" "$run" "$archive" "$image" "$limit" || sandbox_status=$?

failures=0
fail() { echo "board-vm: FAIL: $*"; failures=$((failures + 1)); }
[[ $sandbox_status == 0 ]] || fail "the simulator ended with $sandbox_status"
fact() { sed -n "s/^$2=//p" "$run/out-$1/driver.txt" 2>/dev/null | tail -1; }
event() { sed -n "s/^$2=//p" "$run/out-$1/events.txt" 2>/dev/null | tail -1; }
# host_time N TEXT: the host's clock at the first console line holding TEXT
host_time() { grep -m1 -F "$2" "$run/serial-$1.log" 2>/dev/null | cut -d' ' -f1; }

check_boot() {
  local n=$1 status
  status=$(cat "$run/qemu-$n.status" 2>/dev/null || echo none)
  [[ $status == 0 ]] || fail "boot $n: qemu ended with $status (124: the time limit)"
  [[ $(event "$n" dpkg) == 0 ]] || fail "boot $n: dpkg -i failed: $(tail -3 "$run/out-$n/dpkg.txt" 2>/dev/null)"
  grep -q '^type=SD$' "$run/out-$n/card.txt" && grep -q '^driver=mmcblk$' "$run/out-$n/card.txt" &&
    grep -q '/mmc_host/mmc0/' "$run/out-$n/card.txt" && grep -qx "bytes=$card_bytes" "$run/out-$n/card.txt" ||
    fail "boot $n: the card is not the guest's SD card: $(tr '\n' ' ' <"$run/out-$n/card.txt" 2>/dev/null)"
  local unit
  for unit in devkit-xserver devkit-announcer devkit-installer; do
    grep -q "Started $unit.service" "$run/out-$n/journal.txt" 2>/dev/null || fail "boot $n: systemd did not start $unit.service"
  done
  [[ $(fact "$n" result) == ok ]] || fail "boot $n: the driver says $(fact "$n" result)"
  [[ $(cat "$run/out-$n/latest.txt" 2>/dev/null) == "$2" ]] ||
    fail "boot $n: the announcer's /tmp/latest.txt is '$(cat "$run/out-$n/latest.txt" 2>/dev/null)', not $2"
}

check_boot 1 1.05
journal1=$run/out-1/installer.journal
grep -q "Returning 0" "$journal1" || fail "boot 1: the installer did not end with 0: $(tail -3 "$journal1")"
grep -q "reboot: Restarting system" "$run/serial-1.log" || fail "boot 1: the guest did not reboot"
grep -Eq '^mount +/home/qc +tmpfs' "$run/out-1/mounts.txt" && grep -Eq '^mount +/var/volatile/tmp +tmpfs' "$run/out-1/mounts.txt" ||
  fail "boot 1: the size probe's tmpfs mounts were not seen: $(tr '\n' ' ' <"$run/out-1/mounts.txt")"
for shot in menu progress question; do
  [[ $(fact 1 "shot.$shot") == ok && -s $run/out-1/$shot.png ]] || fail "boot 1: no screenshot $shot.png"
done
raw=$(xzcat "$images/$image" | wc -c)
# The card as boot 1 left it (boot 2's dd writes it again).
python3 sim/vm/cardcheck.py "$run/card-1.img" "$run/pattern.img" "$run/served/$image" $((8 * 1048576)) \
  "$run/served/$image.bmap" >"$run/cardcheck.txt" || fail "boot 1: the card: $(tail -n +2 "$run/cardcheck.txt")"
sed -n 1p "$run/cardcheck.txt"

check_boot 2 1.06
journal2=$run/out-2/installer.journal
grep -q "Returning 3" "$journal2" || fail "boot 2: the installer did not end with 3 after the update: $(tail -3 "$journal2")"
grep -q "launcher: updated, starting the installer again" "$journal2" || fail "boot 2: the launcher did not start the new installer"
[[ $(cut -d' ' -f1 "$run/out-2/installed.sha256" 2>/dev/null) == "$new_sha" ]] || fail "boot 2: /usr/bin/devkit-installer is not the 1.06 one"
grep "Id=devkit-installer.service " "$run/out-2/units.txt" | grep -q "NRestarts=0 " || fail "boot 2: systemd restarted the installer's unit: $(grep installer "$run/out-2/units.txt")"
! grep -q "reboot: Restarting system" "$run/serial-2.log" || fail "boot 2: the guest rebooted"
grep -q "reboot: Power down" "$run/serial-2.log" || fail "boot 2: the guest did not power off at the end"
[[ $(fact 2 shot.offer) == ok && $(fact 2 shot.updated) == ok ]] || fail "boot 2: no screenshots of the offer and the new installer"
(( $(fact 2 offer_after || echo 999) < 100 )) || fail "boot 2: the new installer still offers an update"
[[ $(event 2 dd_status) == 0 ]] || fail "boot 2: dd of the image failed: $(cat "$run/out-2/dd.txt" 2>/dev/null)"

# Figures. Guest times are its uptime; the host's clock stamps the console.
rate() { sed -n 's/.* copied, \([0-9.]*\) s, \(.*\)$/\2/p' "$1" 2>/dev/null; }
q1=$(cat "$run/serial-1.log.start" 2>/dev/null || echo 0)
up1=$(host_time 1 "devkit-vm: up=")
ok1=$(host_time 1 "devkit-vm: ok=")
end1=$(cat "$run/serial-1.log.end" 2>/dev/null || echo 0)
install_s=$(awk -v a="$(fact 1 click)" -v b="$(fact 1 question)" 'BEGIN { printf "%.1f", b - a }')
dd_s=$(event 2 dd_seconds)
echo "board-vm: build $(elapsed "$started" "$built") s; root file system $rootfs_built"
echo "board-vm: boot to the package's install $(elapsed "$q1" "${up1:-$q1}") s (qemu start to our unit), menu on the screen at $(fact 1 menu) s of uptime"
echo "board-vm: install of $image ($raw bytes, with the read-back) $install_s s from the click to the reboot question"
echo "board-vm: reboot $(elapsed "${ok1:-$end1}" "$end1") s from OK to qemu's exit"
echo "board-vm: update: offer at $(fact 2 offer) s, new installer's menu $(awk -v a="$(fact 2 click)" -v b="$(fact 2 restarted)" 'BEGIN { printf "%.1f", b - a }') s after the click"
# The installer's own figure: from its start of the job to the read-back's end.
read -r job_s readback_s < <(sed -n 's/.*done in \([0-9.]*\) s, verified (read back in \([0-9.]*\) s).*/\1 \2/p' "$journal1" | tail -1) || true
echo "board-vm: the installer said: $(grep -o 'devkit-installer: install of .* done in .*' "$journal1" | tail -1)"
echo "board-vm: the installer's job ${job_s:-?} s, of which the read-back ${readback_s:-?} s"
echo "board-vm: wget | xzcat | dd of the same image in the same guest $dd_s s;" \
  "$(awk -v j="${job_s:-0}" -v r="${readback_s:-0}" -v d="$dd_s" 'BEGIN { if (d > 0) printf "install/dd %.2f (without the read-back %.2f)", j / d, (j - r) / d }')"
echo "board-vm: card (mmcblk0 on sdhci-pci, O_DIRECT, 32 MiB): writing $(rate "$run/out-2/card-write.txt"), reading $(rate "$run/out-2/card-read.txt")"
echo "board-vm: whole run $(elapsed "$started" "$(date +%s.%N)") s"
if [[ $failures == 0 ]]; then
  echo "board-vm: the board installed the package, wrote $image through its MMC driver, rebooted, and updated itself"
else
  echo "board-vm: $failures check(s) failed (rerun with --keep to look at the logs)"
  exit 1
fi
