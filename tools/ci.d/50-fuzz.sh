#!/usr/bin/env bash
# Fuzzes the PNG loader for about a minute (clang + libFuzzer, ASan, UBSan).
# The seeds are copied, so the fuzzer's finds never land in the repository.
# Fails on any crash, leak, sanitizer report or time-out, and when the fuzzer
# ran fewer than MIN_RUNS inputs (a target that returns at once, or dies
# quietly, must not pass as a minute of fuzzing); the input that did it is
# kept in build-fuzz/.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
out=build-fuzz
tests/fuzz/build.sh "$out"
rm -rf "$out/corpus"
mkdir -p "$out/corpus"
cp tests/fuzz/png_seeds/*.png "$out/corpus/"
log="$out/png_fuzz.log"
if ! "$out/png_fuzz" -max_total_time=60 -timeout=10 -rss_limit_mb=1024 -max_len=4096 \
     -print_final_stats=1 -artifact_prefix="$out/" "$out/corpus" >"$log" 2>&1; then
  grep -v '^libpng \(error\|warning\)' "$log" | tail -60
  echo "png fuzz: failure, see $log and the crash-* file in $out/" >&2
  exit 1
fi
# Far below what a minute gives (about a million runs at some 19000 a
# second), far above a fuzzer that did not really run.
MIN_RUNS=${MIN_RUNS:-100000}
runs=$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\)$/\1/p' "$log" | tail -n1)
echo "png fuzz: ${runs:-no} runs"
if [[ -z $runs || $runs -lt $MIN_RUNS ]]; then
  tail -20 "$log"
  echo "png fuzz: ${runs:-no count of} runs, fewer than the $MIN_RUNS required" >&2
  exit 1
fi
