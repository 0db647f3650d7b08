#!/usr/bin/env bash
# Builds the emulated board's root file system: armhf Debian bookworm made
# by mmdebstrap from this machine's own apt sources, with systemd, udev,
# Xvfb, the kernel (armmp) and an initrd of only the modules the virt
# machine's disks need. Writes into OUT: root.img (ext4, label devkit-root),
# vmlinuz and initrd.img.
# Usage: sim/vm/rootfs.sh OUT PACKAGE...   (the packages to preinstall)
set -euo pipefail
usage="usage: rootfs.sh OUT PACKAGE..."
out=${1:?$usage}; shift
[[ $# -gt 0 ]] || { echo "$usage" >&2; exit 2; }

# mmdebstrap runs the armhf maintainer scripts under qemu-user.
[[ -e /proc/sys/fs/binfmt_misc/status ]] || mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
update-binfmts --enable qemu-arm >/dev/null 2>&1 || true
[[ -e /proc/sys/fs/binfmt_misc/qemu-arm ]] || { echo "rootfs.sh: no binfmt for armhf (qemu-user-static, binfmt-support)" >&2; exit 1; }

# The machine's own Debian sources, whatever mirror they name; others (a
# vendor's amd64-only repository) would not serve armhf.
sources=()
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [[ -f $f ]] && grep -q 'bookworm' "$f" && grep -Eq '^[^#]*(debian-archive-keyring|/debian)' "$f" && sources+=("$f")
done
[[ ${#sources[@]} -gt 0 ]] || { echo "rootfs.sh: no bookworm sources in /etc/apt" >&2; exit 1; }

mkdir -p "$out"
tree=$(mktemp -d "$out/tree.XXXXXX")
trap 'rm -rf "$tree"' EXIT

# The initrd takes only what finds the root disk: initramfs-tools reads
# this before the kernel's package builds it.
initrd_setup='mkdir -p "$1/etc/initramfs-tools/conf.d" "$1/etc/initramfs-tools/hooks"
printf "MODULES=list\nCOMPRESS=zstd\n" > "$1/etc/initramfs-tools/conf.d/devkit-vm.conf"
cat > "$1/etc/initramfs-tools/hooks/devkit-vm" <<'"'HOOK'"'
#!/bin/sh
[ "$1" = prereqs ] && exit 0
. /usr/share/initramfs-tools/hook-functions
for m in virtio_mmio virtio_pci virtio_blk ext4; do
  manual_add_modules $m
  echo $m >> "$DESTDIR/conf/modules"
done
HOOK
chmod +x "$1/etc/initramfs-tools/hooks/devkit-vm"'

board_setup='echo devkit > "$1/etc/hostname"
printf "LABEL=devkit-root / ext4 defaults 0 1\nLABEL=devkit-io /mnt/io ext4 defaults,nofail 0 0\n" > "$1/etc/fstab"
mkdir -p "$1/mnt/io" "$1/etc/systemd/network"
printf "[Match]\nName=en* eth*\n\n[Network]\nDHCP=ipv4\n" > "$1/etc/systemd/network/50-wired.network"
chroot "$1" systemctl enable systemd-networkd.service >/dev/null 2>&1
chroot "$1" systemctl set-default graphical.target >/dev/null 2>&1
cp "$SIM_VM/devkit-vm.service" "$1/etc/systemd/system/"
chroot "$1" systemctl enable devkit-vm.service >/dev/null 2>&1
passwd -R "$1" -d root >/dev/null
rm -f "$1/etc/machine-id" && touch "$1/etc/machine-id"
rm -rf "$1/var/cache/apt/archives"/*.deb "$1/var/lib/apt/lists"/*_Packages'

includes=$(IFS=,; echo "$*")
SIM_VM=$(cd "$(dirname "$0")" && pwd)
export SIM_VM
mmdebstrap --quiet --mode=root --arch=armhf --variant=apt \
  --include="$includes" \
  --essential-hook="$initrd_setup" \
  --customize-hook="$board_setup" \
  bookworm "$tree" "${sources[@]}" </dev/null

cp "$tree"/boot/vmlinuz-* "$out/vmlinuz"
cp "$tree"/boot/initrd.img-* "$out/initrd.img"
rm -f "$out/root.img"
mkfs.ext4 -q -L devkit-root -d "$tree" "$out/root.img" 2G
