#!/usr/bin/env bash
# The board itself, emulated (tools/board-vm.sh): the armhf .deb installed
# with dpkg on an armhf Debian under qemu-system-arm, the installer started
# by systemd writing the Ubuntu image through the guest's MMC driver to the
# reboot, then a second boot that updates itself. The root file system is
# built into build-vm/ the first time (in CI's fresh clone, every run: about
# two minutes); warm, the stage takes about three minutes. Each boot has a
# time limit of its own, and the whole stage one too.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
exec timeout --kill-after=30 1200 tools/board-vm.sh
