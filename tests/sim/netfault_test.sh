#!/usr/bin/env bash
# The image server's network faults, with wget against the sandbox's server:
# a drop gives exactly OFFSET body bytes and then a reset, once, and leaves
# the announcement alone; the Range request that resumes is served from its
# start and logged with it; a flap resets what is in flight, refuses, then
# serves; the board's pace holds under a fault; a fault given at the start
# comes after the announcement, so 404 and refuse still start a board.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
sandbox=$src/sim/sandbox
# Under the build directory: the sandbox has a /tmp of its own.
build=${DEVKIT_BUILD:-$PWD}
work=$(mktemp -d "$build/netfault_test.XXXXXX")
trap 'rm -rf "$work"' EXIT
source "$here/../support/check.sh"
# job/values.h as the build has it, outside; inside from $SIM_RUN ($values).
source "$build/generated/values.sh"
values='. "$SIM_RUN/values.sh";'
has() { grep -q -- "$2" "$1"; }
val() { sed -n "s/^$2=//p" "$1" | head -n1; }
at_least() { [[ $1 -ge $2 ]] || { echo "  $1 is below $2" >&2; return 1; }; }

# --- drop: the bytes, the reset, once; the resume -----------------------------
r=$work/drop
"$sandbox" -- bash -c "$values"'
cd /run/sim
url=http://127.0.0.1${SIM_SERVER_PATH}ubuntu-12.04.xz
image=$SIM_IMAGES/ubuntu-12.04.xz
echo "SIZE=$(stat -L -c %s "$image")"
get() {  # get NAME [wget options]: the status, the bytes, whether they are the image'"'"'s first ones
  local name=$1; shift
  wget -t 1 -O "$name" "$@" "$url" 2>"$name.err"
  local rc=$? n
  n=$(stat -c %s "$name" 2>/dev/null || echo 0)
  echo "$rc $n $(cmp -s -n "$n" "$name" "$image" && echo same || echo different)"
}
simctl fault drop:300000
sleep 1.2  # two of the announcer'"'"'s polls: they must not take the drop
echo "DROPPED=$(get part)"
echo "DROP_SAYS=$(grep -c "Connection reset by peer" part.err)"
echo "NEXT=$(get whole)"
echo "RESUMED=$(get part -c)"
simctl fault drop:300000
echo "SET_AGAIN=$(get again)"
simctl fault drop:0
echo "AT_ZERO=$(get zero)"
simctl fault drop:1000 ranges
echo "RANGES_WHOLE=$(get whole2)"
head -c 100 "$image" > tail
echo "RANGES_RANGE=$(get tail -c)"
simctl fault none
echo "ANNOUNCED=$(cat $LATEST_FILE)"
cp "$SIM_LOG" /run/sim/log
grep -c "latest.txt .*fault=drop" "$SIM_LOG" | sed "s/^/ANNOUNCEMENT_DROPPED=/"
grep " /software/.*\.xz " "$SIM_LOG" | sed "s/^[0-9.]* /LOG=/"
' > "$r" 2>"$r.err"
size=$(val "$r" SIZE)
logged() { grep -q -x -- "LOG=GET ${SERVED}ubuntu-12.04.xz $1" "$r" || { echo "  no log line '$1'" >&2; return 1; }; }
SERVED=/software/ysp2_lb_qrk4w/orvel-070/
check "drop: 300000 bytes, the image's, then a reset" equals "$(val "$r" DROPPED)" "4 300000 same"
check "drop: wget says reset" equals "$(val "$r" DROP_SAYS)" 1
check "drop: the next request whole" equals "$(val "$r" NEXT)" "0 $size same"
check "drop: the resume completes the image" equals "$(val "$r" RESUMED)" "0 $size same"
check "drop: logged at its offset" logged "range=- status=200 body=300000 fault=drop"
check "drop: the resume logged from its start" logged "range=bytes=300000- start=300000 status=206 body=$((size - 300000)) fault=none"
check "drop: set again, drops again" equals "$(val "$r" SET_AGAIN)" "4 300000 same"
check "drop:0: the headers, then a reset" equals "$(val "$r" AT_ZERO)" "4 0 same"
check "drop:0: logged" logged "range=- status=200 body=0 fault=drop"
check "drop ranges: a whole request passes" equals "$(val "$r" RANGES_WHOLE)" "0 $size same"
check "drop ranges: a Range request drops" equals "$(val "$r" RANGES_RANGE)" "4 1100 same"
check "drop ranges: logged from its start" logged "range=bytes=100- start=100 status=206 body=1000 fault=drop"
check "drop: the announcement never takes it" equals "$(val "$r" ANNOUNCEMENT_DROPPED)" 0
check "drop: still announced" equals "$(val "$r" ANNOUNCED)" 1.05

