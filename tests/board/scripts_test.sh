#!/usr/bin/env bash
# The board's shell commands: the launcher reboots only on exit status 0 and
# runs the installer beside its pictures; the announcer writes the first line
# of what the server publishes, leaves no temporary file and follows no link
# planted at its names.
# Usage: scripts_test.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
board=$1/board
work=$(mktemp -d "${TMPDIR:-/tmp}/scripts_test.XXXXXX")
trap 'rm -rf "$work"' EXIT
source "$here/../support/check.sh"

mkdir -p "$work/app/orvel-070"
cat > "$work/app/devkit-installer" <<'INST'
#!/bin/sh
pwd > "$WORK/cwd"
exit "$STATUS"
INST
chmod +x "$work/app/devkit-installer"
export WORK=$work
# The fake installer needs no X server: the launcher starts it at once.
export DEVKIT_X_WAIT=0

for status in 0 1 2; do
  rm -f "$work/rebooted" "$work/cwd"
  STATUS=$status DEVKIT_REBOOT="touch '$work/rebooted'" "$board/launcher" "$work/app/devkit-installer"
  rc=$?
  check "launcher passes status $status" equals "$rc" "$status"
  check "launcher runs beside the pictures ($status)" equals "$(cat "$work/cwd")" "$work/app"
  expect=no; [[ $status == 0 ]] && expect=yes
  check "reboot only on 0 ($status)" equals "$([[ -e $work/rebooted ]] && echo yes || echo no)" "$expect"
done
STATUS=0 "$board/launcher" -p "$work/app/orvel-070" -r "touch '$work/rebooted2'"
check "launcher -p finds the installer, -r reboots" test -e "$work/rebooted2"
check "launcher without pictures fails" bash -c "! STATUS=0 DEVKIT_REBOOT='touch $work/no' '$board/launcher' -p '$work/none' 2>/dev/null && test ! -e '$work/no'"

# The announcer against a file URL would need a server; a fake wget on PATH
# stands in for the server's answer.
mkdir "$work/bin"
cat > "$work/bin/wget" <<'WGET'
#!/bin/sh
printf '1.06\nsecond line\n'
WGET
chmod +x "$work/bin/wget"
PATH=$work/bin:$PATH "$board/announcer" -1 -o "$work/latest.txt" -i 0.1
check "announcer keeps the first line" equals "$(cat "$work/latest.txt")" "1.06"
check "announcer leaves no temporary file" equals "$(ls "$work" | grep -c tmp)" 0
printf '#!/bin/sh\nexit 4\n' > "$work/bin/wget"
rm -f "$work/latest.txt"
(PATH=$work/bin:$PATH timeout 1 "$board/announcer" -o "$work/latest.txt" -i 0.1) 2>/dev/null
check "announcer writes nothing while the server is away" test ! -e "$work/latest.txt"

# A planter (as another user would in /tmp) gets at the output's names
# first; the announcer, root on the board, must write none of the planter's
# targets and leave its own regular file. NAME|PLANT (a shell command run by
# the announcer's own process, so $$ is its PID: the name the announcer once
# wrote through).
printf '#!/bin/sh\nprintf "1.06\\n"\n' > "$work/bin/wget"
plants=(
  "link at the old temporary name|ln -s \"\$VICTIM\" \"\$OUT.\$\$.tmp\""
  "link to a file that already holds the version|echo 1.06 > \"\$VICTIM\"; ln -s \"\$VICTIM\" \"\$OUT\""
  "link to a directory|mkdir \"\$VICTIM.d\"; ln -s \"\$VICTIM.d\" \"\$OUT\""
  "a directory|mkdir \"\$OUT\""
  "a directory holding links to the victim and its directory|mkdir -p \"\$OUT/sub\"; ln -s \"\$VICTIM\" \"\$OUT/v\"; ln -s \"\${VICTIM%/*}\" \"\$OUT/sub/up\""
  "a named pipe|mkfifo \"\$OUT\""
)
for entry in "${plants[@]}"; do
  IFS='|' read -r name plant <<<"$entry"
  dir=$work/plant
  rm -rf "$dir"; mkdir "$dir"
  echo secret > "$dir/victim"
  [[ $name == *"holds the version"* ]] && echo 1.06 > "$dir/victim"
  before=$(cat "$dir/victim")
  PATH=$work/bin:$PATH VICTIM=$dir/victim OUT=$dir/latest.txt \
    sh -c "$plant; exec '$board/announcer' -1 -o \"\$OUT\" -i 0.1" 2>/dev/null
  check "announcer, $name: the planted target unchanged" equals "$(cat "$dir/victim")" "$before"
  check "announcer, $name: the target's directory kept" equals "$(ls "$dir" | grep -c '^victim$')" 1
  check "announcer, $name: nothing lands in a planted directory" equals "$(find "$dir/victim.d/" "$dir/latest.txt/" -mindepth 1 2>/dev/null | wc -l)" 0
  check "announcer, $name: the output is a file of its own" test -f "$dir/latest.txt" -a ! -L "$dir/latest.txt"
  check "announcer, $name: holding the version" equals "$(cat "$dir/latest.txt")" 1.06
  check "announcer, $name: no private directory left" equals "$(ls "$dir" | grep -c announcer)" 0
done

check_report "board scripts"
