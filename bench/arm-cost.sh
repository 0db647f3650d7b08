#!/usr/bin/env bash
# Cost of one frame on the board, estimated from the development machine.
# For the menu, the progress screen under its overlay and one full-frame fill,
# at 1024x768 and 800x480, it measures with tools/framecost:
#   x86 Ir    instructions per frame of the native build (callgrind, only
#             inside Frames_Paint)
#   ARM insns instructions per frame of the ARM build, counted from qemu's
#             log of executed blocks; start-up is taken out by running
#             1 and 1+K frames and dividing the difference by K
#   native ms, qemu ms   time per frame, best of three runs
#   qemu/native          the emulated build's relative cost
# and prints a Markdown table (bench/README.md explains the board estimate).
# Usage: bench/arm-cost.sh [NATIVE-BUILD] [ARM-BUILD]   (default build build-armhf)
# Takes several minutes: each ARM count runs the program under qemu with a
# log of every executed block (about 1 GB, piped, never written to disk).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
native=${1:-build}
arm=${2:-build-armhf}
extra=${EXTRA_FRAMES:-4}
emulator=(qemu-arm -L /)

[[ -f $native/CMakeCache.txt ]] || cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
[[ -f $arm/CMakeCache.txt ]] || cmake -S . -B "$arm" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDEVKIT_BENCH=OFF >/dev/null
cmake --build "$native" --target framecost pictures -j "$(nproc)" >/dev/null
cmake --build "$arm" --target framecost pictures -j "$(nproc)" >/dev/null
native_tool=$native/tools/framecost/framecost
arm_tool=$arm/tools/framecost/framecost

work=$(mktemp -d "${TMPDIR:-/tmp}/arm-cost.XXXXXX")
xvfb=
cleanup() {
  [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

display=
for n in $(seq 260 299); do
  if [[ ! -e /tmp/.X$n-lock && ! -e /tmp/.X11-unix/X$n ]]; then display=:$n; break; fi
done
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

# x86_ir SCENE W H: instructions per frame inside Frames_Paint.
x86_ir() {
  local frames=10 out=$work/callgrind.out
  valgrind --tool=callgrind --toggle-collect='Frames_Paint*' --callgrind-out-file="$out" \
    "$native_tool" "$native" "$1" "$2" "$3" "$frames" >/dev/null 2>&1
  awk -v n="$frames" '/^totals:/ {printf "%d\n", $2 / n}' "$out"
}

# ARM instructions executed by a whole run: each block's length from the
# in_asm listing, times the number of times the exec log shows it.
arm_run_insns() {
  "${emulator[@]}" -d in_asm,exec,nochain "$arm_tool" "$arm" "$@" 2>&1 >/dev/null | awk -f "$root/bench/qemu-insns.awk"
}
arm_insns() {
  local one more
  one=$(arm_run_insns "$1" "$2" "$3" 1)
  more=$(arm_run_insns "$1" "$2" "$3" $((1 + extra)))
  echo $(((more - one) / extra))
}

# best_ms FRAMES COMMAND...: the lowest ms/frame of three runs.
best_ms() {
  local frames=$1; shift
  for _ in 1 2 3; do "$@" "$frames" | sed -n 's/.*, \([0-9.]*\) ms\/frame$/\1/p'; done | sort -g | head -n 1
}

echo "| Scene | Size | x86 Ir/frame | ARM insns/frame | native ms | qemu ms | qemu/native |"
echo "|---|---|---|---|---|---|---|"
for scene in menu progress fill; do
  for size in 1024x768 800x480; do
    w=${size%x*} h=${size#*x}
    ir=$(x86_ir "$scene" "$w" "$h")
    insns=$(arm_insns "$scene" "$w" "$h")
    nat=$(best_ms 300 "$native_tool" "$native" "$scene" "$w" "$h")
    emu=$(best_ms 30 "${emulator[@]}" "$arm_tool" "$arm" "$scene" "$w" "$h")
    ratio=$(awk -v a="$emu" -v b="$nat" 'BEGIN {printf "%.1f", a / b}')
    printf '| %s | %s | %.2f M | %.2f M | %s | %s | %s |\n' "$scene" "$size" \
      "$(awk -v x="$ir" 'BEGIN {print x / 1e6}')" "$(awk -v x="$insns" 'BEGIN {print x / 1e6}')" \
      "$nat" "$emu" "$ratio"
  done
done
