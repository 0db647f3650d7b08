#!/usr/bin/env bash
# A download that breaks half way and is resumed, against one that does not
# break: the job's own benchmark (job_bench, the whole job through the
# installer's monitor to its end, where the reboot question comes) on the job
# benchmarks' 1 GiB image in 1 MiB xz blocks, a card file at full speed and
# the server unthrottled. Per case: the image's bytes the server sent (its
# log's body counts for the image, the size probe's and the index read's
# ranges included), the seconds from the job's start to its end, and the
# resumed request's start. Figures: bench/README.md, "Resumed downloads".
# Usage: bench/resume-bench.sh [BUILD_DIR]   (default build/; needs job_bench built)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
[[ -x "$build/bench/job_bench" ]] || { echo "resume-bench: build $build/bench/job_bench first" >&2; exit 2; }

images=$build/bench-images
source "$root/bench/bench-image.sh"
bench_image "$images"
size=$(stat -c %s "$images/ubuntu-12.04.xz")
echo "image: $size bytes of xz, $(xz --robot -l "$images/ubuntu-12.04.xz" | awk '$1 == "totals" { print $3 }') blocks"

"$root/sim/sandbox" --build "$build" --images "$images" --card-size 2G --file-card -- bash -c '
set -euo pipefail
size=$1 bench=$2
printf "%-12s %14s %14s %10s %16s\n" case fetched "fetched twice" seconds "resumed at"
for fault in none drop:$((size / 2)); do
  simctl fault $fault >/dev/null
  : > "$SIM_LOG"
  t0=$(date +%s.%N)
  "$bench" --benchmark_format=console > /dev/shm/bench.out 2>&1 || { cat /dev/shm/bench.out >&2; exit 1; }
  t1=$(date +%s.%N)
  fetched=$(awk "/ubuntu-12.04.xz / { for (i = 1; i <= NF; i++) if (\$i ~ /^body=/) s += substr(\$i, 6) } END { print s + 0 }" "$SIM_LOG")
  resumed=$(grep -oE "ubuntu-12.04.xz range=bytes=[0-9]+- " "$SIM_LOG" | grep -oE "[0-9]+-" | tr -d - | head -n1 || true)
  awk -v c="${fault%%:*}" -v f=$fetched -v s=$size -v a=$t0 -v b=$t1 -v r="${resumed:--}" \
    "BEGIN { printf \"%-12s %14d %14d %10.1f %16s\n\", c, f, f - s, b - a, r }"
done
' bash "$size" "$build/bench/job_bench"
