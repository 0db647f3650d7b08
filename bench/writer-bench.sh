#!/usr/bin/env bash
# devkit-write against the pipeline's old end, `swallow -d | dd bs=1M
# oflag=dsync` (figures: bench/README.md, "The card writer"):
#  cpu       CPU seconds (user + system) per GiB of /dev/zero onto a card
#            file on the disk under the build directory: the writer alone,
#            against the old swallow with -d plus dd (best of BENCH_RUNS)
#  arm       ARM instructions per byte under qemu-arm -cpu cortex-a9, from
#            its log of executed blocks (bench/qemu-insns.awk) for 4 and
#            4+EXTRA_MIB MiB, the difference divided by EXTRA_MIB MiB: the
#            writer and the old swallow -d, both built here for armhf with
#            the ARM build's flags (dd copies in the kernel, which qemu-user
#            does not count)
#  throttle  MB/s of `PRODUCER | X` onto a loop device throttled by the root
#            blkio cgroup to 20 MB/s writing and 40 MB/s reading, X the
#            writer (buffered, sync_file_range, an fdatasync every 32 MiB),
#            its O_DIRECT variant (devkit-write-direct) and dd bs=1M
#            oflag=dsync, alternating (BENCH_RUNS rounds), PRODUCER a fast
#            xzcat and a gzip -1 about as fast as the card; needs root, a
#            free loop device and blkio v1 (the throttle is undone at exit)
# The old swallow is built from git (SWALLOW_D_REV, default 6f8e1ee, the
# last one with -d).
# Usage: bench/writer-bench.sh [BUILD_DIR [cpu|arm|throttle ...]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
# CARD_DEVICE, CARD_OFFSET, ...: job/values.h as the build has it.
source "$build/generated/values.sh"
shift || true
parts=${*:-cpu arm throttle}
runs=${BENCH_RUNS:-3}
extra=${EXTRA_MIB:-16}
cmake --build "$build" --target devkit-write devkit-write-direct >/dev/null
writer=$build/board/devkit-write
work=$(mktemp -d "$build/writer-bench.XXXXXX")
loop= throttled=
cleanup() {
  if [[ -n $throttled ]]; then
    echo "$throttled 0" > /sys/fs/cgroup/blkio/blkio.throttle.write_bps_device
    echo "$throttled 0" > /sys/fs/cgroup/blkio/blkio.throttle.read_bps_device
  fi
  [[ -n $loop ]] && losetup -d "$loop"
  rm -rf "$work"
}
trap cleanup EXIT

git -C "$root" show "${SWALLOW_D_REV:-6f8e1ee}:board/swallow.cpp" > "$work/swallow-d.cpp"
g++ -O2 -g -D_FILE_OFFSET_BITS=64 "$work/swallow-d.cpp" -o "$work/swallow-d" -lcrypto

# drive WRITER... : the writer with a control pipe that says "commit" once
# it has said "written" (its standard output goes to $work/said).
drive() {
  : > "$work/said"
  rm -rf "$work/job"; mkdir -m 700 "$work/job"
  "$@" -o "$CARD_OFFSET" -H "$HELD_BYTES" -d "$work/job" -c 3 "$card" > "$work/said" \
    3< <(until grep -q '^written' "$work/said"; do sleep 0.02; done; echo commit)
  grep -q '^committed' "$work/said" || { echo "writer-bench: not committed" >&2; exit 1; }
}
cpu_of() { awk '{printf "%.2f\n", $1 + $2}' "$1"; }

cpu_part() {
  card=$work/card
  head -c 1100M /dev/zero > "$card"  # allocated once, so no round pays for it
  local best_w=999 best_o=999 best_x=999 w o x
  for _ in $(seq "$runs"); do
    head -c 1G /dev/zero | drive /usr/bin/time -f "%U %S" -o "$work/t.w" "$writer"
    w=$(cpu_of "$work/t.w")
    head -c 1G /dev/zero | drive /usr/bin/time -f "%U %S" -o "$work/t.x" "$build/board/devkit-write-direct"
    x=$(cpu_of "$work/t.x")
    head -c 1G /dev/zero | /usr/bin/time -f "%U %S" -o "$work/t.s" "$work/swallow-d" -d "$work/digest" \
      | /usr/bin/time -f "%U %S" -o "$work/t.d" dd of="$card" bs=1M seek=$((CARD_OFFSET >> 20)) oflag=dsync conv=notrunc status=none
    o=$(awk '{s += $1 + $2} END {printf "%.2f\n", s}' "$work/t.s" "$work/t.d")
    echo "  round: writer $w s (O_DIRECT $x s), swallow -d $(cpu_of "$work/t.s") s + dd $(cpu_of "$work/t.d") s" >&2
    best_w=$(awk -v a="$best_w" -v b="$w" 'BEGIN {print (b < a ? b : a)}')
    best_o=$(awk -v a="$best_o" -v b="$o" 'BEGIN {print (b < a ? b : a)}')
    best_x=$(awk -v a="$best_x" -v b="$x" 'BEGIN {print (b < a ? b : a)}')
  done
  echo "| CPU s per GiB (native, best of $runs) | $best_w (O_DIRECT variant $best_x) | $best_o |"
  rm -f "$card"
}

