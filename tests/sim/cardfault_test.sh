#!/usr/bin/env bash
# The simulator's card faults and signed list from the outside: what a fault
# does to dd's bytes on the card, how simctl and --card-fault take and refuse
# their text, and the SHA256SUMS that --sign-key publishes.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
sandbox=$src/sim/sandbox
# Under the build directory: the sandbox has a /tmp of its own.
build=${DEVKIT_BUILD:-$PWD}
work=$(mktemp -d "$build/cardfault_test.XXXXXX")
trap 'rm -rf "$work"' EXIT
source "$here/../support/check.sh"
# job/values.h as the build has it, outside; inside from $SIM_RUN ($values).
source "$build/generated/values.sh"
values='. "$SIM_RUN/values.sh";'

# --- faults on dd's writes: 3 MiB of numbered bytes at 8 MiB, as the job writes,
# on the card the sandbox gives (a loop device where it can) and on a file card
for kind in default file; do
opts=()
[[ $kind == file ]] && opts=(--file-card)
r=$work/faults-$kind
"$sandbox" "${opts[@]}" -- bash -c "$values"'
sum() { dd if=$CARD_DEVICE bs=1M iflag=skip_bytes,count_bytes skip=$1 count=$2 2>/dev/null | sha256sum | cut -c1-64; }
python3 -c "import sys; sys.stdout.buffer.write(bytes(i % 251 for i in range(3 << 20)))" > /dev/shm/data
want=$(sha256sum < /dev/shm/data | cut -c1-64)
write() { dd if=/dev/shm/data of=$CARD_DEVICE bs=1048576 seek=$((CARD_OFFSET >> 20)) oflag=dsync 2>/dev/shm/err; echo "STATUS_$1=$?"; }
clear() { simctl card new 64M; }

clear; write none
echo "NONE=$([ "$(sum $CARD_OFFSET 3M)" = "$want" ] && echo same)"

clear; simctl card fault flip:9M+5; write flip
cmp -l /dev/shm/data <(dd if=$CARD_DEVICE bs=1M skip=$((CARD_OFFSET >> 20)) count=3 2>/dev/null) > /dev/shm/diff
echo "FLIP=$(cat /dev/shm/diff | tr -s " " | tr "\n" ";")"

# 2 MiB of real capacity: 8 MiB lands at 0, the third MiB over the first
clear; simctl card fault fake:2M; write fake
echo "FAKE_START=$([ "$(sum 0 1M)" = "$(tail -c 1M /dev/shm/data | sha256sum | cut -c1-64)" ] && echo wrapped)"
echo "FAKE_SECOND=$([ "$(sum 1M 1M)" = "$(head -c 2M /dev/shm/data | tail -c 1M | sha256sum | cut -c1-64)" ] && echo wrapped)"
echo "FAKE_AT_8M=$([ "$(sum $CARD_OFFSET 3M)" = "$(head -c 3M /dev/zero | sha256sum | cut -c1-64)" ] && echo untouched)"
echo "FAKE_SIZE=$(simctl card size)"

clear; simctl card fault readonly; write readonly
echo "READONLY_ERR=$(cat /dev/shm/err)"
echo "READONLY_CARD=$([ "$(sum 0 64M)" = "$(head -c 64M /dev/zero | sha256sum | cut -c1-64)" ] && echo untouched)"

simctl card fault none; clear; write again
echo "AGAIN=$([ "$(sum $CARD_OFFSET 3M)" = "$want" ] && echo same)"

# Reading the card, and dd elsewhere, never go through a fault.
simctl card fault readonly
echo "READ=$(dd if=$CARD_DEVICE bs=1M skip=$((CARD_OFFSET >> 20)) count=3 2>/dev/null | sha256sum | cut -c1-64 | grep -qx "$want" && echo same)"
echo "OTHER=$(dd if=/dev/shm/data of=/dev/shm/copy 2>/dev/null && cmp -s /dev/shm/data /dev/shm/copy && echo same)"

