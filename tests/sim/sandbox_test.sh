#!/usr/bin/env bash
# The board simulator from the outside: the installer's commands run inside
# it as on the board, every fault mode gives the wget log the progress
# monitor expects, simctl changes what it says, and nothing survives the
# sandbox. Usage: sandbox_test.sh [--record]   (--record also refreshes
# tests/fixtures/wget-logs/ from this run)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
sandbox=$src/sim/sandbox
# Under the build directory: the sandbox has a /tmp of its own.
build=${DEVKIT_BUILD:-$PWD}
work=$(mktemp -d "$build/sandbox_test.XXXXXX")
trap 'rm -rf "$work"' EXIT
source "$here/../support/check.sh"
# CARD_DEVICE, CARD_OFFSET, ...: job/values.h as the build has it; the
# scripts run inside source it from $SIM_RUN ($values).
source "$build/generated/values.sh"
values='. "$SIM_RUN/values.sh";'
has() { grep -q -- "$2" "$1"; }
hasnt() { ! grep -q -- "$2" "$1"; }
line_has() { sed -n "${2}p" "$1" | grep -q -- "$3"; }

# --- the installer's probe and pipeline, plain /tmp and /tmp as a link ------
for layout in plain link; do
  opts=()
  [[ $layout == link ]] && opts=(--tmp-link)
  for image in ubuntu-12.04.xz rescue.xz; do
    r=$work/run-$layout-$image
    "$sandbox" "${opts[@]}" -- "$here/board_run.sh" "$image" > "$r" 2>"$r.err"
    val() { sed -n "s/^$1=//p" "$r"; }
    t="$layout $image"
    check "$t: probe prints the size" equals "$(val PROBE)" "$(val LISTED)"
    check "$t: probe size is a number" test -n "$(val LISTED)"
    check "$t: probe keeps /tmp's content" equals "$(val PIPE_KEPT)$(val ANNOUNCED_KEPT)" yesyes
    check "$t: pipeline succeeds" equals "$(val PIPELINE_STATUS)$(val FINISHED)" 0yes
    check "$t: every stage left status 0" equals "$(val STAGES)" "0 0 0 0 "
    check "$t: count is the size" equals "$(val COUNT)" "$(val LISTED)"
    check "$t: end position" equals "$(val END)" "$(( $(val LISTED) + CARD_OFFSET ))"
    check "$t: first 8 MiB untouched" equals "$(val HEAD_KEPT)" yes
    check "$t: image at 8 MiB" equals "$(val IMAGE_WRITTEN)" yes
    check "$t: card after the image untouched" equals "$(val TAIL_KEPT)" yes
    check "$t: log through the FIFO" equals "$(val LOG_LENGTH)$(val LOG_END)" 11
    check "$t: no writer left" equals "$(val WRITER_LEFT)" no
  done
done
# The check above sees a writer that is left.
"$sandbox" -- "$here/board_run.sh" --writer-left > "$work/writer-left" 2>&1
check "a writer left behind is seen" has "$work/writer-left" '^WRITER_LEFT=yes$'

