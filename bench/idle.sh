#!/usr/bin/env bash
# Idle cost of the installer left on its menu: CPU milliseconds used over a
# minute (from /proc/PID/stat, after a 5 s settling time so start-up is not
# counted) and the number of frame-loop passes in that minute.
#
# Passes are counted as the waits on the X connection: every pass makes
# exactly one select with a descriptor set, traced by strace with a seccomp
# filter so only those calls stop the program (the tracing adds well under a
# millisecond). The delay rule predicts the count: 0.05 s growing by x1.5+0.05
# to a 5 s cap, i.e. about 12 passes in the first minute, 12 per minute after.
#
# Usage: bench/idle.sh [BUILD-DIR] [SECONDS]   (defaults: build, 60)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=${2:-60}
work=$(mktemp -d)
trap 'kill $installer $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT

exec 3>"$work/displayfd"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 100); do [[ -s "$work/displayfd" ]] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/displayfd")"

cd "$build"
strace --seccomp-bpf -f -qq -e trace=select,pselect6 -o "$work/trace" ./devkit-installer >"$work/out" 2>&1 &
tracer=$!
sleep 1
installer=$(pgrep -P "$tracer")
ticks=$(getconf CLK_TCK)
cpu_ms() { awk -v t="$ticks" '{ print int(($14 + $15) * 1000 / t) }' "/proc/$installer/stat"; }
passes() { grep -cE 'select6?\([1-9]' "$work/trace" || true; }

sleep 4
cpu0=$(cpu_ms); passes0=$(passes)
sleep "$seconds"
cpu1=$(cpu_ms); passes1=$(passes)
kill "$installer"; wait "$tracer" 2>/dev/null || true

echo "idle ${seconds} s on the menu: $((cpu1 - cpu0)) ms CPU, $((passes1 - passes0)) passes" \
     "(start-up and first 5 s: ${cpu0} ms CPU, ${passes0} passes)"
