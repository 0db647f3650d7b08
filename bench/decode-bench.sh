#!/usr/bin/env bash
# The decode stage on one thread against all of them (figures: bench/README.md,
# "Decode on every core"), on a 1 GiB image of 8 MiB blocks, 30 % random:
#  native  decode alone (xzcat, xzcat -T4, the installer's threaded stage, to
#          /dev/null) and the whole install in the simulator, unthrottled,
#          2 GiB card: job_bench with JOB_DECODE=xzcat and with the stage the
#          installer picks by itself (its write_MBps: until the monitor had
#          the write good, before the card's read-back), against the bare
#          pipeline by hand with either decoder (the installer's stages,
#          digest and closing sync);
#  arm     the same with Debian's armhf xz under qemu-arm; the whole install
#          through the ARM build's job_bench where it is built
#          (-DDEVKIT_BENCH=ON, needs libbenchmark-dev:armhf; apt knows armhf
#          after tools/deps.sh --arm);
#  cost    ARM instructions per decoded byte on one thread, counted from
#          qemu's log of executed blocks as bench/arm-cost.sh does;
#  blocks  what the block size costs: the image's first 256 MiB at xz's
#          default preset (-6) as one block and in blocks of 1 to 64 MiB,
#          size against one block, xzcat -T4 time and peak memory, and the
#          same under a 512 MiB board's cap (the compression itself is not
#          timed and runs on COMPRESS_CORES, default 4-13).
# All runs on CORES (default 0-3), so "every core" means 4. Times are the best
# of BENCH_RUNS (default 3) runs; the rounds interleave the variants. Peak
# memory is the decoder's VmHWM (under qemu: the emulator's, with the
# guest's memory in it).
# Usage: bench/decode-bench.sh [BUILD [ARM_BUILD [native|arm|cost|blocks ...]]]
#        (default build/ build-armhf/ and all four)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
arm_build=${2:-$root/build-armhf}
[[ -d $arm_build ]] && arm_build=$(cd "$arm_build" && pwd)
shift 2 || shift $# || true
parts=" ${*:-native arm cost blocks} "
runs=${BENCH_RUNS:-3}
cores=${CORES:-0-3}
[[ -x $build/bench/job_bench ]] || { echo "decode-bench: build $build/bench/job_bench first" >&2; exit 2; }

cache=$build/decode-bench-cache
mkdir -p "$cache/images"
image=$cache/images/ubuntu-12.04.xz
if [[ ! -s $image ]]; then
  "$root/sim/mkimage" --size 1G --layout multi --block-size 8M --random 30 "$image.tmp"
  mv "$image.tmp" "$image"
fi
echo 1.05 > "$cache/images/latest.txt"
raw=$(xz --robot --list "$image" | awk '$1 == "totals" { print $5 }')

