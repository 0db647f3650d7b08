#!/usr/bin/env bash
# Installs every Debian package the project needs. Quick when all are present.
# Usage: tools/deps.sh [--arm] [--vm]   (--arm adds the armhf cross toolchain and
# libraries, --vm what the emulated board needs: tools/board-vm.sh)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

want=()
lists=("$here/packages.txt")
for option in "$@"; do
  case "$option" in
    --arm) lists+=("$here/packages-armhf.txt") ;;
    --vm) lists+=("$here/packages-vm.txt") ;;
  esac
done
for list in "${lists[@]}"; do
  [[ -f "$list" ]] || continue
  while read -r pkg; do
    pkg=${pkg%%#*}; pkg=${pkg//[[:space:]]/}
    [[ -n "$pkg" ]] && want+=("$pkg")
  done < "$list"
done

missing=()
for pkg in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
if printf '%s\n' "${missing[@]}" | grep -q ':armhf'; then
  $SUDO dpkg --add-architecture armhf
fi
echo "deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
