#!/usr/bin/env bash
# Verified installs, measured side by side in one sandbox (figures:
# bench/README.md, "Verified installs"):
#  digest    the 1 GiB image of job-bench.sh (5 of 16 MiB random, 320 MiB of
#            xz): the bare pipeline by hand ending in dd, the same ending in
#            devkit-write (its digest and held head, as the installer runs
#            it), and the whole job
#            through the installer (job_bench), unthrottled (RUNS rounds) and
#            with the server at 4 MB/s (one round; 85 s a run)
#  readback  the card read back as the installer does it (readback_bench)
#            against dd if=CARD of=/dev/null bs=4M iflag=direct over the
#            same range, alternating, RUNS rounds each: on a card file on the
#            disk under the build directory (bound over /dev/mmcblk0), where
#            O_DIRECT reads go to the device, and on the simulator's own tmpfs
#            card, where they are copies from memory
# Usage: bench/verify-bench.sh [BUILD_DIR [digest|readback ...]]
#        (default build/ and both; needs job_bench and readback_bench built)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
shift || true
parts=${*:-digest readback}
for b in job_bench readback_bench; do
  [[ -x "$build/bench/$b" ]] || { echo "verify-bench: build $build/bench/$b first" >&2; exit 2; }
done

images=$build/bench-images
source "$root/bench/bench-image.sh"
bench_image "$images"
echo "image: $(stat -c %s "$images/ubuntu-12.04.xz") bytes of xz, 1073741824 raw"
disk=$(mktemp -d "$build/verify-bench.XXXXXX")
trap 'rm -rf "$disk"' EXIT

# A card file at full speed, where the figures in bench/README.md were taken.
RUNS=${RUNS:-3} PARTS=$parts DISK=$disk "$root/sim/sandbox" --build "$build" --images "$images" --card-size 2G --file-card -- bash -c '
. "$SIM_RUN/values.sh"  # CARD_DEVICE, CARD_OFFSET, ...: job/values.h
set -euo pipefail
bench=$1 root=$2
size=1073741824
url=http://127.0.0.1/software/ysp2_lb_qrk4w/orvel-070/ubuntu-12.04.xz
# The decode stage the installer chooses and its closing sync, so only the
# digest differs between the two pipelines by hand.
decode="xzcat -T0 --memlimit-mt-decompress=$(( $(getconf _PHYS_PAGES) * $(getconf PAGESIZE) / 4 ))"
rate() { awk -v a=$1 -v b=$2 -v n=$size "BEGIN { printf \"%.1f\", n / (b - a) / 1e6 }"; }
# counters PROGRAM NAME...: runs the benchmark, prints its counters from its
# JSON report ("error: ..." when it skipped); the job prints lines of its own,
# and its size probe moves what is in /tmp
counters() {
  local program=$1; shift
  "$program" --benchmark_out=/dev/shm/bench.json --benchmark_out_format=json >/dev/null 2>&1 || true
  python3 -c "
import json, sys
b = json.load(open(\"/dev/shm/bench.json\"))[\"benchmarks\"][0]
if b.get(\"error_occurred\"): print(\"error:\", b.get(\"error_message\")); sys.exit(0)
print(\" \".join(\"%.1f\" % b[n] for n in sys.argv[1:]))
" "$@"
}

source $root/bench/card-end.sh
to_dd() { dd of=$CARD_DEVICE bs=1048576 seek=$((CARD_OFFSET >> 20)) oflag=dsync 2>/dev/null; }
bare() {  # bare dd|writer: MB/s of one pipeline by hand
  rm -f /tmp/bare.log
  local t0 t1 end=to_dd
  [ $1 = writer ] && end="card_end /tmp/bench.digest"
  t0=$(date +%s.%N)
  wget -t 1 --dns-timeout=3 --connect-timeout=7 -O - -a /tmp/bare.log --progress=dot $url \
    | $decode | swallow -spt $SWALLOW_END_FILE -s $CARD_OFFSET -p $COUNT_FILE | $end && sync
  t1=$(date +%s.%N)
  [ "$(cat $COUNT_FILE)" = "$size" ] || { echo "bare pipeline: short count" >&2; exit 1; }
  rate $t0 $t1
}

digest_part() {
  # Round 0 warms up: the first write to the card file allocates its pages.
  for fault in none slow:4000000; do
    simctl fault $fault >/dev/null
    rounds=$RUNS; [ $fault = none ] || rounds=1
    for run in $(seq $([ $fault = none ] && echo 0 || echo 1) $rounds); do
      # each round in another order, so a machine that slows down mid-round
      # does not always hit the same one
      for what in $(case $((run % 3)) in 0) echo plain with job ;; 1) echo with job plain ;; 2) echo job plain with ;; esac); do
        case $what in
          plain) plain=$(bare dd) ;;
          with) with=$(bare writer) ;;
          job) job=$(counters "$bench/job_bench" pipe_MBps job_MBps) ;;
        esac
      done
      echo "server $fault run $run: bare dd $plain MB/s, bare devkit-write $with MB/s, installer (pipe_MBps job_MBps) $job MB/s"
    done
  done
  simctl fault none >/dev/null
}

# Writes the image onto the card with the writer'"'"'s digests, then alternates.
readback_on() {  # NAME
  rm -f /tmp/rb.digest
  wget -q -O - $url | $decode | swallow -spt $SWALLOW_END_FILE -s $CARD_OFFSET -p $COUNT_FILE \
    | card_end /tmp/rb.digest && sync
  for run in $(seq 1 $RUNS); do
    for what in $( ((run % 2)) && echo dd readback || echo readback dd); do
      if [ $what = dd ]; then
        t0=$(date +%s.%N)
        dd if=$CARD_DEVICE of=/dev/null bs=4M iflag=direct,skip_bytes,count_bytes skip=$CARD_OFFSET count=$size 2>/dev/null
        t1=$(date +%s.%N)
      else
        rb=$(READBACK_DIGEST=/tmp/rb.digest READBACK_BYTES=$size counters "$bench/readback_bench" MBps)
      fi
    done
    echo "$1 run $run: dd iflag=direct $(rate $t0 $t1) MB/s, read-back $rb MB/s"
  done
}

readback_part() {
  # The disk: a file of the card'"'"'s size on the build'"'"'s file system.
  truncate -s 2G "$DISK/card"
  mount --bind "$DISK/card" $CARD_DEVICE
  echo "disk card: $(stat -f -c %T "$DISK") file system"
  readback_on disk
  umount $CARD_DEVICE
  echo "tmpfs card: $(stat -f -c %T /dev) file system"
  readback_on tmpfs
}

for part in $PARTS; do
  case $part in
    digest) digest_part ;;
    readback) readback_part ;;
    *) echo "verify-bench: no part $part" >&2; exit 2 ;;
  esac
done
' verify-bench "$build/bench" "$root"