# --- wget's log under each fault mode ----------------------------------------
logs=$work/wget-logs
"$sandbox" -- "$here/wget_faults.sh" "$logs" 2>"$work/faults.err"
rescue_size=$("$sandbox" -- sh -c 'stat -L -c %s "$SIM_IMAGES/rescue.xz"')
res() { sed -n "s/^$2=//p" "$logs/$1.result"; }
check "good: first line is the request" line_has "$logs/good.log" 1 '^--'
check "good: connected" line_has "$logs/good.log" 2 'connected'
check "good: 200" line_has "$logs/good.log" 3 '200 OK'
check "good: length line" has "$logs/good.log" "^Length: $rescue_size ("
check "good: 100%" has "$logs/good.log" '100%'
check "good: end line" has "$logs/good.log" 'written to stdout'
check "good: progress lines count KiB" has "$logs/good.log" '^ *50K \.'
check "good: everything written" equals "$(res good count)" 3145728
check "good: every stage left status 0" equals "$(res good wget)$(res good xzcat)$(res good swallow)$(res good write)" 0000
check "cut: wget's status tells" test "$(res cut wget)" -ne 0
check "corrupt: xzcat's status tells" test "$(res corrupt xzcat)" -ne 0
check "404: third line" line_has "$logs/404.log" 3 '404'
check "refuse: second line fails" line_has "$logs/refuse.log" 2 '^Connecting to .*failed'
check "cut: length line" has "$logs/cut.log" "^Length: $rescue_size ("
check "cut: closed early" has "$logs/cut.log" 'Connection closed at byte 300000'
check "cut: never 100%" hasnt "$logs/cut.log" '100%'
check "corrupt: xzcat notices" has "$logs/corrupt.stderr" 'Compressed data is corrupt'
check "corrupt: short write" test "$(res corrupt count)" -lt 3145728
check "stall: length line" has "$logs/stall.log" "^Length: $rescue_size ("
check "stall: some progress" has "$logs/stall.log" '^ *100K \.'
check "stall: never ends" hasnt "$logs/stall.log" 'written to stdout'
check "slow: ends" has "$logs/slow.log" 'written to stdout'
check "slow: below 1 MB/s" has "$logs/slow.log" '([0-9.]* KB/s) - written to stdout'
if [[ "${1:-}" == --record ]]; then
  mkdir -p "$src/tests/fixtures/wget-logs"
  for f in "$logs"/*.log "$logs"/*.result; do cp "$f" "$src/tests/fixtures/wget-logs/"; done
fi

# --- lifecycle ----------------------------------------------------------------
"$sandbox" -- sh -c 'exit 7'
check "exit status passes through" equals "$?" 7

marker="sandbox_test_$$"
# Sleeps named after this run, so another run's on the same machine never counts.
detached="sleep 300.$$" waiting="sleep 301.$$"
"$sandbox" -- sh -c "setsid $detached </dev/null >/dev/null 2>&1 & touch /tmp/$marker; mount -t tmpfs tmpfs /home/qc"
check "host /tmp untouched" test ! -e "/tmp/$marker"
check "no mount leaks out" hasnt /proc/self/mounts ' /home/qc '
# grep reads to the end: with -q it would stop at the match, ps or the first
# grep could die of SIGPIPE, and pipefail would turn a find into a miss.
leftovers() { ps -eo args | grep -v grep | grep -- "$1" >/dev/null; }
check "detached child gone after exit" bash -c "$(declare -f leftovers); ! leftovers '^$detached\$'"

"$sandbox" -- sh -c "exec $waiting" &
sb=$!
for _ in $(seq 600); do leftovers "^$waiting\$" && break; sleep 0.05; done
check "command started" leftovers "^$waiting\$"
kill -TERM "$sb"
wait "$sb"
check "SIGTERM ends the sandbox" equals "$?" 143
sleep 0.2
check "SIGTERM leaves nothing" bash -c "$(declare -f leftovers); ! leftovers '^$waiting\$'"
check "no server left" bash -c "$(declare -f leftovers); ! leftovers 'sim/lib/proxy.py.*$work'"

# --- the card as a block device ----------------------------------------------
# Which card this host gives, its throttle as the kernel holds it (the root
# blkio cgroup's rules, or io.max of the sandbox's cgroup v2), O_DIRECT
# figures, and after the sandbox: no loop bound to its file, no rule left.
rules_of() { cat /sys/fs/cgroup/blkio/blkio.throttle.{write,read}_bps_device 2>/dev/null | grep "^$1 " | xargs; }
# card_run NAME OPTIONS...: a sandbox in the background that writes what its
# card is to $work/NAME.info (with FIGURES=1 also O_DIRECT and buffered
# rates), then waits for $work/NAME.go.
card_script=$values'
  info() { echo "$1" >> "$CARD_INFO.part"; }
  info "kind=$(simctl card kind) $([ -b $CARD_DEVICE ] && echo block || echo regular)"
  info "speed=$(simctl card speed)"
  info "loop=$(simctl status | sed -n "s/^card kind: loop //p")"
  info "dev=$(stat -L -c "%t %T" $CARD_DEVICE | { read -r a b; echo $((0x$a)):$((0x$b)); })"
  info "backing=$(basename $SIM_RUN/card-* 2>/dev/null)"
  info "iomax=$(cat $SIM_RUN/ctl/io/io.max 2>/dev/null | xargs)"
  if [ "$FIGURES" = 1 ]; then
    rate() { awk -v a="$1" -v b="$2" "BEGIN { printf \"%.1f\", 41943040 / (b - a) / 1e6 }"; }
    t0=$(date +%s.%N); dd if=/dev/zero of=$CARD_DEVICE bs=1M count=40 oflag=direct status=none
    t1=$(date +%s.%N); dd if=$CARD_DEVICE of=/dev/null bs=1M count=40 iflag=direct status=none
    t2=$(date +%s.%N); dd if=/dev/zero of=$CARD_DEVICE bs=1M count=40 seek=40 conv=fsync status=none
    t3=$(date +%s.%N)
    info "figures=O_DIRECT write $(rate $t0 $t1) MB/s, O_DIRECT read $(rate $t1 $t2) MB/s, buffered write + fsync $(rate $t2 $t3) MB/s"
  fi
  mv "$CARD_INFO.part" "$CARD_INFO"
  for _ in $(seq 1200); do [ -e "$CARD_GO" ] && exit 0; sleep 0.05; done'
card_run() {
  local name=$1; shift
  CARD_INFO=$work/$name.info CARD_GO=$work/$name.go FIGURES=${FIGURES:-0} \
    "$sandbox" "$@" -- bash -c "$card_script" 2>"$work/$name.err" &
}
card_info() { for _ in $(seq 600); do [[ -e $work/$1.info ]] && break; sleep 0.05; done; sed -n "s/^$2=//p" "$work/$1.info" 2>/dev/null; }
# LOOP BACKING DEV [RULE]: LOOP is bound to another file or to none, and then
# holds no rule (with RULE, not that one: a sandbox SIGKILLed elsewhere leaves
# one of its own). Looked at under the lock the sandboxes claim and release
# loops under, so no claim falls between the two looks.
card_gone() {
  local throttle=/sys/fs/cgroup/blkio/blkio.throttle.write_bps_device
  if [[ -e $throttle ]]; then
    flock "$throttle" bash -c "$(declare -f rules_of card_gone_now); card_gone_now \"\$@\"" card_gone "$@"
  else
    card_gone_now "$@"
  fi
}
card_gone_now() {
  local bound=/sys/block/$1/loop/backing_file rules
  [[ -e $bound ]] && { [[ $(cat "$bound") != */"$2" ]]; return; }
  rules=$(rules_of "$3")
  if [[ -n ${4-} ]]; then [[ $rules != "$4" ]]; else [[ -z $rules ]]; fi
}
can_loop=no
[[ -w /dev/loop-control && -w /sys/fs/cgroup/blkio/blkio.throttle.write_bps_device ]] && can_loop=yes

