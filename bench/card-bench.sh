#!/usr/bin/env bash
# The installer's job against the bare `wget | xzcat | dd` onto the same card
# at an SD card's speed (the simulator's loop card, 20 MB/s writing and
# 40 MB/s reading): the time until the card holds the stream, the time the
# held first MiB adds (the commit), and the whole job with its read-back.
# Figures: bench/README.md ("The card's end").
# Usage: bench/card-bench.sh [BUILD_DIR [SIZE]]   (default build/, 256M)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
size=${2:-256M}
cmake --build "$build" -j "${JOBS:-6}" --target job_bench devkit-write devkit-digest xzblocks swallow xzindex >/dev/null
images=$build/card-bench-images
mkdir -p "$images"
if [[ ! -f "$images/ubuntu-12.04.xz" || "$(cat "$images/.size" 2>/dev/null)" != "$size" ]]; then
  "$root/sim/mkimage" --size "$size" --content marked --layout multi --block-size 8M "$images/ubuntu-12.04.xz" >/dev/null
  echo "$size" > "$images/.size"
fi
"$root/sim/sandbox" --build "$build" --images "$images" --card-size 1G -- bash -c '
. "$SIM_RUN/values.sh"  # CARD_DEVICE, CARD_OFFSET, ...: job/values.h
set -euo pipefail
url=http://127.0.0.1/software/ysp2_lb_qrk4w/orvel-070/ubuntu-12.04.xz
bytes=$(xzcat "$SIM_IMAGES/ubuntu-12.04.xz" | wc -c)
echo "card: $(simctl card kind), $(simctl card speed); image: $bytes bytes"
for round in 1 2 3; do
  t0=$(date +%s.%N)
  wget -q -O - $url | xzcat | dd of=$CARD_DEVICE bs=1M seek=$((CARD_OFFSET >> 20)) conv=fsync status=none
  t1=$(date +%s.%N)
  bare=$(awk -v a=$t0 -v b=$t1 -v n=$bytes "BEGIN { printf \"%.2f\", n / (b - a) / 1e6 }")
  job=$("$0" --benchmark_format=csv 2>/dev/null | grep BM_Job)
  echo "round $round: bare $bare MB/s; job: $job"
done
' "$build/bench/job_bench"
