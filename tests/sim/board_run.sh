#!/usr/bin/env bash
# Runs inside sim/sandbox: the installer's size probe and download pipeline
# for one image, the commands formatted by the installer's own code
# (job_command, named with its emulator in DEVKIT_JOB_COMMAND); then reports
# what it finds as KEY=VALUE lines for sandbox_test.sh to judge.
# Usage: board_run.sh IMAGE
set -uo pipefail
image=$1
job_command=(${DEVKIT_JOB_COMMAND:?the job_command tool, from tests/sim/tests.cmake})
probe=$("${job_command[@]}" probe "$image") || { echo "board_run: job_command failed" >&2; exit 1; }

pattern() { yes DEVKITCARD | head -c "$1"; }
pattern 24M | dd of=/dev/mmcblk0 conv=notrunc status=none

# The installer makes the pipe before the probe, so /tmp is never empty.
mkfifo -m 0666 /tmp/progress
echo "PROBE=$(/bin/sh -c "$probe")"
echo "LISTED=$(xz --robot --list "$SIM_IMAGES/$image" | awk '$1 == "totals" { print $5 }')"
echo "PIPE_KEPT=$([[ -p /tmp/progress ]] && echo yes || echo no)"
echo "ANNOUNCED_KEPT=$([[ -s /tmp/latest.txt ]] && echo yes || echo no)"

# The job's own directory for the stages' status files, made after the
# probe as the installer makes it.
job=$(mktemp -d /tmp/devkit-job.XXXXXX)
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
cat /tmp/progress > /run/sim/wget.log
wait "$shell"
exec 4>&-
echo "PIPELINE_STATUS=$(cat /run/sim/pipeline.status)"
echo "STAGES=$(for stage in wget xzcat swallow write; do cat "$job/status.$stage" 2>/dev/null || echo none; done | tr '\n' ' ')"
echo "COUNT=$(cat /tmp/progress.log)"
echo "END=$(cat /tmp/8M)"
echo "FINISHED=$([[ -s "$job/time_finish" ]] && echo yes || echo no)"
size=$(xzcat "$SIM_IMAGES/$image" | wc -c)
echo "HEAD_KEPT=$(cmp -s -n 8388608 /dev/mmcblk0 <(pattern 8M) && echo yes || echo no)"
echo "IMAGE_WRITTEN=$(cmp -s -n "$size" -i 8388608:0 /dev/mmcblk0 <(xzcat "$SIM_IMAGES/$image") && echo yes || echo no)"
echo "TAIL_KEPT=$(cmp -s -n 4096 -i $((8388608 + size)):$((8388608 + size)) /dev/mmcblk0 <(pattern 24M) && echo yes || echo no)"
echo "LOG_LENGTH=$(grep -c '^Length: [0-9]* (' /run/sim/wget.log)"
echo "LOG_END=$(grep -c 'written to stdout' /run/sim/wget.log)"
echo "DD_LEFT=$(pidof dd >/dev/null && echo yes || echo no)"