arm_part() {
  local flags=(-O2 -g -march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard -Wno-psabi -D_FILE_OFFSET_BITS=64)
  arm-linux-gnueabihf-g++ "${flags[@]}" -I"$root" "$root/board/devkit-write.cpp" -o "$work/writer.arm" -lcrypto
  arm-linux-gnueabihf-g++ "${flags[@]}" "$work/swallow-d.cpp" -o "$work/swallow-d.arm" -lcrypto
  card=/dev/shm/writer-bench.card.$$
  truncate -s 64M "$card"
  local qemu=(qemu-arm -cpu cortex-a9 -L / -d in_asm,exec,nochain)
  insns_w() { head -c "$1M" /dev/zero | drive "${qemu[@]}" "$work/writer.arm" 2>&1 >/dev/null \
    | awk -f "$root/bench/qemu-insns.awk"; }
  insns_s() { head -c "$1M" /dev/zero | "${qemu[@]}" "$work/swallow-d.arm" -d "$work/digest" 2>&1 >/dev/null \
    | awk -f "$root/bench/qemu-insns.awk"; }
  per_byte() { awk -v a="$1" -v b="$2" -v k="$extra" 'BEGIN {printf "%.3f", (b - a) / (k * 1048576)}'; }
  local w s
  w=$(per_byte "$(insns_w 4)" "$(insns_w $((4 + extra)))")
  s=$(per_byte "$(insns_s 4)" "$(insns_s $((4 + extra)))")
  rm -f "$card"
  echo "| ARM insns per byte (qemu cortex-a9) | $w | $s (swallow -d; dd's copy is the kernel's) |"
}

throttle_part() {
  [[ -w /sys/fs/cgroup/blkio/blkio.throttle.write_bps_device ]] || { echo "writer-bench: no blkio throttle" >&2; return; }
  truncate -s 320M "$work/loop.img"
  loop=$(losetup -f --show "$work/loop.img")
  card=$loop
  throttled=$(lsblk -dno MAJ:MIN "$loop" | tr -d ' ')
  echo "$throttled 20000000" > /sys/fs/cgroup/blkio/blkio.throttle.write_bps_device
  echo "$throttled 40000000" > /sys/fs/cgroup/blkio/blkio.throttle.read_bps_device
  # Two producers: xzcat of 256 MiB in blocks of 16 MiB, 5 MiB of each
  # random (as the job's bench image), far faster than the card; and gzip -1
  # of 128 MiB of random bytes, CPU-bound at about 30 MB/s here, a decoder
  # about as fast as the card, as xzcat is on the board's core.
  for _ in $(seq 16); do head -c 5M /dev/urandom; head -c 11M /dev/zero; done | xz -T0 -1 > "$work/image.xz"
  head -c 128M /dev/urandom > "$work/random"
  local gzipped
  gzipped=$(gzip -1 -c < "$work/random" | wc -c)
  local t0 t1 n rate
  declare -A got
  for round in $(seq "$runs"); do
    for producer in xzcat gzip; do
      for x in buffered direct dd; do
        t0=$(date +%s.%N)
        case $producer in
          xzcat) xzcat "$work/image.xz" ;;
          gzip) gzip -1 -c < "$work/random" ;;
        esac | case $x in
          buffered) drive "$writer" ;;
          direct) drive "$build/board/devkit-write-direct" ;;
          dd) dd of="$card" bs=1M seek=$((CARD_OFFSET >> 20)) oflag=dsync status=none 2>"$work/dd.err"; cat "$work/dd.err" >&2 ;;
        esac
        t1=$(date +%s.%N)
        case $producer in xzcat) n=268435456 ;; gzip) n=$gzipped ;; esac
        rate=$(awk -v a="$t0" -v b="$t1" -v n="$n" 'BEGIN {printf "%.1f", n / (b - a) / 1e6}')
        got[$producer.$x]="${got[$producer.$x]:-}$rate "
        echo "  round $round: $producer | $x $rate MB/s" >&2
      done
    done
  done
  for producer in xzcat gzip; do
    echo "| throttled card 20/40 MB/s from $producer, MB/s per round | ${got[$producer.buffered]}| O_DIRECT ${got[$producer.direct]}; dd ${got[$producer.dd]}|"
  done
}

echo "| Measure | devkit-write | before |"
echo "|---|---|---|"
for part in $parts; do "${part}_part"; done
