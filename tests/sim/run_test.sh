#!/usr/bin/env bash
# The run command without a display, as a user scripts it: a tile picked by
# click or by keys, each dialog answered as it comes, a fault played at the
# board's pace, 404 and refuse ending at their dialog, a shell on the board
# beside the installer, and its options refused when wrong. Each run ends by
# itself: the reboot question's OK, or Escape on the menu after a dialog.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
build=${DEVKIT_BUILD:-$PWD}
# Under the build directory: the sandbox has a /tmp of its own.
work=$(mktemp -d "$build/run_test.XXXXXX")
trap 'rm -rf "$work"' EXIT
source "$here/../support/check.sh"
has() { grep -q -- "$2" "$1" || { echo "  no '$2' in $1" >&2; return 1; }; }
hasnt() { ! grep -q -- "$2" "$1"; }
at_least() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a >= b) }' || { echo "  $1 is below $2" >&2; return 1; }; }

# run NAME [run.sh options]: its output in $work/NAME, its status in rc.
run() {
  local name=$1; shift
  rc=0
  env -u DISPLAY timeout 240 "$src/tools/run.sh" --build "$build" --no-build \
    --shots "$work/shots-$name" --every 5 "$@" > "$work/$name" 2>&1 < /dev/null || rc=$?
}