# What simctl stores, and what it refuses (status 2, the fault unchanged).
for f in fake:4G+500M flip:20MB flip:0 none; do simctl card fault $f; echo "STORED_$f=$(cat $SIM_RUN/card.fault)"; done
simctl card fault readonly
for f in fake:0 fake:-1M flip:x bogus "fake:1M extra"; do
  simctl card fault $f 2>/dev/null; echo "REFUSED_$f=$?:$(cat $SIM_RUN/card.fault)"
done
echo "STATUS_LINE=$(simctl status | grep "^card fault")"
echo "KIND=$(simctl card kind)"
' > "$r" 2>"$r.err"
val() { sed -n "s/^$1=//p" "$r"; }
echo "cardfault_test: the $kind card is a $(val KIND) card"
kcheck() { check "$(val KIND) card: $1" "${@:2}"; }
kcheck "no fault: dd writes the data" equals "$(val STATUS_none)$(val NONE)" 0same
kcheck "flip: dd succeeds" equals "$(val STATUS_flip)" 0
# cmp counts from 1 and in octal: byte 1 MiB + 5 of the data, 154 (1048581 % 251), turned into 101
kcheck "flip: one byte, all its bits" equals "$(val FLIP)" "1048582 232 145;"
kcheck "fake: dd succeeds" equals "$(val STATUS_fake)" 0
kcheck "fake: the third MiB wraps onto the first" equals "$(val FAKE_START)" wrapped
kcheck "fake: the second MiB lands on the second" equals "$(val FAKE_SECOND)" wrapped
kcheck "fake: nothing at 8 MiB" equals "$(val FAKE_AT_8M)" untouched
kcheck "fake: the card keeps its size" equals "$(val FAKE_SIZE)" 67108864
kcheck "readonly: dd fails with status 1" equals "$(val STATUS_readonly)" 1
kcheck "readonly: dd's message" equals "$(val READONLY_ERR)" "dd: failed to open '$CARD_DEVICE': Read-only file system"
kcheck "readonly: the card untouched" equals "$(val READONLY_CARD)" untouched
kcheck "none again: dd writes the data" equals "$(val STATUS_again)$(val AGAIN)" 0same
kcheck "a fault leaves reads alone" equals "$(val READ)" same
kcheck "a fault leaves other dd alone" equals "$(val OTHER)" same
kcheck "fake stored in bytes" equals "$(val STORED_fake:4G+500M)" fake:4819255296
kcheck "flip stored in bytes, MB of 10^6" equals "$(val STORED_flip:20MB)" flip:20000000
kcheck "flip at 0" equals "$(val STORED_flip:0)" flip:0
kcheck "none stored" equals "$(val STORED_none)" none
for f in fake:0 fake:-1M flip:x bogus "fake:1M extra"; do
  kcheck "refused: $f" equals "$(val "REFUSED_$f")" 2:readonly
done
kcheck "status names the fault" equals "$(val STATUS_LINE)" "card fault: readonly"
done
check "--file-card gives a file card" equals "$(sed -n 's/^KIND=//p' "$work/faults-file")" file

