#!/usr/bin/env bash
# The launcher at boot, inside the simulator (its own /tmp and display
# numbers): with no X server, or one that takes connections but never
# answers, it gives up after its wait with 75 and never starts the installer;
# started before the X server, the real installer appears once the server
# does, and its exit status comes through.
# Usage: launcher_test.sh BUILD_DIR [EMULATOR...]
set -uo pipefail
build=$(cd "$1" && pwd); shift
emulator=("$@")
here=$(cd "$(dirname "$0")" && pwd)
board=$build/board
work=$(mktemp -d "${TMPDIR:-/tmp}/launcher_test.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
source "$here/../support/check.sh"
between() { awk -v v="$1" -v lo="$2" -v hi="$3" 'BEGIN { exit !(v >= lo && v <= hi) }' || { echo "  $1 not in [$2, $3]" >&2; return 1; }; }
now() { date +%s.%N; }

export DEVKIT_XWAIT="${emulator[*]} $board/xwait"
export DEVKIT_REBOOT="touch '$work/rebooted'"
mkdir -p "$work/app/orvel-070" /tmp/.X11-unix
chmod 1777 /tmp/.X11-unix
printf '#!/bin/sh\ntouch "%s/started"\nexit 0\n' "$work" >"$work/app/devkit-installer"
chmod +x "$work/app/devkit-installer"

# A server that takes the connection and then says nothing: the wait must
# still end on time.
python3 -c '
import socket, time
s = socket.socket(socket.AF_UNIX)
s.bind("/tmp/.X11-unix/X1")
s.listen(8)
held = []
while True:
    held.append(s.accept()[0])
' &
pids+=($!)
for _ in $(seq 50); do [[ -S /tmp/.X11-unix/X1 ]] && break; sleep 0.1; done

# display  how it is named
cases=(
  ":0|no server"
  "|DISPLAY not set"
  ":1|a server that never answers"
)
for c in "${cases[@]}"; do
  display=${c%%|*} what=${c#*|}
  rm -f "$work/started" "$work/rebooted"
  start=$(now)
  if [[ -n $display ]]; then
    DISPLAY=$display timeout 20 "$board/launcher" -w 2 "$work/app/devkit-installer" 2>"$work/err"
  else
    env -u DISPLAY timeout 20 "$board/launcher" -w 2 "$work/app/devkit-installer" 2>"$work/err"
  fi
  status=$?
  took=$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')
  check "no X ($what): status 75" equals "$status" 75
  check "no X ($what): installer not started" test ! -e "$work/started"
  check "no X ($what): not rebooted" test ! -e "$work/rebooted"
  check "no X ($what): gave up after its 2 s ($took s)" between "$took" 1.9 6
  check "no X ($what): says why" grep -q "no X server" "$work/err"
done

for bad in abc -1 ""; do
  rm -f "$work/started"
  "$board/launcher" -w "$bad" "$work/app/devkit-installer" 2>/dev/null
  check "-w '$bad' refused" equals "$?" 2
  check "-w '$bad': installer not started" test ! -e "$work/started"
done
rm -f "$work/started"
DISPLAY=:0 "$board/launcher" -w 0 "$work/app/devkit-installer"
check "-w 0 starts at once without X" equals "$?:$([[ -e $work/started ]] && echo started)" "0:started"

# After an update (status 3) the installer is started again, as update.sh
# left it: here the second run asks for the reboot, the third would quit.
# first run's status  second run's  launcher status  reboots
restarts=(
  "3|0|0|yes"
  "3|1|1|no"
  "1|0|1|no"
)
for c in "${restarts[@]}"; do
  IFS='|' read -r first second want reboots <<<"$c"
  rm -f "$work/runs" "$work/rebooted"
  printf '#!/bin/sh\necho run >>"%s/runs"\n[ "$(wc -l <"%s/runs")" -eq 1 ] && exit %s\nexit %s\n' \
    "$work" "$work" "$first" "$second" >"$work/app/devkit-installer"
  DISPLAY=:0 "$board/launcher" -w 0 "$work/app/devkit-installer" 2>"$work/err"
  status=$?
  runs=$(wc -l <"$work/runs")
  check "installer ends $first then $second: launcher status $want" equals "$status" "$want"
  check "installer ends $first then $second: started $([[ $first = 3 ]] && echo twice || echo once)" \
    equals "$runs" "$([[ $first = 3 ]] && echo 2 || echo 1)"
  check "installer ends $first then $second: rebooted $reboots" equals "$([[ -e $work/rebooted ]] && echo yes || echo no)" "$reboots"
done

# Started before the X server, as a boot unit that comes up too early.
printf '#!/bin/sh\ntouch "%s/started"\nexec %s "%s/devkit-installer"\n' "$work" "${emulator[*]}" "$build" >"$work/real"
chmod +x "$work/real"
rm -f "$work/started" "$work/rebooted"
DISPLAY=:0 "$board/launcher" -w 60 -p "$build/orvel-070" "$work/real" >"$work/out" 2>"$work/err" &
launcher=$!
pids+=($launcher)
sleep 2
check "before X: installer not started yet" test ! -e "$work/started"
Xvfb :0 -screen 0 800x480x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
window=""
for _ in $(seq 300); do
  window=$(DISPLAY=:0 xwininfo -root -children 2>/dev/null | awk '/ 800x480\+0\+0 / { print $1; exit }')
  [[ -n $window ]] && DISPLAY=:0 xwininfo -id "$window" | grep -q IsViewable && break
  window=""
  sleep 0.1
done
check "once X is up: the installer's window appears" test -n "$window"
check "once X is up: the installer was started" test -e "$work/started"
# Escape on the menu: the user quit, status 1, no reboot.
for _ in $(seq 20); do
  kill -0 "$launcher" 2>/dev/null || break
  DISPLAY=:0 python3 "$here/xinput.py" key Escape
  sleep 0.5
done
wait "$launcher"
status=$?
check "after Escape: the launcher ends with the installer's 1" equals "$status" 1
check "after Escape: not rebooted" test ! -e "$work/rebooted"
[[ $failed -eq 0 ]] || { echo "--- launcher stderr"; cat "$work/err"; }

check_report "launcher"