FIGURES=1 card_run default
FIGURES=1 card_run off --card-speed off
card_run odd --card-speed 5MB:0
kind=$(card_info default kind) dev=$(card_info default dev)
echo "sandbox: this host gives a card of kind '$kind' (loop devices and blkio here: $can_loop)"
[[ $can_loop == yes ]] && check "a loop card where loop devices and blkio exist" equals "$kind" "loop block"
check "the card's speeds by default" equals "$(card_info default speed)" 20000000:40000000
check "--card-speed off" equals "$(card_info off speed)" off
check "--card-speed 5MB:0" equals "$(card_info odd speed)" 5000000:0
check "the sandbox says which card it has" grep -q "^sandbox: the card is a " "$work/default.err"
if [[ $kind == "loop block" ]]; then
  echo "sandbox: card figures at 20000000:40000000: $(card_info default figures)"
  echo "sandbox: card figures at full speed: $(card_info off figures)"
  if [[ -e /sys/fs/cgroup/blkio/blkio.throttle.write_bps_device ]]; then
    check "the throttle in the kernel: write and read" equals "$(rules_of "$dev")" "$dev 20000000 $dev 40000000"
    check "--card-speed off: no throttle" equals "$(rules_of "$(card_info off dev)")" ""
    check "--card-speed 5MB:0: writes only" equals "$(rules_of "$(card_info odd dev)")" "$(card_info odd dev) 5000000"
  else
    check "the throttle in io.max" has <(card_info default iomax) "wbps=20000000 rbps=40000000"
  fi
  check "parallel sandboxes: loops of their own" test "$(card_info default loop)" != "$(card_info off loop)"
  check "parallel sandboxes: files of their own" test "$(card_info default backing)" != "$(card_info off backing)"
fi
for run in default off odd; do touch "$work/$run.go"; done
wait
for run in default off odd; do
  [[ $(card_info $run kind) == "loop block" ]] || continue
  check "$run: the loop let go, no throttle left" card_gone "$(card_info $run loop)" "$(card_info $run backing)" "$(card_info $run dev)"
done

