#!/usr/bin/env bash
# Runs inside sim/sandbox: the installer's download pipeline (formatted by
# the installer's own code, job_command in DEVKIT_JOB_COMMAND) under each
# fault mode of the image server, keeping wget's log as the installer's named
# pipe delivers it. Writes OUTDIR/MODE.log and OUTDIR/MODE.result (the
# pipeline's exit status, whether the finish file was written, swallow's
# count, each stage's status).
# Usage: wget_faults.sh OUTDIR [MODE...]   (modes as file names: good 404 ...)
set -uo pipefail
source "$SIM_RUN/values.sh"
out=$1; shift
modes=("$@")
[[ ${#modes[@]} -gt 0 ]] || modes=(good 404 refuse cut corrupt stall slow)
image=rescue.xz
job_command=(${DEVKIT_JOB_COMMAND:?the job_command tool, from tests/sim/tests.cmake})
mkdir -p "$out"

fault_of() {
  case "$1" in
    good) echo none ;;
    cut) echo cut:300000 ;;
    stall) echo stall:200000 ;;
    slow) echo slow:400000 ;;
    *) echo "$1" ;;
  esac
}

for mode in "${modes[@]}"; do
  simctl fault "$(fault_of "$mode")" || exit 1
  rm -f "$PROGRESS_PIPE" "$COUNT_FILE" "$SWALLOW_END_FILE"
  mkfifo -m 0666 "$PROGRESS_PIPE"
  job=$(mktemp -d "$JOB_DIR_TEMPLATE")
  pipeline=$("${job_command[@]}" pipeline "$image" "$job" 4) || exit 1
  # the writer's control descriptor, as the installer holds it
  mkfifo "$job/control"
  exec 4<>"$job/control"
  setsid /bin/sh -c "{ ( $pipeline ); echo \$? > $job/shell.status; } | { grep -q '^written' && echo commit >&4; cat >/dev/null; }" 2>"$out/$mode.stderr" &
  group=$!
  # A stalled transfer never ends the log: give up reading after a while.
  if timeout 5 cat "$PROGRESS_PIPE" > "$out/$mode.log"; then
    for _ in $(seq 100); do kill -0 "$group" 2>/dev/null || break; sleep 0.1; done
  fi
  kill -- "-$group" 2>/dev/null
  wait "$group"
  status=$(cat "$job/shell.status" 2>/dev/null || echo 143)
  exec 4>&-
  {
    echo "status=$status"
    echo "finished=$([[ -s "$job/$JOB_FINISH_FILE" ]] && echo yes || echo no)"
    echo "count=$(cat "$COUNT_FILE" 2>/dev/null)"
    for stage in wget xzcat swallow write; do echo "$stage=$(cat "$job/status.$stage" 2>/dev/null)"; done
  } > "$out/$mode.result"
  rm -rf "$job"
done
simctl fault none
