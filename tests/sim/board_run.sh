#!/usr/bin/env bash
# Runs inside sim/sandbox: the installer's size probe and download pipeline
# for one image, the commands formatted by the installer's own code
# (job_command, named with its emulator in DEVKIT_JOB_COMMAND); then reports
# what it finds as KEY=VALUE lines for sandbox_test.sh to judge.
# Usage: board_run.sh IMAGE | --writer-left
#   --writer-left  only the last check, with a writer left behind on purpose
set -uo pipefail
source "$SIM_RUN/values.sh"

# The writer's processes, the qemu-run one of an ARM build's too (its
# command line names the program, not its process name).
writer_left() { pgrep -f -- "$WRITER_PROGRAM" >/dev/null && echo yes || echo no; }
if [[ $1 == --writer-left ]]; then
  # A writer that waits for its stream: the check must see it.
  stuck=$(mktemp -d /run/sim/stuck.XXXXXX)
  mkfifo "$stuck/stream"
  exec 5<>"$stuck/stream"
  "$WRITER_PROGRAM" -o "$CARD_OFFSET" -H "$HELD_BYTES" -d "$stuck" -c 5 "$CARD_DEVICE" <"$stuck/stream" >/dev/null 2>&1 &
  for _ in $(seq 100); do [[ $(writer_left) == yes ]] && break; sleep 0.05; done
  echo "WRITER_LEFT=$(writer_left)"
  kill -KILL $! 2>/dev/null
  exit 0
fi
image=$1
job_command=(${DEVKIT_JOB_COMMAND:?the job_command tool, from tests/sim/tests.cmake})
probe=$("${job_command[@]}" probe "$image") || { echo "board_run: job_command failed" >&2; exit 1; }

pattern() { yes DEVKITCARD | head -c "$1"; }
pattern 24M | dd of="$CARD_DEVICE" conv=notrunc status=none

# The installer makes the pipe before the probe, so /tmp is never empty.
mkfifo -m 0666 "$PROGRESS_PIPE"
echo "PROBE=$(/bin/sh -c "$probe")"
echo "LISTED=$(xz --robot --list "$SIM_IMAGES/$image" | awk '$1 == "totals" { print $5 }')"
echo "PIPE_KEPT=$([[ -p $PROGRESS_PIPE ]] && echo yes || echo no)"
echo "ANNOUNCED_KEPT=$([[ -s $LATEST_FILE ]] && echo yes || echo no)"

# The job's own directory for the stages' status files, made after the
# probe as the installer makes it.
job=$(mktemp -d "$JOB_DIR_TEMPLATE")
pipeline=$("${job_command[@]}" pipeline "$image" "$job" 4) || { echo "board_run: job_command failed" >&2; exit 1; }
# The writer's control descriptor, as the installer holds it: "commit" once
# the writer says the stream is on the card.
mkfifo "$job/control"
exec 4<>"$job/control"
{ /bin/sh -c "$pipeline" 2>/run/sim/pipeline.err; echo "status $?"; } | while read -r line; do
  case $line in
    written*) echo commit >&4 ;;
    status*) echo "${line#status }" > /run/sim/pipeline.status ;;
  esac
done &
shell=$!
cat "$PROGRESS_PIPE" > /run/sim/wget.log
wait "$shell"
exec 4>&-
echo "PIPELINE_STATUS=$(cat /run/sim/pipeline.status)"
echo "STAGES=$(for stage in wget xzcat swallow write; do cat "$job/status.$stage" 2>/dev/null || echo none; done | tr '\n' ' ')"
echo "COUNT=$(cat "$COUNT_FILE")"
echo "END=$(cat "$SWALLOW_END_FILE")"
echo "FINISHED=$([[ -s "$job/$JOB_FINISH_FILE" ]] && echo yes || echo no)"
size=$(xzcat "$SIM_IMAGES/$image" | wc -c)
echo "HEAD_KEPT=$(cmp -s -n "$CARD_OFFSET" "$CARD_DEVICE" <(pattern "$CARD_OFFSET") && echo yes || echo no)"
echo "IMAGE_WRITTEN=$(cmp -s -n "$size" -i "$CARD_OFFSET":0 "$CARD_DEVICE" <(xzcat "$SIM_IMAGES/$image") && echo yes || echo no)"
echo "TAIL_KEPT=$(cmp -s -n 4096 -i $((CARD_OFFSET + size)):$((CARD_OFFSET + size)) "$CARD_DEVICE" <(pattern 24M) && echo yes || echo no)"
echo "LOG_LENGTH=$(grep -c '^Length: [0-9]* (' /run/sim/wget.log)"
echo "LOG_END=$(grep -c 'written to stdout' /run/sim/wget.log)"
echo "WRITER_LEFT=$(writer_left)"