# Killed: SIGTERM takes the throttle off and the loop goes with the
# namespace; after a SIGKILL the loop goes too, and the next sandbox takes
# off the throttle it left.
card_run term
# a speed no other run gives its card: its rule told from theirs
kill_speed="$((20000000 + $$ % 100000)):$((40000000 + $$ % 100000))"
card_run kill --card-speed "$kill_speed"
card_info term kind >/dev/null; card_info kill kind >/dev/null
term_pid=$(jobs -p | sed -n 1p) kill_pid=$(jobs -p | sed -n 2p)
kill -TERM "$term_pid"; kill -KILL "$kill_pid"
wait
if [[ $(card_info kill kind) == "loop block" ]]; then
  check "SIGTERM: the loop let go, no throttle left" card_gone "$(card_info term loop)" "$(card_info term backing)" "$(card_info term dev)"
  loop=$(card_info kill loop) backing=$(card_info kill backing)
  for _ in $(seq 200); do [[ $(cat "/sys/block/$loop/loop/backing_file" 2>/dev/null) == */"$backing" ]] || break; sleep 0.05; done
  check "SIGKILL: the loop let go with the namespace" test "$(cat "/sys/block/$loop/loop/backing_file" 2>/dev/null)" != "$backing"
  "$sandbox" -- true 2>/dev/null
  dev=$(card_info kill dev)
  check "SIGKILL: the next sandbox takes off the throttle left" card_gone "$loop" "$backing" "$dev" \
    "$dev ${kill_speed%:*} $dev ${kill_speed#*:}"
fi

# A sandbox whose record of its card names a loop another sandbox has since
# claimed (its own gone) leaves that one's rule alone, whichever way it lets
# go of its card: a rule changes hands only with its device.
if [[ $(card_info kill kind) == "loop block" && -e /sys/fs/cgroup/blkio/blkio.throttle.write_bps_device ]]; then
  card_run victim
  vloop=$(card_info victim loop) vdev=$(card_info victim dev)
  for how in "unthrottle" "speed off" "release"; do
    "$sandbox" -- bash -c '
      read -r _ _ holder backing < "$SIM_RUN/card.loop"
      cp "$SIM_RUN/card.loop" "$SIM_RUN/card.loop.own"
      echo "'"$vloop $vdev"' $holder $backing" > "$SIM_RUN/card.loop"
      set -- '"$how"'
      python3 -B "$SIM_ROOT/lib/cardloop.py" "$1" "$SIM_RUN" ${2:+"$2"} >/dev/null 2>&1
      [ -e "$SIM_RUN/card.loop" ] && mv "$SIM_RUN/card.loop.own" "$SIM_RUN/card.loop"; true' 2>/dev/null
    check "a stale record, $how: another sandbox's throttle kept" equals "$(rules_of "$vdev")" "$vdev 20000000 $vdev 40000000"
  done
  touch "$work/victim.go"
  wait
fi

# NAME TEXT: --card-speed refused before anything runs.
bad_speeds=("one number|20MB" "three|1:2:3" "garbage|fast:slow" "negative|-1:5" "half off|off:5" "empty|")
for entry in "${bad_speeds[@]}"; do
  IFS='|' read -r name speed <<<"$entry"
  "$sandbox" --card-speed "$speed" -- touch "$work/ran" >"$work/out" 2>&1
  check "--card-speed $name: exit 2, says why, nothing run" equals "$?:$(grep -c '^sandbox: --card-speed: ' "$work/out"):$([[ -e $work/ran ]] && echo ran)" "2:1:"
done

# --- simctl and the start options -------------------------------------------
for opts in "" --file-card; do
  out=$("$sandbox" $opts -- bash -c "$values"'
    head -c 4096 /dev/urandom > /run/sim/bytes; dd if=/run/sim/bytes of=$CARD_DEVICE conv=notrunc status=none
    kind=$(simctl card kind)
    simctl card remove; echo "out=$([ -e $CARD_DEVICE ] && echo present || echo gone)"
    simctl card insert; echo "back=$(cmp -s -n 4096 $CARD_DEVICE /run/sim/bytes && echo same || echo different)"
    simctl card new 1M+1; echo "new=$(simctl card size) $(cmp -s -n 4096 $CARD_DEVICE /dev/zero && echo empty)"
    simctl card remove; simctl card new 2M; echo "new while out=$(simctl card size)"
    simctl card insert 2>/dev/null; echo "insert while in=$?"
    echo "kind=$kind $([ -b $CARD_DEVICE ] && echo block || echo regular)"' 2>&1)
  kind=$(sed -n 's/^kind=//p' <<<"$out")
  check "$kind: card remove" has <(echo "$out") '^out=gone'
  check "$kind: card insert keeps content" has <(echo "$out") '^back=same'
  # a loop card is whole 512-byte sectors, never smaller than asked
  case $kind in loop*) want=1049088 ;; *) want=1048577 ;; esac
  check "$kind: card new: empty, of its size" has <(echo "$out") "^new=$want empty$"
  check "$kind: card new with the card out" has <(echo "$out") '^new while out=2097152$'
  check "$kind: card insert with a card in: 1" has <(echo "$out") '^insert while in=1$'
  check "$kind: the card's kind is what it is" has <(echo "$out") '^kind=\(loop block\|file regular\)$'
  [[ $opts == --file-card ]] && check "--file-card: a file card" has <(echo "$out") '^kind=file regular$'
