#!/usr/bin/env bash
# A classroom at once: sim/fleet with N boards behind one uplink of 100 Mbit/s,
# for each N and each server, one row per run. A board's time runs from its
# click to its reboot question; the uplink's share is the bytes the boards got
# over the time from the go to the last reboot question (install) and to the
# last image byte served (downloads). Figures: bench/README.md.
# Usage: bench/fleet-bench.sh [--build DIR] [--counts "1 4 16 32"]
#          [--servers "lighttpd nginx-cache"] [--uplink 100mbit] [--size 96M]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build counts="1 4 16 32" servers="lighttpd nginx-cache" uplink=100mbit size=96M
while [[ $# -gt 0 ]]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --counts) counts=$2; shift 2 ;;
    --servers) servers=$2; shift 2 ;;
    --uplink) uplink=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    *) sed -n '2,9s/^# \{0,1\}//p' "$0" >&2; exit 2 ;;
  esac
done
build=$(cd "$build" && pwd)

# Mixed content (a third of it random): the wire carries about 28 MB of xz
# for 96 MiB of card, so 32 boards move 0.9 GB in about 72 s at 12.5 MB/s.
images=$build/bench-images-fleet-$size
if [[ ! -s "$images/image.xz" ]]; then
  mkdir -p "$images"
  "$root/sim/mkimage" --content mixed --size "$size" --layout multi --block-size 8M \
    --sha256 "$images/image.xz.sha256.tmp" "$images/image.xz.tmp" >/dev/null
  mv "$images/image.xz.tmp" "$images/image.xz"
  mv "$images/image.xz.sha256.tmp" "$images/image.xz.sha256"
fi
echo "image: $(xz --robot --list "$images/image.xz" | awk '$1 == "totals" { print $5 }') bytes raw, $(stat -c %s "$images/image.xz") bytes of xz; uplink $uplink"

runs=$(mktemp -d "$build/fleet-bench.XXXXXX")
val() { sed -n "s/^$2=//p" "$1" | head -n1; }
printf '| boards | server | ok | share, install | share, downloads | slowest / fastest | slowest s | server CPU s | CPU s per GB | proxy CPU s | origin MB |\n'
printf '|---|---|---|---|---|---|---|---|---|---|---|\n'
for n in $counts; do
  for server in $servers; do
    out=$runs/$server-$n
    "$root/sim/fleet" "$n" --build "$build" --image "$images/image.xz" --uplink "$uplink" \
      --server "$server" --out "$out" > "$out.table" 2>&1 || true
    s=$out/summary.txt
    origin=$(val "$s" origin)
    [[ $origin =~ ^[0-9]+$ ]] && origin=$(awk -v o="$origin" 'BEGIN { printf "%.1f", o / 1e6 }')
    printf '| %d | %s | %s/%d | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$n" "$server" \
      "$(val "$s" ok)" "$n" "$(val "$s" uplink_share)" "$(val "$s" net_share)" "$(val "$s" ratio)" \
      "$(val "$s" slowest)" "$(val "$s" server_cpu)" "$(val "$s" cpu_per_gb)" "$(val "$s" proxy_cpu)" "$origin"
  done
done
echo "runs: $runs"
