#!/usr/bin/env bash
# Runs inside sim/sandbox: the installer's size probe and download pipeline,
# as the installer formats them, for one image; then reports what it finds as
# KEY=VALUE lines for sandbox_test.sh to judge.
# Usage: board_run.sh IMAGE
set -uo pipefail
image=$1
host=127.0.0.1
path=/software/ysp2_lb_qrk4w/orvel-070/
probe="mount -t tmpfs tmpfs /home/qc -o size=20m && mv /tmp/* /home/qc/ &&  mount -t tmpfs tmpfs /var/volatile/tmp -o size=32m && mv /home/qc/* /tmp/ && umount /home/qc && /home/root/xzsize/getxzsize.sh http://${host}${path}${image} | tail -n1"
pipeline="wget -t 1 --dns-timeout=3 --connect-timeout=7 -O - -a /tmp/progress --progress=dot http://${host}${path}${image} | xzcat | swallow -spt /tmp/8M -s 8388608 -p /tmp/progress.log | dd of=/dev/mmcblk0 bs=1048576 seek=8 oflag=dsync && date > /tmp/time_finish && sync "

pattern() { yes DEVKITCARD | head -c "$1"; }
pattern 24M | dd of=/dev/mmcblk0 conv=notrunc status=none

# The installer makes the pipe before the probe, so /tmp is never empty.
mkfifo -m 0666 /tmp/progress
echo "PROBE=$(/bin/sh -c "$probe")"
echo "LISTED=$(xz --robot --list "$SIM_IMAGES/$image" | awk '$1 == "totals" { print $5 }')"
echo "PIPE_KEPT=$([[ -p /tmp/progress ]] && echo yes || echo no)"
echo "ANNOUNCED_KEPT=$([[ -s /tmp/latest.txt ]] && echo yes || echo no)"

/bin/sh -c "$pipeline" 2>/run/sim/pipeline.err &
shell=$!
cat /tmp/progress > /run/sim/wget.log
wait "$shell"
echo "PIPELINE_STATUS=$?"
echo "COUNT=$(cat /tmp/progress.log)"
echo "END=$(cat /tmp/8M)"
echo "FINISHED=$([[ -s /tmp/time_finish ]] && echo yes || echo no)"
size=$(xzcat "$SIM_IMAGES/$image" | wc -c)
echo "HEAD_KEPT=$(cmp -s -n 8388608 /dev/mmcblk0 <(pattern 8M) && echo yes || echo no)"
echo "IMAGE_WRITTEN=$(cmp -s -n "$size" -i 8388608:0 /dev/mmcblk0 <(xzcat "$SIM_IMAGES/$image") && echo yes || echo no)"
echo "TAIL_KEPT=$(cmp -s -n 4096 -i $((8388608 + size)):$((8388608 + size)) /dev/mmcblk0 <(pattern 24M) && echo yes || echo no)"
echo "LOG_LENGTH=$(grep -c '^Length: [0-9]* (' /run/sim/wget.log)"
echo "LOG_END=$(grep -c 'written to stdout' /run/sim/wget.log)"
echo "DD_LEFT=$(pidof dd >/dev/null && echo yes || echo no)"