done

out=$("$sandbox" -- bash -c "$values"'
  echo "first=$(cat $LATEST_FILE)"
  simctl network down; echo "down=$([ -e $LATEST_FILE ] && echo announced || echo none)"
  simctl publish 1.06; echo "quiet=$([ -e $LATEST_FILE ] && echo announced || echo none)"
  simctl network up; echo "up=$(cat $LATEST_FILE)"
  simctl publish 10.0; echo "published=$(cat $LATEST_FILE)"
  simctl wait-http 5 && echo http=ok
' 2>&1)
check "announced at start" has <(echo "$out") '^first=1.05$'
check "network down removes the file" has <(echo "$out") '^down=none'
check "nothing announced while down" has <(echo "$out") '^quiet=none'
check "network up announces the published version" has <(echo "$out") '^up=1.06$'
check "publish while up" has <(echo "$out") '^published=10.0$'
check "wait-http" has <(echo "$out") '^http=ok'

# Which requests a fault hits: whole files by default; the scope words choose
# others, and a request falls under the fault when any word hits it.
out=$("$sandbox" -- bash -c '
  u=http://127.0.0.1$SIM_SERVER_PATH
  simctl fault cut:10 ranges path:android
  wget -q -t 1 -O /dev/null "${u}rescue.xz"
  wget -q -t 1 -O /dev/null --header="Range: bytes=0-99" "${u}rescue.xz"
  wget -q -t 1 -O /dev/null "${u}android-4.2.2.xz"
  sleep 0.5
  grep -v latest.txt "$SIM_LOG" | awk "{ print \$4, \$NF }"
  simctl fault cut:10 path:a+b 2>/dev/null; echo "refused=$?"' 2>&1)
check "scope words: a whole file no word names is spared" has <(echo "$out") '^range=- fault=none$'
check "scope words: ranges hits a Range request" has <(echo "$out") '^range=bytes=0-99 fault=cut$'
check "scope words: path:TEXT hits a whole file" test "$(grep -c 'fault=cut$' <<<"$out")" -eq 2
check "scope words: a bad word is refused" has <(echo "$out") '^refused=2$'

out=$("$sandbox" --no-card --no-network --version 2.5 -- bash -c "$values"'
  echo "card=$([ -e $CARD_DEVICE ] && echo yes || echo no) net=$([ -e $LATEST_FILE ] && echo yes || echo no)"
  simctl card insert; echo "size=$(simctl card size)"
  simctl network up; echo "version=$(cat $LATEST_FILE)"' 2>&1)
check "--no-card --no-network" has <(echo "$out") '^card=no net=no'
check "inserted card has the card size" has <(echo "$out") '^size=268435456$'
check "--version" has <(echo "$out") '^version=2.5$'

out=$("$sandbox" --card-size 64M --x xvfb --screen 800x600 -- bash -c '
  echo "card=$(simctl card size)"; xdpyinfo | grep dimensions' 2>&1)
check "--card-size" has <(echo "$out") '^card=67108864$'
check "--x xvfb --screen" has <(echo "$out") 'dimensions: *800x600 pixels'

# --- card sizes: 64-bit, sparse, refused rather than wrapped ----------------
# SIZE bytes: sizes past 4 GiB, and one past 2^32 that wraps to a small card
# in 32 bits.
good_sizes=(
  "5G 5368709120"
  "4831838208 4831838208"
  "64G 68719476736"
  "4G+500M+12345 4819267641"
  "4294967297 4294967297"
  "8388607T+1099511627775 9223372036854775807"
)
# A loop card is whole 512-byte sectors, never smaller than asked (at most
# 2^63 - 512): KIND BYTES prints the size such a card has.
card_bytes() {
  if [[ $1 == file ]]; then echo "$2"
  elif (( $2 > 9223372036854775296 )); then echo 9223372036854775296
  else echo $(( ($2 + 511) / 512 * 512 )); fi
}
# Inside: the card's kind, its size, and the blocks of its sparse file.
facts=$values'k=$(simctl card kind); f=$CARD_DEVICE; [ "$k" = loop ] && f=$(echo $SIM_RUN/card-*); echo "$k $(simctl card size) $(stat -c %b "$f")"'
for entry in "${good_sizes[@]}"; do
  read -r size bytes <<<"$entry"
  out=$("$sandbox" --card-size "$size" -- sh -c "$facts" 2>/dev/null)
  kind=${out%% *}
  check "--card-size $size: size and sparse ($kind)" equals "$out" "$kind $(card_bytes "$kind" "$bytes") 0"
done
inserts=$(for entry in "${good_sizes[@]}"; do echo "${entry%% *}"; done)
for opts in "" --file-card; do
  out=$("$sandbox" $opts -- bash -c '
    for size in '"$(echo $inserts)"'; do
      simctl card remove; simctl card insert "$size"; '"$facts"'
    done' 2>/dev/null)
  kind=${out%% *}
  check "simctl card insert SIZE: sizes and sparse ($kind)" equals "$(echo $out)" \
    "$(for entry in "${good_sizes[@]}"; do echo "$kind $(card_bytes "$kind" "${entry#* }") 0"; done | xargs)"
done

# NAME TEXT: why the size is refused, as the message says it.
bad_sizes=(
  "negative|-5|cannot be negative"
  "garbage|abc|is not a size"
  "unknown unit|5X|is not a size"
  "fraction|4.5G|is not a size"
  "empty||is not a size"
  "dangling plus|5G+|is not a size"
  "2^63|9223372036854775808|too large"
  "2^64|18446744073709551616|too large"
  "2^64 + 1|18446744073709551617|too large"
  "20 digits|99999999999999999999|too large"
  "2^63 by unit|8388608T|too large"
  "2^63 by sum|8388607T+1099511627776|too large"
)
for entry in "${bad_sizes[@]}"; do
  IFS='|' read -r name size why <<<"$entry"
  "$sandbox" --card-size "$size" -- touch "$work/ran" >"$work/out" 2>&1
  check "--card-size $name: exit 2" equals "$?" 2
  check "--card-size $name: says why" has "$work/out" "^sandbox: --card-size: .*$why"
  check "--card-size $name: nothing run" test ! -e "$work/ran"
done
out=$("$sandbox" -- bash -c "$values"'
  for size in '"$(printf '%q ' "${bad_sizes[@]}")"'; do
    IFS="|" read -r name text why <<<"$size"
    simctl card remove
    simctl card insert "$text" 2>/run/sim/err; rc=$?
    echo "$name: $rc $([ -e $CARD_DEVICE ] && echo in || echo out) $(grep -c -- "$why" /run/sim/err)"
    simctl card insert
  done' 2>&1)
for entry in "${bad_sizes[@]}"; do
  name=${entry%%|*}
  check "simctl card insert $name: exit 2, no card, says why" has <(echo "$out") "^$name: 2 out 1$"
done

# The card's content as a digest, past 4 GiB too: a 5 GiB card with data at
# 4 GiB + 100, which a 32-bit offset would look for at 100.
out=$("$sandbox" --card-size 5G -- bash -c "$values"'
  head -c 1000000 /dev/urandom > /run/sim/bytes
  dd if=/run/sim/bytes of=$CARD_DEVICE bs=1M seek=4294967396 oflag=seek_bytes status=none
  echo "want=$(sha256sum < /run/sim/bytes | cut -d" " -f1)"
  echo "got=$(simctl card digest 4294967396 1000000)"
  echo "zeros=$(simctl card digest $((4294967396 - 1000000)) 1000000) $(head -c 1000000 /dev/zero | sha256sum | cut -d" " -f1)"
  echo "empty=$(simctl card digest 5G 0)"
  simctl card digest 5G 1 2>/run/sim/err; echo "past=$? $(cat /run/sim/err)"
  simctl card digest 4G 1G+1 2>/dev/null; echo "longer=$?"
  simctl card digest 8M -1 2>/dev/null; echo "negative=$?"
  simctl card digest 8M 99999999999999999999 2>/dev/null; echo "overflow=$?"
  simctl card digest 8M 2>/dev/null; echo "one argument=$?"
  simctl card remove; simctl card digest 0 0 2>/dev/null; echo "no card=$?"' 2>&1)
check "card digest past 4 GiB" equals "$(sed -n 's/^got=//p' <<<"$out")" "$(sed -n 's/^want=//p' <<<"$out")"
check "card digest of the zeros before it" has <(echo "$out") '^zeros=\([0-9a-f]\{64\}\) \1$'
check "card digest of nothing at the end" has <(echo "$out") '^empty=e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855$'
check "card digest past the end: 1" has <(echo "$out") '^past=1 simctl: the card holds 5368709120 bytes, not 1 from 5368709120$'
check "card digest longer than the card: 1" has <(echo "$out") '^longer=1$'
check "card digest bad numbers: 2" equals "$(sed -n 's/^\(negative\|overflow\|one argument\)=//p' <<<"$out" | xargs)" "2 2 2"
check "card digest without a card: 1" has <(echo "$out") '^no card=1$'

# --- mkimage: marked images and their digests -------------------------------
mkimage=$src/sim/mkimage
img=$work/images
mkdir -p "$img"
odd=3M+12345  # not a whole number of MiB
want=$("$mkimage" --content marked --size $odd --seed 5 --digest)
check "mkimage --digest alone is a digest" test "${#want}" -eq 64
for layout in single multi concat; do
  got=$("$mkimage" --content marked --size $odd --seed 5 --layout $layout --block-size 1M \
    --digest --sha256 "$img/$layout.xz.sha256" "$img/$layout.xz")
  check "mkimage $layout: printed digest" equals "$got" "$want"
  check "mkimage $layout: digest file" equals "$(cat "$img/$layout.xz.sha256")" "$want  $layout"
  check "mkimage $layout: digest of the content" equals "$(xzcat "$img/$layout.xz" | sha256sum | cut -d' ' -f1)" "$want"
  check "mkimage $layout: size" equals "$(xzcat "$img/$layout.xz" | wc -c)" 3158073
done
blocks() { xz --robot --list "$1" | awk '$1 == "totals" { print $2, $3 }'; }  # streams blocks
check "mkimage single: one stream, one block" equals "$(blocks "$img/single.xz")" "1 1"
check "mkimage multi: a block per MiB" equals "$(blocks "$img/multi.xz")" "1 4"
check "mkimage concat: three streams" equals "$(blocks "$img/concat.xz")" "3 3"
check "mkimage: the seed changes the content" test "$("$mkimage" --content marked --size $odd --seed 6 --digest)" != "$want"
check "mkimage: the size changes the content" test "$("$mkimage" --content marked --size 3M+12344 --seed 5 --digest)" != "$want"
# Every MiB says which it is at its start, and differs from the others past
# the marks too: data written to the wrong place shows.
xzcat "$img/multi.xz" > "$work/raw"
check "mkimage marked: MiB 2 starts with its mark" equals "$(dd if="$work/raw" bs=1M skip=2 count=1 status=none | head -n1)" \
  "devkit image seed 0000000005 MiB 0000000002 sector 000"
check "mkimage marked: sector 5 of MiB 1 is marked" equals "$(tail -c +$((1048576 + 5 * 4096 + 1)) "$work/raw" | head -n1)" \
  "devkit image seed 0000000005 MiB 0000000001 sector 005"
unmarked() { dd if="$work/raw" bs=4096 skip="$1" count=1 status=none | tail -c +2 | sed -n '2,$p' | sha256sum; }
check "mkimage marked: MiBs differ past their marks" test "$(unmarked 256)" != "$(unmarked 512)"
check "mkimage marked: sectors of a MiB alike past their marks" equals "$(unmarked 256)" "$(unmarked 257)"
check "mkimage marked: compresses well" test "$(stat -c %s "$img/single.xz")" -lt 40000
rm -f "$work/raw"
for entry in "${bad_sizes[@]}"; do
  IFS='|' read -r name size why <<<"$entry"
  [[ $name == fraction ]] && continue  # mkimage takes 4.5G
  "$mkimage" --content marked --size "$size" "$img/bad.xz" >/dev/null 2>"$work/out"
  check "mkimage --size $name: exit 2" equals "$?" 2
  check "mkimage --size $name: says why" has "$work/out" "$why"
done
check "mkimage: nothing made for bad sizes" test ! -e "$img/bad.xz"
# A file system image: the same bytes every time, a clean ext4 about a third
# full, and a block map beside it that lists a third of the blocks.
fs_want=$("$mkimage" --content ext4 --size 64M --seed 3 --digest)
got=$("$mkimage" --content ext4 --size 64M --seed 3 --layout multi --digest --raw "$work/fs.img" "$img/fs.xz")
check "mkimage ext4: the same image twice" equals "$got" "$fs_want"
check "mkimage ext4: the archive holds it" equals "$(xzcat "$img/fs.xz" | sha256sum | cut -d' ' -f1)" "$fs_want"
check "mkimage ext4: a clean file system" e2fsck -fn "$work/fs.img"
used=$(dumpe2fs -h "$work/fs.img" 2>/dev/null | awk -F: '/^Block count/ { n = $2 } /^Free blocks/ { f = $2 } END { print int(100 * (n - f) / n) }')
check "mkimage ext4: about a third used ($used %)" test "$used" -ge 25 -a "$used" -le 45
mapped=$(sed -n 's|.*<MappedBlocksCount> *\([0-9]*\) .*|\1|p' "$img/fs.xz.bmap")
check "mkimage ext4: a map of the used blocks ($mapped of 16384)" test "$mapped" -ge 4000 -a "$mapped" -le 6500
check "mkimage ext4: another seed, another tree" test "$("$mkimage" --content ext4 --size 64M --seed 4 --digest)" != "$fs_want"
rm -f "$work/fs.img"
# An image streamed onto the card 8 MiB in reads back as the generator's
# digest. A bare stream on purpose: this checks the digests, not the job
# (board_run.sh runs the job's own pipeline).
out=$("$sandbox" --images "$img" -- bash -c "$values"'
  wget -q -O - http://127.0.0.1/software/ysp2_lb_qrk4w/orvel-070/multi.xz | xzcat |
    dd of=$CARD_DEVICE bs=1M seek=$((CARD_OFFSET >> 20)) status=none
  simctl card digest $CARD_OFFSET 3158073' 2>/dev/null)
check "mkimage digest = card digest at 8 MiB" equals "$out" "$want"

# Xephyr opens on the caller's display, here an Xvfb of our own.
Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp >"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 200); do [[ -s $work/display ]] && break; sleep 0.05; done
outer=:$(head -n1 "$work/display")
out=$(DISPLAY=$outer "$sandbox" --x xephyr --screen 640x480 -- bash -c 'echo "inner=${DISPLAY#:}"; xdpyinfo | grep dimensions' 2>&1)
check "--x xephyr on the caller's display" has <(echo "$out") 'dimensions: *640x480 pixels'
inner=$(sed -n 's/^inner=//p' <<<"$out")
check "Xephyr's display known" test -n "$inner"
check "Xephyr gone after exit" test ! -S "/tmp/.X11-unix/X$inner"
kill "$xvfb"; wait "$xvfb" 2>/dev/null

# A caller who is not root gets the same board through a user namespace.
as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME=/)
if id nobody >/dev/null 2>&1 && ! (cd / && "${as_nobody[@]}" unshare --user --map-root-user true 2>/dev/null); then
  # A chroot, or a kernel set to refuse them: nothing for the sandbox to use.
  echo "sandbox: no not-root run: this host gives other users no user namespaces" >&2
elif id nobody >/dev/null 2>&1; then
  nb_sandbox=$sandbox nb_build=$build
  # A checkout out of nobody's reach (under /root, say) is used from a copy.
  if ! (cd / && "${as_nobody[@]}" test -x "$sandbox" -a -r "$build/board/swallow"); then
    copy=$(mktemp -d /tmp/sandbox_test.XXXXXX)
    chmod 755 "$copy"
    cp -a "$src/sim" "$copy/sim"
    mkdir "$copy/build"
    cp -a "$build/board" "$build/generated" "$copy/build/"
    [[ -d $build/sim-images ]] && cp -a "$build/sim-images" "$copy/build/"
    chmod -R a+rX "$copy"
    trap 'rm -rf "$work" "$copy"' EXIT
    nb_sandbox=$copy/sim/sandbox nb_build=$copy/build
  fi
  out=$(cd / && "${as_nobody[@]}" \
    "$nb_sandbox" --build "$nb_build" -- bash -c "$values"'id -u; cat $LATEST_FILE; /home/root/xzsize/getxzsize.sh http://127.0.0.1/software/ysp2_lb_qrk4w/orvel-070/rescue.xz; simctl card kind' 2>"$work/nobody.err")
  check "not root: root inside, announced, probe works, a file card" equals "$(echo $out)" "0 1.05 3145728 file"
  check "not root: says why the card is a file" grep -q "^sandbox: the card is a regular file (no loop device: " "$work/nobody.err"
fi

check_report "sandbox"
