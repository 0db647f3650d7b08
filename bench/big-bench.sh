#!/usr/bin/env bash
# An image past 4 GiB (4 GiB + 500 MiB + 12345 bytes, marked content, 64 MiB
# blocks) onto a 5 GiB card: the whole install through the installer against
# the same pipeline started by hand, in one run, the server unthrottled. The
# ratio is the installer's job_MBps over the bare pipeline's; run 0 warms up. Figures:
# bench/README.md.
# Usage: bench/big-bench.sh [BUILD_DIR]   (default build/; needs job_bench built)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
[[ -x "$build/bench/job_bench" ]] || { echo "big-bench: build $build/bench/job_bench first" >&2; exit 2; }

images=$build/bench-images-big
size=$(( (4 << 30) + (500 << 20) + 12345 ))
if [[ ! -s "$images/ubuntu-12.04.xz" ]]; then
  mkdir -p "$images"
  "$root/sim/mkimage" --size "$size" --content marked --layout multi --block-size 64M \
    "$images/ubuntu-12.04.xz.tmp"
  mv "$images/ubuntu-12.04.xz.tmp" "$images/ubuntu-12.04.xz"
  echo 1.05 > "$images/latest.txt"
fi
echo "image: $size bytes raw, $(stat -c %s "$images/ubuntu-12.04.xz") bytes of xz"

# A card file at full speed, where the figures in bench/README.md were taken.
"$root/sim/sandbox" --build "$build" --images "$images" --card-size 5G --file-card -- bash -c '
. "$SIM_RUN/values.sh"  # CARD_DEVICE, CARD_OFFSET, ...: job/values.h
set -euo pipefail
size=$1 bench=$2
url=http://127.0.0.1/software/ysp2_lb_qrk4w/orvel-070/ubuntu-12.04.xz
# The same decode stage as the installer chooses and the same closing sync,
# so only the job differs.
decode="xzcat -T0 --memlimit-mt-decompress=$(( $(getconf _PHYS_PAGES) * $(getconf PAGESIZE) / 4 ))"
# Run 0 warms up: the first write to the card file allocates its pages.
for run in 0 1 2 3 4 5; do
  rm -f /tmp/bare.log
  t0=$(date +%s.%N)
  wget -t 1 --dns-timeout=3 --connect-timeout=7 -O - -a /tmp/bare.log --progress=dot $url \
    | $decode | swallow -spt $SWALLOW_END_FILE -s $CARD_OFFSET -p $COUNT_FILE \
    | dd of=$CARD_DEVICE bs=1048576 seek=$((CARD_OFFSET >> 20)) oflag=dsync 2>/dev/null && sync
  t1=$(date +%s.%N)
  [ "$(cat $COUNT_FILE)" = "$size" ] || { echo "bare pipeline: short count" >&2; exit 1; }
  awk -v a=$t0 -v b=$t1 -v n=$size -v r=$run "BEGIN { printf \"run %d bare pipeline: %.1f MB/s\\n\", r, n / (b - a) / 1e6 }"
  "$bench" --benchmark_format=console 2>&1 | grep -E "BM_Job|error" | sed "s/^/run $run /"
done
' big-bench "$size" "$build/bench/job_bench"
