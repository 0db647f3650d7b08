#!/usr/bin/env bash
# The simulator's card faults against devkit-write, driven directly in the
# sandbox: what each fault does to the card before and after the commit,
# what the writer says and its exit status, and that no fault leaves a trace
# on the next write.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
sandbox=$src/sim/sandbox
# Under the build directory: the sandbox has a /tmp of its own.
build=${DEVKIT_BUILD:-$PWD}
work=$(mktemp -d "$build/writerfault_test.XXXXXX")
trap 'rm -rf "$work"' EXIT
source "$here/../support/check.sh"
# job/values.h as the build has it, outside; inside from $SIM_RUN ($values).
source "$build/generated/values.sh"
values='. "$SIM_RUN/values.sh";'

# 3 MiB of numbered bytes at 8 MiB with the first MiB held, as the job writes.
r=$work/faults
"$sandbox" -- bash -c "$values"'
trap "" PIPE  # the writer may be gone before it is told to commit
sum() { dd if=$CARD_DEVICE bs=1M iflag=skip_bytes,count_bytes skip=$1 count=$2 2>/dev/null | sha256sum | cut -c1-64; }
part() { dd if=/dev/shm/data bs=1M iflag=skip_bytes,count_bytes skip=$1 count=$2 2>/dev/null | sha256sum | cut -c1-64; }
zeros() { head -c "$1" /dev/zero | sha256sum | cut -c1-64; }
pattern() { head -c "$1" /dev/zero | tr "\\0" "\\253" | sha256sum | cut -c1-64; }
same() { [ "$1" = "$2" ] && echo same || echo differs; }
python3 -c "import sys; sys.stdout.buffer.write(bytes(i % 251 for i in range(3 << 20)))" > /dev/shm/data
# The card before each run: a pattern where the writer must zero or not touch.
clear() {
  simctl card fault none
  head -c 16M /dev/zero | tr "\\0" "\\253" | dd of=$CARD_DEVICE bs=1M iflag=fullblock conv=notrunc 2>/dev/null
}
echo "CARD_KIND=$([ -b $CARD_DEVICE ] && echo block || echo file)"

# run NAME FAULT: the writer with FAULT set; the card looked at after
# "written", then committed and looked at again.
run() {
  local name=$1
  clear; simctl card fault "$2"
  rm -rf /dev/shm/job /dev/shm/ctl; mkdir -m 700 /dev/shm/job; mkfifo /dev/shm/ctl
  devkit-write -o $CARD_OFFSET -H $HELD_BYTES -d /dev/shm/job -c 3 $CARD_DEVICE </dev/shm/data 3</dev/shm/ctl >/dev/shm/out 2>/dev/shm/err &
  local pid=$!
  exec 5>/dev/shm/ctl
  for _ in $(seq 400); do grep -q written /dev/shm/out && break; kill -0 $pid 2>/dev/null || break; sleep 0.05; done
  echo "${name}_HELD=$(same "$(sum $CARD_OFFSET 1M)" "$(zeros 1M)")"
  echo "${name}_REST=$(same "$(sum 9M 2M)" "$(part 1M 2M)")"
  cmp -l <(tail -c +1048577 /dev/shm/data) <(dd if=$CARD_DEVICE bs=1M skip=9 count=2 2>/dev/null) | awk "{printf \"%s %s %s;\", \$1, \$2, \$3}" > /dev/shm/diff
  echo "${name}_REST_DIFF=$(cat /dev/shm/diff)"
  echo "${name}_FAKE_HELD=$(same "$(sum $CARD_OFFSET 1M)" "$(part 2M 1M)")"
  echo commit >&5
  exec 5>&-
  wait $pid
  echo "${name}_STATUS=$?"
  echo "${name}_OUT=$(tr "\n" " " </dev/shm/out)"
  echo "${name}_ERR=$(cat /dev/shm/err)"
  echo "${name}_IMAGE=$(same "$(sum $CARD_OFFSET 3M)" "$(part 0 3M)")"
  cmp -l /dev/shm/data <(dd if=$CARD_DEVICE bs=1M skip=$((CARD_OFFSET >> 20)) count=3 2>/dev/null) | awk "{printf \"%s %s %s;\", \$1, \$2, \$3}" > /dev/shm/diff
  echo "${name}_DIFF=$(cat /dev/shm/diff)"
  # a counterfeit 2 MiB card: its two MiB at the start and at 8 MiB, and
  # the third MiB of the image reading as the first
  echo "${name}_FAKE=$(same "$(sum 0 2M)" "$(part 0 2M)") $(same "$(sum $CARD_OFFSET 2M)" "$(part 0 2M)") $(same "$(sum 10M 1M)" "$(part 0 1M)")"
  echo "${name}_BEFORE=$(same "$(sum 0 8M)" "$(pattern 8M)")"
  echo "${name}_UNTOUCHED=$(same "$(sum 0 16M)" "$(pattern 16M)")"
}

run none none
run flip_rest flip:9M+5
run flip_head flip:8M+5
run fake fake:2M
run readonly readonly
run again none
' > "$r" 2>"$r.err"
val() { sed -n "s/^$1=//p" "$r"; }
kind=$(val CARD_KIND)
check "the sandbox has a card ($kind)" grep -qx "file\|block" <<<"$kind"

check "no fault: the start held until commit" equals "$(val none_HELD) $(val none_REST)" "same same"
check "no fault: committed" equals "$(val none_STATUS) $(val none_OUT)" "0 written 3145728 committed "
check "no fault: the image whole" equals "$(val none_IMAGE) $(val none_BEFORE)" "same same"

# cmp counts from 1 and in octal: byte 1 MiB + 5 of the data, 154
# (1048581 % 251), turned into 101; byte 5 is 5, turned into 372.
check "flip in the rest: flipped when written" equals "$(val flip_rest_REST_DIFF)" "6 232 145;"
check "flip in the rest: the start still held" equals "$(val flip_rest_HELD)" same
check "flip in the rest: the writer succeeds" equals "$(val flip_rest_STATUS) $(val flip_rest_OUT)" "0 written 3145728 committed "
check "flip in the rest: one byte of the image" equals "$(val flip_rest_DIFF)" "1048582 232 145;"
check "flip in the start: nothing before commit" equals "$(val flip_head_HELD) $(val flip_head_REST)" "same same"
check "flip in the start: flipped when committed" equals "$(val flip_head_DIFF)" "6 5 372;"

check "fake: the writer succeeds" equals "$(val fake_STATUS) $(val fake_OUT)" "0 written 3145728 committed "
check "fake: before commit the third MiB reads at 8 MiB" equals "$(val fake_FAKE_HELD)" same
check "fake: after commit the card reads its 2 MiB over and over" equals "$(val fake_FAKE)" "same same same"
check "fake: the image does not read back" equals "$(val fake_IMAGE)" differs

check "readonly: the writer cannot open the card" equals "$(val readonly_STATUS) $(val readonly_OUT)" "2 "
check "readonly: its message" equals "$(val readonly_ERR)" "devkit-write: cannot open $CARD_DEVICE: Read-only file system"
check "readonly: the card untouched" equals "$(val readonly_UNTOUCHED)" same

check "none again: committed whole" equals "$(val again_STATUS) $(val again_IMAGE)" "0 same"

check_report "writerfault_test"
