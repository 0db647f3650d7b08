#!/usr/bin/env bash
# Fuzzes the PNG loader for about a minute, the SHA256SUMS parser and the
# block map parser for half a minute each (clang + libFuzzer, ASan, UBSan). The seeds are copied, so the
# fuzzer's finds never land in the repository. Fails on any crash, leak,
# sanitizer report or time-out, and when a fuzzer ran fewer than MIN_RUNS
# inputs (a target that returns at once, or dies quietly, must not pass as
# fuzzing); the input that did it is kept in build-fuzz/.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
out=build-fuzz
tests/fuzz/build.sh "$out"
# Far below what the time gives (about a million runs a minute for the PNG
# loader, many more for the parser), far above a fuzzer that did not really run.
MIN_RUNS=${MIN_RUNS:-100000}

fuzz() {  # fuzz NAME SECONDS MAX_LEN SEED_DIR
  local name=$1 seconds=$2 max_len=$3 seeds=$4
  local corpus="$out/corpus-$name" log="$out/${name}_fuzz.log"
  rm -rf "$corpus"
  mkdir -p "$corpus"
  cp "$seeds"/* "$corpus/"
  if ! "$out/${name}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 -max_len="$max_len" \
       -print_final_stats=1 -artifact_prefix="$out/$name-" "$corpus" >"$log" 2>&1; then
    grep -v '^libpng \(error\|warning\)' "$log" | tail -60
    echo "$name fuzz: failure, see $log and the $name-crash-* file in $out/" >&2
    exit 1
  fi
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\)$/\1/p' "$log" | tail -n1)
  echo "$name fuzz: ${runs:-no} runs"
  if [[ -z $runs || $runs -lt $MIN_RUNS ]]; then
    tail -20 "$log"
    echo "$name fuzz: ${runs:-no count of} runs, fewer than the $MIN_RUNS required" >&2
    exit 1
  fi
}

fuzz png 60 4096 tests/fuzz/png_seeds
# Lists longer than a few lines teach the parser nothing more.
fuzz digestlist 30 8192 tests/fuzz/digestlist_seeds
# Maps are a few KiB; the size cap in front of the parser is a unit test's.
fuzz blockmap 30 8192 tests/fuzz/blockmap_seeds