# --- a slow card and a card slow to sync ------------------------------------
r=$work/slow
"$sandbox" -- bash -c "$values"'
python3 -c "import sys; sys.stdout.buffer.write(bytes(i % 251 for i in range(2 << 20)))" > /dev/shm/data
ms() { date +%s%3N; }
simctl card fault slow:1M
t=$(ms); dd if=/dev/shm/data of=$CARD_DEVICE bs=1048576 seek=$((CARD_OFFSET >> 20)) oflag=dsync 2>/dev/null; echo "SLOW_STATUS=$?"
echo "SLOW_MS=$(( $(ms) - t ))"
echo "SLOW_DATA=$(cmp -s -n 2097152 -i 0:$CARD_OFFSET /dev/shm/data $CARD_DEVICE && echo same)"
simctl card fault slow:0 2>/dev/null; echo "SLOW_ZERO=$?:$(cat $SIM_RUN/card.fault)"
simctl card sync 1
t=$(ms); sync; /bin/sync; echo "SYNC_MS=$(( $(ms) - t ))"
simctl card sync 0
/bin/sync; echo "UNSYNC=$? $(cat "$SIM_RUN/card.sync")"
simctl card sync soon 2>/dev/null; echo "SYNC_BAD=$?"
' > "$r" 2>"$r.err"
check "slow: dd succeeds, the data lands" equals "$(val SLOW_STATUS)$(val SLOW_DATA)" 0same
check "slow: 2 MiB at 1 MiB/s take 2 s" test "$(val SLOW_MS)" -ge 1900 -a "$(val SLOW_MS)" -lt 10000
check "slow:0 refused" equals "$(val SLOW_ZERO)" 2:slow:1048576
# each waits its second first; what the real sync after it takes is the
# machine's (over 10 s once, with other sandboxes' throttled cards busy)
check "card sync: sync and /bin/sync each wait" test "$(val SYNC_MS)" -ge 2000
# no timing here: a real sync of a busy machine takes what it takes
check "card sync 0: no wait, the real sync" equals "$(val UNSYNC)" "0 0"
check "card sync refuses a non-number" equals "$(val SYNC_BAD)" 2

# --- --card-fault at start, and refused before the sandbox starts ----------
check "--card-fault sets the fault in bytes" equals \
  "$("$sandbox" --card-fault flip:1K -- bash -c "$values"'cat $SIM_RUN/card.fault' 2>/dev/null)" flip:1024
"$sandbox" --card-fault fake: -- true 2>"$work/bad.err"
check "--card-fault refuses a bad fault with status 2" equals "$?" 2
check "--card-fault says what it takes" grep -q "card-fault takes" "$work/bad.err"

# --- --sign-key: the images published by tools/publish-images, signed -------
minisign -G -W -p "$work/k.pub" -s "$work/k.sec" >/dev/null </dev/null
r=$work/sums
"$sandbox" --sign-key "$work/k.sec" -- bash -c "$values"'
cd "$SIM_IMAGES"
minisign -V -p "'"$work/k.pub"'" -m SHA256SUMS >/dev/null 2>&1 && echo "VERIFIED=yes"
echo "COMMENT=$(sed -n 3p SHA256SUMS.minisig | sed "s|$SIM_SERVER_PATH|DIR|; s/serial:[0-9]\{14\}$/serial:N/")"
echo "LINES=$(wc -l < SHA256SUMS)"
echo "ARCHIVES=$(ls *.xz | wc -l)"
ok=yes
for f in *.xz; do
  grep -qx "$(sha256sum < "$f" | cut -c1-64)  $f" SHA256SUMS || ok=no
  grep -qx "$(xzcat "$f" | sha256sum | cut -c1-64)  ${f%.xz}" SHA256SUMS || ok=no
  grep -qx "$(sha256sum < "$f.bmap" | cut -c1-64)  $f.bmap" SHA256SUMS || ok=no
done
echo "DIGESTS=$ok"
' > "$r" 2>"$r.err"
check "--sign-key: the list verifies with the key" equals "$(val VERIFIED)" yes
check "--sign-key: trusted comment binds the list to the directory and a serial" equals "$(val COMMENT)" \
  "trusted comment: file:SHA256SUMS dir:DIR serial:N"
check "--sign-key: three lines per image" equals "$(val LINES)" "$(( $(val ARCHIVES) * 3 ))"
check "--sign-key: the default set's four images" equals "$(val ARCHIVES)" 4
check "--sign-key: the archive's, the decoded image's and the map's digests" equals "$(val DIGESTS)" yes
check "no --sign-key: no list" equals \
  "$("$sandbox" -- bash -c "$values"'ls "$SIM_IMAGES" | grep -c SHA256SUMS' 2>/dev/null)" 0
"$sandbox" --sign-key "$work/none.sec" -- true 2>/dev/null
check "--sign-key refuses a key it cannot read" equals "$?" 2

check_report "cardfault_test"
