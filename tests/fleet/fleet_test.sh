#!/usr/bin/env bash
# A classroom at once: eight boards install together from one server
# (sim/fleet), plain lighttpd and an nginx slice cache in front of it. Every
# board must end at the reboot question with its own image on its card, and
# its count, estimate, end position and announcement must be its own: the
# boards alternate between two images of different sizes, so a board that
# read another's files would show the other's numbers. A fleet with a board
# that cannot finish must say so; a fault set for the fleet hits it.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
fleet=$src/sim/fleet
build=${DEVKIT_BUILD:-$PWD}
work=$(mktemp -d "$build/fleet_test.XXXXXX")
trap 'rm -rf "$work"' EXIT
source "$here/../support/check.sh"
# CARD_OFFSET: job/values.h as the build has it.
source "$build/generated/values.sh"
above() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }' || { echo "  $1 is not above $2" >&2; return 1; }; }
at_most() { [[ $1 -le $2 ]] || { echo "  $1 is above $2" >&2; return 1; }; }
val() { sed -n "s/^$2=//p" "$1" | head -n1; }

N=8
VERSION=1.05
SERVED=/software/ysp2_lb_qrk4w/orvel-070/
"$src/sim/mkimage" --default-set "$build/sim-images" >/dev/null || { echo "cannot make the images" >&2; exit 1; }
names=(ubuntu-12.04.xz android-4.2.2.xz)
raw=() packed=()
for name in "${names[@]}"; do
  raw+=("$(xz --robot --list "$build/sim-images/$name" | awk '$1 == "totals" { print $5 }')")
  packed+=("$(stat -L -c %s "$build/sim-images/$name")")
done
check "the two images differ in size" test "${raw[0]}" != "${raw[1]}"

for server in lighttpd nginx-cache; do
  out=$work/$server
  rc=0
  "$fleet" "$N" --build "$build" --server "$server" --version "$VERSION" --timeout 300 \
    --out "$out" > "$work/$server.table" 2>&1 || rc=$?
  cat "$work/$server.table"
  check "$server: the fleet's status" equals "$rc" 0
  check "$server: the table's total" grep -q "^boards: $N, $N installed correctly$" "$work/$server.table"

  for i in $(seq 1 "$N"); do
    r=$out/board-$i.txt
    t="$server board $i"
    tile=$(val "$out/board-$i.tile" tile)
    check "$t: tiles alternate" equals "$tile" $(( (i - 1) % 2 + 1 ))
    k=$(( ${tile:-1} - 1 ))
    check "$t: result" equals "$(val "$r" result)" ok
    check "$t: exit status after OK" equals "$(val "$r" status)" 0
    check "$t: the question came after the click" above "$(val "$r" question)" "$(val "$r" click)"
    check "$t: the progress screen showed" above "$(val "$r" progress)" "$(val "$r" click)"
    check "$t: its own estimate" equals "$(val "$r" estimate)" "${raw[$k]}"
    check "$t: its own count" equals "$(val "$r" count)" "${raw[$k]}"
    check "$t: its own end position" equals "$(val "$r" end)" $(( raw[k] + CARD_OFFSET ))
    check "$t: the announcement" equals "$(val "$r" announced)" "$VERSION"
    check "$t: the card holds its image" equals "$(val "$r" card)" ok
    check "$t: the card's first 8 MiB untouched" equals "$(val "$r" head)" ok
    check "$t: its table row" grep -Eq "^ +$i +$tile +[0-9.]+ +${raw[$k]} +ok +ok +ok$" "$work/$server.table"
  done

  # Every board fetched its image once, whole, and nothing else failed.
  log=$out/access.log
  for k in 0 1; do
    whole=$(grep -c "GET $SERVED${names[$k]} range=- status=200 body=${packed[$k]} " "$log")
    check "$server: ${names[$k]} fetched whole by $((N / 2)) boards" equals "$whole" $((N / 2))
  done
  check "$server: no image fetch failed" equals "$(grep " $SERVED.*\.xz " "$log" | grep -vc 'status=20[06]')" 0
  check "$server: the table's totals" grep -q "^slowest/fastest board: " "$work/$server.table"

  if [[ $server == nginx-cache ]]; then
    # One fetch of each slice from the origin, however many boards asked.
    origin=$(grep " $SERVED.*\.xz " "$out/origin.log" | awk '{ s += $5 } END { printf "%d", s }')
    check "nginx-cache: the origin sent each image at most once" at_most "$origin" $(( packed[0] + packed[1] ))
    check "nginx-cache: the origin sent the images" above "$origin" 0
  fi
done

# A card too small for the first image: that board meets an error dialog,
# which the fleet must not take for the question; the other board finishes.
out=$work/small-card
rc=0
"$fleet" 2 --build "$build" --card-size $(( CARD_OFFSET + raw[1] )) --timeout 60 --out "$out" \
  > "$work/small-card.table" 2>&1 || rc=$?
cat "$work/small-card.table"
check "small card: the fleet's status" equals "$rc" 1
check "small card: the first board's result" equals "$(val "$out/board-1.txt" result)" \
  "an error dialog instead of the reboot question"
check "small card: the first board saw no question" equals "$(val "$out/board-1.txt" question)" 0
check "small card: the second board's result" equals "$(val "$out/board-2.txt" result)" ok
check "small card: the table's total" grep -q "^boards: 2, 1 installed correctly$" "$work/small-card.table"

# A drop hits one board only, once: the first download to pass its offset is
# reset, the other board's goes through and installs.
out=$work/drop
rc=0
"$fleet" 2 --build "$build" --fault drop:500000 --timeout 60 --out "$out" > "$work/drop.table" 2>&1 || rc=$?
cat "$work/drop.table"
check "drop: the fleet ran" test "$rc" -le 1
drops=$(grep " $SERVED.*\.xz range=- status=200 body=500000 fault=drop$" "$out/access.log")
check "drop: one reset, at its offset" equals "$(grep -c . <<<"$drops")" 1
check "drop: nothing else under the fault" equals "$(grep -c 'fault=drop' "$out/access.log")" 1
spared=2; [[ $drops == *"/${names[1]} "* ]] && spared=1  # board i takes tile i
check "drop: the other board installed" equals "$(val "$out/board-$spared.txt" result)" ok

check_report "fleet_test"