# Debian's armhf xz, unpacked beside the image (not installed).
armxz=$cache/armhf-xz
if [[ $parts == *" arm "* || $parts == *" cost "* ]] && [[ ! -x $armxz/usr/bin/xz ]]; then
  (cd "$cache" && rm -f ./*.deb && apt-get download xz-utils:armhf liblzma5:armhf >/dev/null 2>&1)
  for deb in "$cache"/*.deb; do dpkg-deb -x "$deb" "$armxz"; done
fi
arm_xzcat=(qemu-arm -L / -E "LD_LIBRARY_PATH=$armxz/lib/arm-linux-gnueabihf" "$armxz/usr/bin/xzcat")

# Files for this run, under the build so that the sandbox sees them too.
work=$(mktemp -d "$build/decode-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The installer's threaded stage with its cap, a quarter of the RAM.
memcap=$(($(getconf _PHYS_PAGES) * $(getconf PAGESIZE) / 4))
threaded_opts="-T0 --memlimit-mt-decompress=$memcap"

# run.py LOG COMMAND...: runs COMMAND on this stdin and stdout, appends its
# wall seconds and peak RSS (KiB) to LOG, exits with its status. The peak is
# the child's VmHWM, read every 20 ms: ru_maxrss of a child started from
# Python carries Python's own 14 MiB over the exec.
cat > "$work/run.py" <<'EOF'
import subprocess, sys, time
t0 = time.monotonic()
child = subprocess.Popen(sys.argv[2:])
peak = 0
while child.poll() is None:
    try:
        with open("/proc/%d/status" % child.pid) as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    peak = max(peak, int(line.split()[1]))
    except OSError:
        pass
    time.sleep(0.02)
wall = time.monotonic() - t0
with open(sys.argv[1], "a") as log:
    log.write("%.3f %d\n" % (wall, peak))
sys.exit(128 - child.returncode if child.returncode < 0 else child.returncode)
EOF
# The decoder the installer and the bare pipeline find as xzcat on PATH:
# the machine's or the ARM one, behind run.py for its peak memory.
mkdir -p "$work/bin-native" "$work/bin-arm"
printf '#!/bin/sh\nexec python3 %q %q /usr/bin/xzcat "$@"\n' "$work/run.py" "$work/decoder.log" > "$work/bin-native/xzcat"
printf '#!/bin/sh\nexec python3 %q %q %s "$@"\n' "$work/run.py" "$work/decoder.log" "${arm_xzcat[*]@Q}" > "$work/bin-arm/xzcat"
chmod +x "$work/bin-native/xzcat" "$work/bin-arm/xzcat"

mb() { awk -v b="$raw" -v s="$1" 'BEGIN { printf "%.1f", b / s / 1e6 }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# decode_alone LABEL COMMAND...: rounds of every command, interleaved.
decode_alone() {
  local title=$1; shift
  local -a names=() cmds=()
  while (($#)); do names+=("$1"); cmds+=("$2"); shift 2; done
  local i r
  for ((i = 0; i < ${#names[@]}; i++)); do : > "$work/alone.$i"; done
  for ((r = 0; r < runs; r++)); do
    for ((i = 0; i < ${#names[@]}; i++)); do
      eval "taskset -c $cores python3 \"$work/run.py\" \"$work/alone.$i\" ${cmds[i]} \"$image\"" >/dev/null
    done
  done
  echo
  echo "$title, $raw bytes decoded to /dev/null, best of $runs on cores $cores"
  echo
  echo "| decoder | seconds | MB/s | vs one thread | peak memory |"
  echo "|---|---|---|---|---|"
  local one="" best rss
  for ((i = 0; i < ${#names[@]}; i++)); do
    best=$(sort -g "$work/alone.$i" | head -n1 | cut -d' ' -f1)
    rss=$(sort -g -k2 "$work/alone.$i" | tail -n1 | cut -d' ' -f2)
    [[ -n $one ]] || one=$best
    printf '| %s | %.2f | %s | %.2f | %s MiB |\n' "${names[i]}" "$best" "$(mb "$best")" \
      "$(awk -v a="$one" -v b="$best" 'BEGIN { print a / b }')" "$(mib "$rss")"
  done
}

# The whole install in the simulator: bare pipeline and job_bench, each with
# one thread and the threaded stage, interleaved rounds. Prints a table.
cp "$root/bench/card-end.sh" "$work/"
cat > "$work/install.sh" <<'EOF'
set -euo pipefail
work=$1 bin=$2 runs=$3 raw=$4 threaded_opts=$5; shift 5
job=("$@")
export PATH=$bin:$PATH
source "$work/card-end.sh"
url=http://127.0.0.1/software/ysp2_lb_qrk4w/orvel-070/ubuntu-12.04.xz
simctl fault none >/dev/null
peak() { sort -g -k2 "$work/decoder.log" | tail -n1 | cut -d' ' -f2; }
# Every line: MB/s to dd's end, to the write's end (its closing sync done),
# to the job's end (the card read back too), the decoder's peak in KiB.
bare() {  # bare DECODE-OPTIONS: the installer's stages and sync, by hand
  : > "$work/decoder.log"; rm -f /tmp/bare.log /tmp/bare.digest
  local t0 t1
  t0=$(date +%s.%N)
  wget -t 1 --dns-timeout=3 --connect-timeout=7 -O - -a /tmp/bare.log --progress=dot $url \
    | xzcat $1 | swallow -spt $SWALLOW_END_FILE -s $CARD_OFFSET -p $COUNT_FILE \
    | card_end /tmp/bare.digest && date +%s.%N > /tmp/bare.dd && sync
  t1=$(date +%s.%N)
  [[ $(cat $COUNT_FILE) == "$raw" ]] || { echo "bare pipeline: short count" >&2; exit 1; }
  awk -v a=$t0 -v d="$(cat /tmp/bare.dd)" -v b=$t1 -v n=$raw -v p="$(peak)" \
    'BEGIN { printf "%.1f %.1f - %d\n", n / (d - a) / 1e6, n / (b - a) / 1e6, p }'
}
installer() {  # installer [JOB_DECODE]
  : > "$work/decoder.log"
  if [[ -n ${1:-} ]]; then export JOB_DECODE=$1; else unset JOB_DECODE; fi
  # the installer prints its messages on stdout: the figures go to a file
  "${job[@]}" --benchmark_out="$work/job.json" --benchmark_out_format=json >/dev/null 2>&1 || true
  python3 -c '
import json, sys
b = json.load(open(sys.argv[2]))["benchmarks"][0]
if b.get("error_occurred"): sys.exit("job_bench: " + b.get("error_message", "failed"))
print("%.1f %.1f %.1f %s" % (b["pipe_MBps"], b["write_MBps"], b["job_MBps"], sys.argv[1]))' "$(peak)" "$work/job.json"
  unset JOB_DECODE
}
for v in bare1 bareT inst1 instT; do : > "$work/install.$v"; done
for ((r = 0; r < runs; r++)); do
  bare "" >> "$work/install.bare1"
  bare "$threaded_opts" >> "$work/install.bareT"
  installer xzcat >> "$work/install.inst1"
  installer >> "$work/install.instT"
done
best() { sort -g -r -k2 "$work/install.$1" | head -n1; }   # the fastest write
read -r d1 b1 _ _ <<< "$(best bare1)"
read -r dT bT _ _ <<< "$(best bareT)"
read -r p1 i1 j1 _ <<< "$(best inst1)"
read -r pT iT jT _ <<< "$(best instT)"
peakmax() { sort -g -k4 "$work/install.$1" | tail -n1 | awk '{ printf "%.1f MiB", $4 / 1024 }'; }
echo "| run | MB/s to dd's end | MB/s to the write's end (sync done) | MB/s with the card read back | vs threaded bare | vs one-thread install | decoder peak |"
echo "|---|---|---|---|---|---|---|"
row() { printf '| %s | %s | %s | %s | %s | %s | %s |\n' "$@"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
row "bare, xzcat" "$d1" "$b1" "-" "$(ratio "$b1" "$bT")" "$(ratio "$b1" "$i1")" "$(peakmax bare1)"
row "bare, xzcat $threaded_opts" "$dT" "$bT" "-" "1.00" "$(ratio "$bT" "$i1")" "$(peakmax bareT)"
row "installer, JOB_DECODE=xzcat" "$p1" "$i1" "$j1" "$(ratio "$i1" "$bT")" "1.00" "$(peakmax inst1)"
row "installer, its own stage" "$pT" "$iT" "$jT" "$(ratio "$iT" "$bT")" "$(ratio "$iT" "$i1")" "$(peakmax instT)"
echo
echo "every run (MB/s to dd's end, to the write's end, with the read-back; decoder peak KiB):"
for v in bare1 bareT inst1 instT; do echo "  $v: $(tr '\n' ';' < "$work/install.$v")"; done
echo
echo "goals: installer threaded / bare threaded = $(ratio "$iT" "$bT") (>= 0.9), installer threaded / one thread = $(ratio "$iT" "$i1") (>= 2.5)"
EOF

# install_run LABEL BUILD BIN JOB_COMMAND...
install_run() {
  local title=$1 board_build=$2 bin=$3; shift 3
  echo
  echo "$title: whole install in the simulator (unthrottled, 2 GiB card), best of $runs on cores $cores"
  echo
  # A card file at full speed, where the figures in bench/README.md were taken.
  taskset -c "$cores" "$root/sim/sandbox" --build "$board_build" --images "$cache/images" --card-size 2G --file-card -- \
    bash "$work/install.sh" "$work" "$bin" "$runs" "$raw" "$threaded_opts" "$@"
}

echo "image: $(stat -c %s "$image") bytes of xz, $raw decoded, $(xz --robot --list "$image" | awk '$1 == "totals" { print $3 }') blocks; thread memory cap $memcap"

if [[ $parts == *" native "* ]]; then
  decode_alone "Decode alone, $(xz --version | head -n1)" \
    "xzcat" "xzcat" \
    "xzcat -T4" "xzcat -T4" \
    "xzcat $threaded_opts" "xzcat $threaded_opts"
  install_run "This machine" "$build" "$work/bin-native" "$build/bench/job_bench"
fi

if [[ $parts == *" arm "* ]]; then
  q="${arm_xzcat[*]@Q}"
  decode_alone "Decode alone, Debian's armhf xz $(qemu-arm -L / -E "LD_LIBRARY_PATH=$armxz/lib/arm-linux-gnueabihf" "$armxz/usr/bin/xz" --version | head -n1 | awk '{ print $NF }') under qemu-arm" \
    "xzcat" "$q" \
    "xzcat -T4" "$q -T4" \
    "xzcat $threaded_opts" "$q $threaded_opts"
  if [[ -f $arm_build/bench/job_bench ]]; then
    install_run "ARM build under qemu-arm (installer, swallow, xz; wget and dd native)" \
      "$arm_build" "$work/bin-arm" qemu-arm -L / "$arm_build/bench/job_bench"
  else
    echo
    echo "ARM whole install skipped: no $arm_build/bench/job_bench (configure the ARM build with -DDEVKIT_BENCH=ON)"
  fi
fi

if [[ $parts == *" cost "* ]]; then
  # The image's first 8 and 16 MiB as xz of the same blocks: the difference
  # of the two counts is the decoding of one 8 MiB block, start-up taken out.
  xzcat "$image" | head -c 16M > "$work/raw16" || true   # xzcat ends on SIGPIPE
  [[ $(stat -c %s "$work/raw16") == 16777216 ]] || { echo "decode-bench: no 16 MiB of the image" >&2; exit 1; }
  head -c 8M "$work/raw16" | xz -1 --check=crc64 --block-size=8M -T1 > "$work/s8.xz"
  xz -1 --check=crc64 --block-size=8M -T1 < "$work/raw16" > "$work/s16.xz"
  count() {
    taskset -c "$cores" qemu-arm -L / -E "LD_LIBRARY_PATH=$armxz/lib/arm-linux-gnueabihf" -d in_asm,exec,nochain \
      "$armxz/usr/bin/xz" -dc -T1 "$1" 2>&1 >/dev/null | awk -f "$root/bench/qemu-insns.awk"
  }
  n8=$(count "$work/s8.xz")
  n16=$(count "$work/s16.xz")
  # What the second 8 MiB holds against the whole image, by 64 KiB pieces
  # (the mixed content's unit): random, zeros, or compressible.
  mix() {
    python3 -c '
import sys, zlib
kinds = {"random": 0, "zeros": 0, "compressible": 0}
total = 0
while True:
    piece = sys.stdin.buffer.read(1 << 16)
    if not piece: break
    total += 1
    if not piece.strip(b"\0"): kinds["zeros"] += 1
    elif len(zlib.compress(piece, 1)) > 0.9 * len(piece): kinds["random"] += 1
    else: kinds["compressible"] += 1
print(", ".join("%.0f %% %s" % (100.0 * n / total, k) for k, n in kinds.items()))'
  }
  echo
  echo "ARM instructions, one thread (Debian's armhf xz -dc): 8 MiB $n8, 16 MiB $n16"
  awk -v a="$n8" -v b="$n16" 'BEGIN { d = (b - a) / 8388608; printf "per decoded byte: %.2f; at 1 GHz and IPC 1: %.1f MB/s per core\n", d, 1e3 / d }'
  echo "the second 8 MiB: $(tail -c 8M "$work/raw16" | mix); the whole image: $(xzcat "$image" | mix)"
fi

if [[ $parts == *" blocks "* ]]; then
  xzcat "$image" | head -c 256M > "$work/raw256" || true   # xzcat ends on SIGPIPE
  [[ $(stat -c %s "$work/raw256") == 268435456 ]] || { echo "decode-bench: no 256 MiB of the image" >&2; exit 1; }
  sizes=(one 1M 4M 8M 24M 64M)
  for b in "${sizes[@]}"; do
    if [[ $b == one ]]; then opts=(-T1); else opts=(-T10 "--block-size=$b"); fi
    taskset -c "${COMPRESS_CORES:-4-13}" xz -6 "${opts[@]}" < "$work/raw256" > "$work/b.$b.xz"
    : > "$work/b.$b.log"; : > "$work/b.$b.cap"
  done
  for ((r = 0; r < runs; r++)); do
    for b in "${sizes[@]}"; do
      taskset -c "$cores" python3 "$work/run.py" "$work/b.$b.log" xzcat -T4 "$work/b.$b.xz" >/dev/null
      taskset -c "$cores" python3 "$work/run.py" "$work/b.$b.cap" xzcat -T0 --memlimit-mt-decompress=128MiB "$work/b.$b.xz" >/dev/null
    done
  done
  echo
  echo "Block size: the first 256 MiB at xz -6, decoded on cores $cores, best of $runs; the cap is a 512 MiB board's"
  echo
  echo "| blocks | xz bytes | vs one block | xzcat -T4 seconds | peak memory | -T0 with a 128 MiB cap: seconds | peak memory |"
  echo "|---|---|---|---|---|---|---|"
  one=$(stat -c %s "$work/b.one.xz")
  for b in "${sizes[@]}"; do
    n=$(stat -c %s "$work/b.$b.xz")
    printf '| %s | %s | %s | %.2f | %s MiB | %.2f | %s MiB |\n' "$b" "$n" "$(awk -v a="$n" -v b="$one" 'BEGIN { printf "%+.2f %%", (a / b - 1) * 100 }')" \
      "$(sort -g "$work/b.$b.log" | head -n1 | cut -d' ' -f1)" "$(mib "$(sort -g -k2 "$work/b.$b.log" | tail -n1 | cut -d' ' -f2)")" \
      "$(sort -g "$work/b.$b.cap" | head -n1 | cut -d' ' -f1)" "$(mib "$(sort -g -k2 "$work/b.$b.cap" | tail -n1 | cut -d' ' -f2)")"
  done
fi