# --- flap: in flight reset, new ones refused, then served --------------------
r=$work/flap
# At a slow pace a download is still in flight when the network goes.
"$sandbox" --pace 500K -- bash -c "$values"'
cd /run/sim
url=http://127.0.0.1${SIM_SERVER_PATH}ubuntu-12.04.xz
wget -q -t 1 -O slow "$url" & slow=$!
sleep 1
simctl fault flap:3
wget -t 1 -O /dev/null "$url" 2>err; echo "DURING=$? $(grep -c "Connection refused" err)"
wait $slow; echo "IN_FLIGHT=$? $(stat -c %s slow)"
echo "STATUS=$(simctl status | grep "^fault:")"
rc=1
for _ in $(seq 150); do
  wget -q -t 1 -O back "$url" && { rc=0; break; }
  sleep 0.1
done
echo "AFTER=$rc $(cmp -s back "$SIM_IMAGES/ubuntu-12.04.xz" && echo same)"
grep -c "ubuntu-12.04.xz.*fault=flap" "$SIM_LOG" | sed "s/^/RESET_LOGGED=/"
' > "$r" 2>"$r.err"
check "flap: a new connection refused at once" equals "$(val "$r" DURING)" "4 1"
in_flight=$(val "$r" IN_FLIGHT)
check "flap: the download in flight broken" equals "${in_flight% *}" 4
check "flap: ... part way" test "${in_flight#* }" -lt "$size"
# the download's reset (the announcer's polls may meet the flap too)
check "flap: logged as such" equals "$(val "$r" RESET_LOGGED)" 1
check "flap: simctl status" equals "$(val "$r" STATUS)" "fault: flap:3"
check "flap: served again after it" equals "$(val "$r" AFTER)" "0 same"

# --- the pace under a fault; faults given at the start -----------------------
# The cut comes no sooner than the pace lets 1.5 MB through (1.4 s at 1 MiB/s,
# less the link's 0.05 s of burst): the fault did not replace the pace.
r=$work/pace
"$sandbox" --pace 1M --fault cut:1500000 -- bash -c "$values"'
start=$(date +%s%N)
wget -q -t 1 -O /run/sim/cut "http://127.0.0.1${SIM_SERVER_PATH}ubuntu-12.04.xz"
echo "CUT=$? $(stat -c %s /run/sim/cut) $(( ($(date +%s%N) - start) / 1000000 ))"
echo "ANNOUNCED=$(cat $LATEST_FILE)"' > "$r" 2>"$r.err"
read -r cut_rc cut_bytes cut_ms <<<"$(val "$r" CUT)"
check "pace and cut: cut where it should" equals "$cut_rc $cut_bytes" "4 1500000"
check "pace and cut: at the pace" at_least "${cut_ms:-0}" 1350
check "pace and cut: announced" equals "$(val "$r" ANNOUNCED)" 1.05

# MODE|wget's status for an image under it
for entry in "404|8" "refuse|4" "flap:30|4" "drop:1000|4"; do
  IFS='|' read -r mode want <<<"$entry"
  out=$("$sandbox" --fault "$mode" -- bash -c "$values"'
    echo "announced=$(cat $LATEST_FILE)"
    wget -q -t 1 -O /dev/null "http://127.0.0.1${SIM_SERVER_PATH}rescue.xz"; echo "fetch=$?"' 2>&1)
  check "--fault $mode: the board starts" equals "$?" 0
  check "--fault $mode: announced first" has <(echo "$out") '^announced=1.05$'
  check "--fault $mode: then in effect" has <(echo "$out") "^fetch=$want$"
done

# Refused fault texts: status 2, nothing run, the fault unchanged.
for mode in "drop:abc" "drop:-1" "flap:0" "flap:x" "drop:5 sideways"; do
  "$sandbox" --fault "$mode" -- touch "$work/ran" >"$work/out" 2>&1
  check "--fault $mode: refused" equals "$?" 2
  check "--fault $mode: says so" has "$work/out" "^sandbox: --fault: no such fault mode"
done
check "refused faults: nothing run" test ! -e "$work/ran"
out=$("$sandbox" -- bash -c "$values"'
  simctl fault drop:1000
  for mode in "flap:0" "flap:5 all" "drop:1G+" "cut:1k"; do simctl fault $mode 2>/dev/null; echo "$mode=$?"; done
  simctl status | grep "^fault:"' 2>&1)
for mode in "flap:0" "flap:5 all" "drop:1G+" "cut:1k"; do
  check "simctl fault $mode: refused" has <(echo "$out") "^$mode=2$"
done
check "simctl fault: a drop's offset in bytes, kept after refusals" has <(echo "$out") "^fault: drop:1000$"

check_report "netfault"
