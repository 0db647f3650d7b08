#!/usr/bin/env bash
# Benchmarks of the board's commands (figures in bench/README.md):
#  1. swallow against cat and pv -q, 4 GiB from /dev/zero through pipes;
#  2. the installer's pipeline (wget | xzcat | [swallow |] dd oflag=dsync) on
#     a 1 GiB image in the simulator, with and without swallow;
#  3. getxzsize.sh on a 4 GiB image: wall time and bytes fetched.
# Usage: bench/board-bench.sh [BUILD_DIR [pipes|pipeline|size ...]]
# (default build/ and all three; images are cached in BUILD_DIR/bench-images,
# made on the first run; BENCH_RUNS=N runs each N times, default 3)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
# CARD_DEVICE, CARD_OFFSET, ...: job/values.h as the build has it.
source "$build/generated/values.sh"
swallow=$build/board/swallow
images=$build/bench-images
runs=${BENCH_RUNS:-3}
[[ -x $swallow ]] || { echo "build first: $swallow missing" >&2; exit 2; }
mkdir -p "$images"
shift || true
parts=" ${*:-pipes pipeline size} "

best() {  # best WALL seconds of $runs runs of a shell command
  local best="" t
  for _ in $(seq "$runs"); do
    t=$( { TIMEFORMAT=%R; time bash -c "$1" >/dev/null 2>&1; } 2>&1 | tail -n1)
    if [[ -z "$best" ]] || awk "BEGIN { exit !($t < $best) }"; then best=$t; fi
  done
  echo "$best"
}

if [[ $parts == *" pipes "* ]]; then
echo "== 4 GiB through pipes (best of $runs, seconds; GiB/s)"
src="head -c 4G /dev/zero"
sink="dd of=/dev/null bs=1M status=none"
count=$(mktemp)
declare -A secs
for name in none cat pv swallow; do
  case $name in
    none) mid="" ;;
    cat) mid="| cat" ;;
    pv) mid="| pv -q" ;;
    swallow) mid="| $swallow -p $count" ;;
  esac
  secs[$name]=$(best "$src $mid | $sink")
  printf '%-8s %6s s  %5.2f GiB/s\n' "$name" "${secs[$name]}" "$(awk "BEGIN { print 4 / ${secs[$name]} }")"
done
echo "swallow's count at the end: $(cat "$count") (want $((4 << 30)))"
rm -f "$count"
fi

if [[ $parts == *" pipeline "* ]]; then
echo "== the installer's pipeline, 1 GiB image, in the simulator (best of $runs)"
[[ -f $images/1g.xz ]] || "$root/sim/mkimage" --size 1G --layout multi --block-size 32M \
  --threads "$(nproc)" --random 30 --seed 21 "$images/1g.xz"
url=http://127.0.0.1/software/ysp2_lb_qrk4w/orvel-070/1g.xz
with="wget -q -O - $url | xzcat | swallow -spt $SWALLOW_END_FILE -s $CARD_OFFSET -p $COUNT_FILE | dd of=$CARD_DEVICE bs=1048576 seek=$((CARD_OFFSET >> 20)) oflag=dsync status=none"
without="wget -q -O - $url | xzcat | dd of=$CARD_DEVICE bs=1048576 seek=$((CARD_OFFSET >> 20)) oflag=dsync status=none"
# A card file at full speed, where the figures in bench/README.md were taken.
"$root/sim/sandbox" --build "$build" --images "$images" --card-size 1100M --file-card -- bash -c "
  $(declare -f best); runs=$runs
  a=\$(best '$without'); b=\$(best '$with')
  echo \"without swallow  \$a s\"
  echo \"with swallow     \$b s  (\$(awk \"BEGIN { printf \\\"%+.1f\\\", (\$b / \$a - 1) * 100 }\")%)\"
  echo \"card count: \$(cat $COUNT_FILE)\""
fi

if [[ $parts == *" size "* ]]; then
echo "== getxzsize.sh on a 4 GiB image (best of $runs)"
[[ -f $images/4g.xz ]] || "$root/sim/mkimage" --size 4G --layout multi --block-size 16M \
  --threads "$(nproc)" --random 2 --seed 22 "$images/4g.xz"
"$root/sim/sandbox" --build "$build" --images "$images" --file-card -- bash -c "
  $(declare -f best); runs=$runs
  url=http://127.0.0.1/software/ysp2_lb_qrk4w/orvel-070/4g.xz
  : > \$SIM_LOG
  t=\$(best \"/home/root/xzsize/getxzsize.sh \$url\")
  echo \"size \$(/home/root/xzsize/getxzsize.sh \$url), xz --list \$(xz --robot --list \$SIM_IMAGES/4g.xz | awk '\$1 == \"totals\" { print \$5 }')\"
  echo \"wall \$t s; compressed file \$(stat -L -c %s \$SIM_IMAGES/4g.xz) bytes\"
  n=\$((runs + 1))
  awk -v n=\$n '/ \\/software\\/.*4g.xz / { split(\$0, a, \"body=\"); b += a[2] + 0; r++ }
    END { printf \"per run: %d requests, %d bytes fetched\\n\", r / n, b / n }' \$SIM_LOG"
fi