# NAME|OPTIONS|STATUS|ANSWER|WHAT THE INSTALLER WROTE
cases=(
  "click|--pick 1 --answer ok --fast|0|OK|Card verified"
  "keys|--keys Tab@Down@Return@dialog@Escape --answer cancel --fast|1|Cancel|Aquire size 4194304 for .*android-4.2.2.xz"
  "404|--fault 404 --pick 1 --answer ok --keys dialog@Escape --fast|1|OK|Returning 1"
  "refuse|--fault refuse --pick 1 --answer ok --keys dialog@Escape --fast|1|OK|Returning 1"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name options status answer wrote <<<"$entry"
  read -r -a opts <<<"$options"
  opts=("${opts[@]//@/ }")
  run "$name" "${opts[@]}"
  cat "$work/$name"
  check "$name: exit status" equals "$rc" "$status"
  # the sandbox's only word on a good start is which card it has
  check "$name: the board started" hasnt "$work/$name" "^sandbox: [^t]"
  check "$name: one dialog, answered" equals "$(grep -c "^run.sh: a dialog .* answering $answer, the screen saved as .*dialog-1.png$" "$work/$name")" 1
  check "$name: its screen saved" test -s "$work/shots-$name/dialog-1.png"
  check "$name: the installer's own words" has "$work/$name" "$wrote"
done
check "click: said so" has "$work/click" "^run.sh: clicked tile 1 at (309, 256)$"
check "click: a reboot asked for" has "$work/click" "^run.sh: the installer asked for a reboot (exit status 0)$"
check "keys: each key said" equals "$(grep -c '^run.sh: pressing ' "$work/keys")" 4
check "keys: Escape after the dialog" has <(grep -A1 '^run.sh: a dialog' "$work/keys") "^run.sh: pressing Escape$"
check "404: no download" hasnt "$work/404" "Card verified"

# A fault at the board's pace (4 MB/s): 8 MB before the cut take 2 s, which
# the cut fault alone would send in a blink. The cut hits the whole file
# only, so the job resumes by range and ends at the reboot question.
run pace --fault cut:8000000 --pick 1 --answer ok --keys "dialog Escape"
cat "$work/pace"
check "pace: exit status" equals "$rc" 0
check "pace: both said" has "$work/pace" "images served at about 4 MB/s with the server's fault cut:8000000;"
check "pace: cut, then resumed" has "$work/pace" "The download broke after"
seconds=$(sed -n 's/^run.sh: a dialog .* came \([0-9.]*\) s after the menu.*/\1/p' "$work/pace")
check "pace: the question's dialog" test -n "$seconds"
check "pace: no sooner than the pace allows" at_least "${seconds:-0}" 1.9

# The shell: simctl beside the running installer; its status is the run's.
rc=0
printf '%s\n' 'simctl card insert && echo "inserted=$(simctl card size)"' \
  'echo "installers=$(pidof devkit-installer | wc -w)"' 'simctl fault drop:1M && simctl status | grep "^fault:"' 'exit 3' |
  env -u DISPLAY timeout 120 "$src/tools/run.sh" --build "$build" --no-build --no-card --fast --shell \
    --shots "$work/shots-shell" \
    > "$work/shell" 2>&1 || rc=$?
cat "$work/shell"
check "shell: the installer's status, not the shell's" equals "$rc" \
  "$(sed -n 's/^run.sh: the installer ended with exit status \([0-9]*\)$/\1/p' "$work/shell")"
check "shell: simctl inserts the card" has "$work/shell" "^inserted=268435456$"
check "shell: the installer beside it" has "$work/shell" "^installers=1$"
check "shell: a fault set from it" has "$work/shell" "^fault: drop:1048576$"
check "shell: the installer stopped with it" has "$work/shell" "^run.sh: the installer was stopped with the shell$"

# OPTIONS|WHAT IT SAYS: refused before anything starts (status 2).
bad=(
  "--keys Tab@Bogus|--keys: no key Bogus"
  "--answer maybe|--answer wants ok or cancel"
  "--fault drop:x|--fault: no such fault mode"
)
for entry in "${bad[@]}"; do
  IFS='|' read -r options says <<<"$entry"
  read -r -a opts <<<"$options"
  opts=("${opts[@]//@/ }")
  run bad "${opts[@]}" --fast
  check "${opts[*]}: refused" equals "$rc" 2
  check "${opts[*]}: says why" has "$work/bad" "$says"
done

# A time limit ends a run that would wait for ever (no display, no keys):
# the installer is stopped and its status is the run's; so is a shell's.
run timeout --answer cancel --timeout 15 --every 1 --fast
cat "$work/timeout"
check "timeout: the installer's status" equals "$rc" 1
check "timeout: said so" has "$work/timeout" "^run.sh: the time limit of 15 s is up: stopping the installer$"
check "timeout: the installer stopped" has "$work/timeout" "^Stopped by signal 15$"
check "timeout: screenshots taken" test -s "$work/shots-timeout/latest.png"
check "timeout: no screenshot empty or half-made" equals \
  "$(find "$work/shots-timeout" \( -size 0 -o -name '.*' \) -type f | wc -l)" 0
rc=0
printf '%s\n' 'sleep 60' 'exit 3' |
  env -u DISPLAY timeout 120 "$src/tools/run.sh" --build "$build" --no-build --fast --shell --timeout 10 \
    --shots "$work/shots-shell-timeout" > "$work/shell-timeout" 2>&1 || rc=$?
cat "$work/shell-timeout"
check "shell, timeout: the installer's status" equals "$rc" 1
check "shell, timeout: said so" has "$work/shell-timeout" "^run.sh: the time limit of 10 s is up"

# A publisher's own directory, as tools/publish-images leaves it, served as
# it is: its one image installs, and the tiles it has no image for are named.
mkdir "$work/raw"
head -c 1048576 /dev/urandom > "$work/raw/ubuntu-12.04"
truncate -s 3M "$work/raw/ubuntu-12.04"
"$src/tools/publish-images" --block-size 1MiB "$work/raw" "$work/published" > "$work/publish" 2>&1
check "images: published" test -s "$work/published/ubuntu-12.04.xz.bmap"
run images --images "$work/published" --pick 1 --answer ok --fast
cat "$work/images"
check "images: exit status" equals "$rc" 0
check "images: its image served" has "$work/images" "Aquire size 3145728 for .*/ubuntu-12.04.xz"
check "images: written" has "$work/images" "Card verified"
check "images: the missing names said" has "$work/images" "has no android-4.2.2.xz rescue.xz:"

# OPTIONS|WHAT IT SAYS: refused before the build, the banner or the old
# screenshots' removal (no --no-build here: a late check would build first).
early=(
  "--card-speed 20XB|--card-speed: '20XB' is not"
  "--timeout 0|--timeout wants whole seconds"
  "--jobs none|--jobs wants a number of jobs"
  "--every 0|--every wants seconds above 0"
  "--images $work/none|--images: no directory"
  "--card-fault bogus|--card-fault takes none"
  "--shots /tmp/run-shots|--shots: /tmp/run-shots is in /tmp, which the board has of its own"
)
mkdir -p "$work/shots-early"
for entry in "${early[@]}"; do
  IFS='|' read -r options says <<<"$entry"
  read -r -a opts <<<"$options"
  touch "$work/shots-early/shot-0001.png" "$work/shots-early/latest.png"
  rc=0
  env -u DISPLAY timeout 60 "$src/tools/run.sh" --build "$build" --shots "$work/shots-early" "${opts[@]}" \
    > "$work/early" 2>&1 < /dev/null || rc=$?
  check "${opts[*]}: refused" equals "$rc" 2
  check "${opts[*]}: says why, and nothing else" equals "$(grep -vc -- "^run.sh: $says" "$work/early")" 0
  check "${opts[*]}: the old screenshots kept" test -e "$work/shots-early/shot-0001.png"
done

check_report "run"
