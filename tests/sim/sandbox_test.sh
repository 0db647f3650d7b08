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
passed=0 failed=0

check() {  # check NAME COMMAND...: passes when the command succeeds
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $name" >&2; fi
}
has() { grep -q -- "$2" "$1"; }
hasnt() { ! grep -q -- "$2" "$1"; }
line_has() { sed -n "${2}p" "$1" | grep -q -- "$3"; }
equals() { [[ "$1" == "$2" ]] || { echo "  '$1' != '$2'" >&2; return 1; }; }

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
    check "$t: count is the size" equals "$(val COUNT)" "$(val LISTED)"
    check "$t: end position" equals "$(val END)" "$(( $(val LISTED) + 8388608 ))"
    check "$t: first 8 MiB untouched" equals "$(val HEAD_KEPT)" yes
    check "$t: image at 8 MiB" equals "$(val IMAGE_WRITTEN)" yes
    check "$t: card after the image untouched" equals "$(val TAIL_KEPT)" yes
    check "$t: log through the FIFO" equals "$(val LOG_LENGTH)$(val LOG_END)" 11
    check "$t: no dd left" equals "$(val DD_LEFT)" no
  done
done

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

# --- simctl and the start options -------------------------------------------
out=$("$sandbox" -- bash -c '
  head -c 4096 /dev/urandom > /run/sim/bytes; dd if=/run/sim/bytes of=/dev/mmcblk0 conv=notrunc status=none
  simctl card remove; echo "out=$([ -e /dev/mmcblk0 ] && echo present || echo gone)"
  simctl card insert; echo "back=$(cmp -s -n 4096 /dev/mmcblk0 /run/sim/bytes && echo same || echo different)"
  echo "first=$(cat /tmp/latest.txt)"
  simctl network down; echo "down=$([ -e /tmp/latest.txt ] && echo announced || echo none)"
  simctl publish 1.06; echo "quiet=$([ -e /tmp/latest.txt ] && echo announced || echo none)"
  simctl network up; echo "up=$(cat /tmp/latest.txt)"
  simctl publish 10.0; echo "published=$(cat /tmp/latest.txt)"
  simctl wait-http 5 && echo http=ok
' 2>&1)
check "card remove" has <(echo "$out") '^out=gone'
check "card insert keeps content" has <(echo "$out") '^back=same'
check "announced at start" has <(echo "$out") '^first=1.05$'
check "network down removes the file" has <(echo "$out") '^down=none'
check "nothing announced while down" has <(echo "$out") '^quiet=none'
check "network up announces the published version" has <(echo "$out") '^up=1.06$'
check "publish while up" has <(echo "$out") '^published=10.0$'
check "wait-http" has <(echo "$out") '^http=ok'

out=$("$sandbox" --no-card --no-network --version 2.5 -- bash -c '
  echo "card=$([ -e /dev/mmcblk0 ] && echo yes || echo no) net=$([ -e /tmp/latest.txt ] && echo yes || echo no)"
  simctl card insert; echo "size=$(stat -c %s /dev/mmcblk0)"
  simctl network up; echo "version=$(cat /tmp/latest.txt)"' 2>&1)
check "--no-card --no-network" has <(echo "$out") '^card=no net=no'
check "inserted card has the card size" has <(echo "$out") '^size=268435456$'
check "--version" has <(echo "$out") '^version=2.5$'

out=$("$sandbox" --card-size 64M --x xvfb --screen 800x600 -- bash -c '
  echo "card=$(stat -c %s /dev/mmcblk0)"; xdpyinfo | grep dimensions' 2>&1)
check "--card-size" has <(echo "$out") '^card=67108864$'
check "--x xvfb --screen" has <(echo "$out") 'dimensions: *800x600 pixels'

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
    cp -a "$build/board" "$copy/build/"
    [[ -d $build/sim-images ]] && cp -a "$build/sim-images" "$copy/build/"
    chmod -R a+rX "$copy"
    trap 'rm -rf "$work" "$copy"' EXIT
    nb_sandbox=$copy/sim/sandbox nb_build=$copy/build
  fi
  out=$(cd / && "${as_nobody[@]}" \
    "$nb_sandbox" --build "$nb_build" -- bash -c 'id -u; cat /tmp/latest.txt; /home/root/xzsize/getxzsize.sh http://127.0.0.1/software/ysp2_lb_qrk4w/orvel-070/rescue.xz' 2>&1)
  check "not root: root inside, announced, probe works" equals "$(echo $out)" "0 1.05 3145728"
fi

echo "sandbox: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
