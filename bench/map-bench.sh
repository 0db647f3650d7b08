#!/usr/bin/env bash
# Installing an ext4 image by its block map, on the simulator's card
# throttled to an SD card's 20 MB/s writing and 40 MB/s reading, side by side
# in one sandbox from the same server: the installer's job with the map
# (filesystem.xz.bmap served beside the archive), the same without it (the
# map's link taken away), `bmaptool copy URL /dev/mmcblk0` (Debian's
# bmap-tools: it fetches the map beside the URL itself), and the bare
# `wget | xzcat | dd`. Each to the card written (synced; the installer's
# first MiB committed) and, for the installer and dd, to the card verified
# (the installer's own read-back; dd's an O_DIRECT read of what it wrote
# through sha256sum). bmaptool copy checks the ranges' digests on the
# stream, not on the card. The installer's figures also say when its writer
# had the stream on the card and how long its end took (the first MiB, the
# pipeline's global sync, the read-back of the first MiB): "TOTAL (STREAMED,
# FINISH)". Figures: bench/README.md.
# Usage: bench/map-bench.sh [BUILD_DIR]   (BENCH_SIZE: the image, default 512M;
#        BENCH_RUNS: rounds, default 2)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
cmake --build "$build" --target map_bench devkit-write >/dev/null
size=${BENCH_SIZE:-512M}
runs=${BENCH_RUNS:-2}
images=$build/map-bench-images/$size
if [[ ! -s $images/filesystem.xz.bmap ]]; then
  mkdir -p "$images"
  "$root/sim/mkimage" --content ext4 --size "$size" --layout multi --block-size 8M --seed 14 "$images/filesystem.xz"
fi
"$root/sim/sandbox" --build "$build" --images "$images" --card-size 1G --card-speed 20MB:40MB -- \
  env BENCH_RUNS="$runs" BENCH_BUILD="$build" bash -c '
. "$SIM_RUN/values.sh"  # CARD_DEVICE, CARD_OFFSET, ...: job/values.h
set -euo pipefail
url=http://127.0.0.1${SIM_SERVER_PATH}filesystem.xz
map=$SIM_IMAGES/filesystem.xz.bmap
bytes=$(sed -n "s|.*<ImageSize> *\([0-9]*\) *</ImageSize>.*|\1|p" "$map")
mapped=$(sed -n "s|.*<MappedBlocksCount> *\([0-9]*\) *</MappedBlocksCount>.*|\1|p" "$map")
block=$(sed -n "s|.*<BlockSize> *\([0-9]*\) *</BlockSize>.*|\1|p" "$map")
mapped=$((mapped * block))
echo "image: $bytes bytes, $mapped mapped; card $(cat $SIM_RUN/card.kind) at $(cat $SIM_RUN/card.speed 2>/dev/null || echo 20MB:40MB)"
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" "BEGIN { printf \"%.1f\", b - a }"; }
job() {  # job written|verified: the seconds the job took
  "$BENCH_BUILD/bench/map_bench" --benchmark_filter="^${1^}/" --benchmark_out=/dev/shm/job.json \
    --benchmark_out_format=json >/dev/null 2>&1 || true
  python3 -c "import json; b=json.load(open(\"/dev/shm/job.json\"))[\"benchmarks\"][0]; print(\"%.1f\" % b[\"seconds\"] + \" (%.1f, %.1f)\" % (b[\"streamed\"], b[\"finish\"]) if \"error_occurred\" not in b else \"failed:\" + b[\"error_message\"].replace(\" \", \"_\"))"
}
wipe() { dd if=/dev/zero of=$CARD_DEVICE bs=1M count=16 oflag=direct status=none; }
declare -A got
for round in $(seq "$BENCH_RUNS"); do
  ln -sf "$SIM_RUN/source/filesystem.xz.bmap" "$map"
  wipe; got[map.w]+="$(job written) "
  wipe; got[map.v]+="$(job verified) "
  rm -f "$map"
  wipe; got[nomap.w]+="$(job written) "
  wipe; got[nomap.v]+="$(job verified) "
  ln -sf "$SIM_RUN/source/filesystem.xz.bmap" "$map"
  wipe; t0=$(now)
  bmaptool -q copy "$url" $CARD_DEVICE
  got[bmap.w]+="$(since "$t0") "
  wipe; t0=$(now)
  wget -q -O - "$url" | xzcat | dd of=$CARD_DEVICE bs=1M seek=$((CARD_OFFSET >> 20)) oflag=dsync status=none
  sync
  got[dd.w]+="$(since "$t0") "
  sum=$(dd if=$CARD_DEVICE bs=1M skip=$((CARD_OFFSET >> 20)) count=$((bytes >> 20)) iflag=direct status=none | sha256sum | cut -d" " -f1)
  [[ $sum == $(xzcat "$SIM_IMAGES/filesystem.xz" | sha256sum | cut -d" " -f1) ]] || echo "dd: the card does not match" >&2
  got[dd.v]+="$(since "$t0") "
  echo "round $round: map ${got[map.w]}/ ${got[map.v]}; no map ${got[nomap.w]}/ ${got[nomap.v]}; bmaptool ${got[bmap.w]}; dd ${got[dd.w]}/ ${got[dd.v]}" >&2
done
goal=$(awk -v m="$mapped" "BEGIN { printf \"%.1f\", 1.1 * (m / 20e6 + m / 40e6) }")
echo "| way | card written, s | card verified, s |"
echo "|---|---|---|"
echo "| installer, with the map | ${got[map.w]}| ${got[map.v]}|"
echo "| installer, without it | ${got[nomap.w]}| ${got[nomap.v]}|"
echo "| bmaptool copy | ${got[bmap.w]}| - |"
echo "| wget \\| xzcat \\| dd | ${got[dd.w]}| ${got[dd.v]}|"
echo "goal with the map: 1.1 x ($mapped B / 20 MB/s + $mapped B / 40 MB/s) = $goal s"
# The end waits for the card only (no global sync): written within 2 % of
# the card limit and ahead of bmaptool copy, verified within 5 %.
written=$(awk -v m="$mapped" "BEGIN { printf \"%.1f\", 1.02 * m / 20e6 }")
verified=$(awk -v m="$mapped" "BEGIN { printf \"%.1f\", 1.05 * (m / 20e6 + m / 40e6) }")
echo "goal, card written with the map: 1.02 x $mapped B / 20 MB/s = $written s, and under bmaptool copy"
echo "goal, card verified with the map: 1.05 x ($mapped B / 20 MB/s + $mapped B / 40 MB/s) = $verified s"
'
