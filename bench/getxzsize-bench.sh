#!/usr/bin/env bash
# getxzsize.sh on files that used to keep it busy: 64000 empty xz streams
# (2 MB), a sparse 8 GiB file of zeros, and for comparison five concatenated
# 1 MiB streams. Wall time (best of BENCH_RUNS, default 3), requests and bytes
# fetched per run, in the simulator. Figures in bench/README.md.
# Usage: bench/getxzsize-bench.sh [BUILD_DIR]   (default build/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${BENCH_RUNS:-3}
images=$(mktemp -d "${TMPDIR:-/tmp}/getxzsize-bench.XXXXXX")
trap 'rm -rf "$images"' EXIT

xz -c </dev/null >"$images/one"
for _ in $(seq 16); do cat "$images/one"; done >"$images/16"
for _ in $(seq 4000); do cat "$images/16"; done >"$images/empties.xz"
rm "$images/one" "$images/16"
truncate -s 8G "$images/zeros.xz"
"$root/sim/mkimage" --size 5M --layout concat --streams 5 --seed 7 "$images/concat5.xz"

"$root/sim/sandbox" --build "$build" --images "$images" -- bash -c '
  runs='"$runs"'
  for name in empties.xz zeros.xz concat5.xz; do
    url=http://127.0.0.1/software/ysp2_lb_qrk4w/orvel-070/$name
    : >"$SIM_LOG"
    best=""
    for _ in $(seq "$runs"); do
      start=$(date +%s.%N)
      out=$(timeout 300 /home/root/xzsize/getxzsize.sh "$url"; echo "status $?")
      t=$(awk -v a="$start" -v b="$(date +%s.%N)" "BEGIN { printf \"%.2f\", b - a }")
      if [[ -z $best ]] || awk "BEGIN { exit !($t < $best) }"; then best=$t; fi
    done
    awk -v n="$runs" -v name="$name" -v t="$best" -v out="$(echo $out)" \
      "/ \\/software\\/.*\\/$name / { split(\$0, a, \"body=\"); b += a[2] + 0; r++ }
       END { printf \"%-11s %6s s  %5d requests  %8d bytes  -> %s\\n\", name, t, r / n, b / n, out }" "$SIM_LOG"
  done'
