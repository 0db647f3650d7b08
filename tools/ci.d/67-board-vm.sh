#!/usr/bin/env bash
# The board itself, emulated (tools/board-vm.sh): the armhf .deb installed
# with dpkg on an armhf Debian under qemu-system-arm, the installer started
# by systemd writing the Ubuntu image through the guest's MMC driver to the
# reboot, then a second boot that updates itself. The root file system is
# built into build-vm/ the first time (a fresh clone: every CI run), about
# two minutes; warm, the stage takes about three), each boot with a time
# limit of its own and the whole stage bounded too.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
exec timeout --kill-after=30 1200 tools/board-vm.sh
