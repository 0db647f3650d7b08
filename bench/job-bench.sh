#!/usr/bin/env bash
# A whole download-and-write job through the installer against the bare
# pipeline started by hand, on the same 1 GiB image (about 320 MiB of xz, so
# wget's log is far larger than a pipe holds) and the same card, with the
# server unthrottled and throttled to 4 MB/s. Figures: bench/README.md.
# Usage: bench/job-bench.sh [BUILD_DIR]   (default build/; needs job_bench built)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
[[ -x "$build/bench/job_bench" ]] || { echo "job-bench: build $build/bench/job_bench first" >&2; exit 2; }

images=$build/bench-images
source "$root/bench/bench-image.sh"
bench_image "$images"
echo "image: $(stat -c %s "$images/ubuntu-12.04.xz") bytes of xz"

# A card file at full speed, where the figures in bench/README.md were taken.
"$root/sim/sandbox" --build "$build" --images "$images" --card-size 2G --file-card -- bash -c '
. "$SIM_RUN/values.sh"  # CARD_DEVICE, CARD_OFFSET, ...: job/values.h
set -euo pipefail
url=http://127.0.0.1/software/ysp2_lb_qrk4w/orvel-070/ubuntu-12.04.xz
bare() {
  rm -f /tmp/bare.log
  local t0 t1
  t0=$(date +%s.%N)
  wget -t 1 --dns-timeout=3 --connect-timeout=7 -O - -a /tmp/bare.log --progress=dot $url \
    | xzcat | swallow -spt $SWALLOW_END_FILE -s $CARD_OFFSET -p $COUNT_FILE \
    | dd of=$CARD_DEVICE bs=1048576 seek=$((CARD_OFFSET >> 20)) oflag=dsync 2>/dev/null
  t1=$(date +%s.%N)
  awk -v a=$t0 -v b=$t1 "BEGIN { printf \"bare pipeline: %.1f MB/s\\n\", 1073741824 / (b - a) / 1e6 }"
}
for fault in none slow:4000000; do
  simctl fault $fault >/dev/null
  echo "== server: $fault"
  bare
  TIMEFORMAT="installer and all it started: %U s user + %S s sys"
  time ("$0" --benchmark_format=console 2>&1 | grep -E "BM_Job|error")
done
' "$build/bench/job_bench"
