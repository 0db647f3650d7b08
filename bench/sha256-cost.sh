#!/usr/bin/env bash
# SHA-256 cost per byte on the board's ARM core, for libsodium's and for
# OpenSSL libcrypto's implementation: instructions executed under qemu-arm
# (counted from its log of executed blocks, as bench/arm-cost.sh does) for
# 1 and 1+K MiB, the difference divided by K MiB. qemu -cpu cortex-a9 is the
# board's class of core (NEON, no SHA instructions); "max" has the ARMv8
# SHA-256 instructions that OpenSSL uses when the CPU offers them. Also the
# native x86 throughput of both, for the simulator's figures.
# Usage: bench/sha256-cost.sh   (prints a Markdown table)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/sha256-cost.XXXXXX")
trap 'rm -rf "$work"' EXIT
src=$root/bench/sha256cost/sha256cost.cpp
arm-linux-gnueabihf-g++ -O2 -march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard "$src" -o "$work/arm" -lsodium -lcrypto
g++ -O2 "$src" -o "$work/x86" -lsodium -lcrypto
extra=${EXTRA_MIB:-2}

run_insns() {  # CPU LIB MIB
  qemu-arm -cpu "$1" -L / -d in_asm,exec,nochain "$work/arm" "$2" "$3" 2>&1 >/dev/null | awk -f "$root/bench/qemu-insns.awk"
}
per_byte() {  # CPU LIB
  local one more
  one=$(run_insns "$1" "$2" 1)
  more=$(run_insns "$1" "$2" $((1 + extra)))
  awk -v a="$one" -v b="$more" -v k="$extra" 'BEGIN {printf "%.2f", (b - a) / (k * 1048576)}'
}
native_mbs() {  # LIB: MB/s over 512 MiB, best of three
  for _ in 1 2 3; do
    local t0 t1
    t0=$(date +%s.%N); "$work/x86" "$1" 512 >/dev/null; t1=$(date +%s.%N)
    awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.0f\n", 512 * 1.048576 / (b - a)}'
  done | sort -g | tail -n 1
}

echo "| Library | ARM insns/byte (cortex-a9) | ARM insns/byte (max) | x86 MB/s |"
echo "|---|---|---|---|"
for lib in sodium openssl; do
  printf '| %s | %s | %s | %s |\n' "$lib" "$(per_byte cortex-a9 $lib)" "$(per_byte max $lib)" "$(native_mbs $lib)"
done
