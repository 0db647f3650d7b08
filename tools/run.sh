#!/usr/bin/env bash
# The run command: installs what is missing, builds, and starts the installer
# inside the board simulator (a fake card, a local image server, the network
# announcement), so a tile can be clicked and an image watched being written.
#
# With $DISPLAY the installer runs in a nested Xephyr window; without one it
# runs on Xvfb and a screenshot is saved every few seconds.
#
# The images come at a board's pace, about 4 MB/s (--fast for full speed),
# and the Ubuntu image is big enough (80 MiB of incompressible content) to
# watch the bar move for about twenty seconds.
usage() {
  cat <<'EOF'
usage: tools/run.sh [options]
  --screen WxH     size of the simulated board's screen (default 1024x768)
  --no-card        start without a card (insert it from --shell: simctl card insert)
  --no-network     start with the network down (bring it up from --shell:
                   simctl network up)
  --fault MODE     make the image server misbehave: 404, refuse, cut:BYTES,
                   corrupt, stall, slow:BYTES_PER_SEC, drop:OFFSET,
                   flap:SECONDS (see sim/README.md); set once the board has
                   its announcement, at the board's pace unless --fast
  --card-speed W:R|off
                   the card's speed writing and reading in bytes per second
                   (20MB = 20000000, 20M = 20 MiB; default 20MB:40MB, an SD
                   card's), or off for full speed; where the kernel gives no
                   loop device the card is a file at full speed
  --card-fault MODE
                   a card that does not keep what is written: fake:SIZE,
                   flip:OFFSET, readonly (see sim/README.md)
  --sign-key FILE  minisign secret key (no password): the images published
                   with tools/publish-images, SHA256SUMS signed with it; the
                   build needs its public key
  --fast           serve the images at full speed (default: about 4 MB/s,
                   a board's download, through the sandbox's --pace)
  --pick N         click tile N (1 Ubuntu, 2 Android, 3 rescue card) once the
                   menu is up; handy without a display
  --keys "K ..."   keys to press once the menu is up (after --pick's click):
                   Tab, Shift+Tab, Left, Right, Up, Down, Return (Enter),
                   space, Escape; the word dialog waits until a dialog has
                   come and gone. "Tab Return" installs the first tile
  --answer ok|cancel
                   answer every dialog as it comes (the reboot question, a
                   failure): OK, or Cancel where it has one
  --shell          an interactive shell on the board beside the running
                   installer (simctl on its PATH); the run ends with the shell
  --shots DIR      save screenshots into DIR (default without a display: build/run-shots)
  --every SECONDS  time between screenshots (default 2)
  --build DIR      build directory (default build)
  --no-build       run what the build directory holds: install and build nothing
EOF
}
set -euo pipefail
PACE=4000000           # bytes per second of image served
UBUNTU_SIZE=80M        # raw and, being random, about as much served
root=$(cd "$(dirname "$0")/.." && pwd)
caller=$PWD
cd "$root"

screen=1024x768
sandbox_options=()
pick=""
shots=""
every=2
build=build
fault=""
fast=""
keys=""
answer=""
shell=""
no_build=""
while [[ $# -gt 0 ]]; do
  case $1 in
    --screen) screen=${2:?--screen needs WxH}; shift 2 ;;
    --no-card | --no-network) sandbox_options+=("$1"); shift ;;
    --fault) fault=${2:?--fault needs a mode}; shift 2 ;;
    --card-speed) sandbox_options+=(--card-speed "${2:?--card-speed needs W:R or off}"); shift 2 ;;
    --card-fault) sandbox_options+=(--card-fault "${2:?--card-fault needs a mode}"); shift 2 ;;
    --sign-key) key=${2:?--sign-key needs a key file}; sandbox_options+=(--sign-key "$(cd "$caller" && readlink -f "$key")"); shift 2 ;;
    --fast) fast=1; shift ;;
    --pick) pick=${2:?--pick needs 1, 2 or 3}; shift 2 ;;
    --shots) shots=${2:?--shots needs a directory}; shift 2 ;;
    --every) every=${2:?--every needs seconds}; shift 2 ;;
    --build) build=${2:?--build needs a directory}; shift 2 ;;
    --keys) keys=${2?--keys needs keys}; shift 2 ;;
    --answer) answer=${2:?--answer needs ok or cancel}; shift 2 ;;
    --shell) shell=1; shift ;;
    --no-build) no_build=1; shift ;;
    -h | --help) usage; exit 0 ;;
    *) echo "run.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
done
if [[ ! $screen =~ ^[0-9]+x[0-9]+$ ]]; then
  echo "run.sh: --screen wants WIDTHxHEIGHT, e.g. 800x480" >&2
  exit 2
fi
if [[ -n $pick && ! $pick =~ ^[123]$ ]]; then
  echo "run.sh: --pick wants 1, 2 or 3" >&2
  exit 2
fi

if [[ -n $answer && ! $answer =~ ^(ok|cancel)$ ]]; then
  echo "run.sh: --answer wants ok or cancel" >&2
  exit 2
fi
python3 tools/run-input.py --check-keys "$keys" || exit 2

[[ -n $fault ]] && sandbox_options+=(--fault "$fault")
[[ -z $fast ]] && sandbox_options+=(--pace "$PACE")

if [[ -z $no_build ]]; then
  tools/deps.sh
  cmake -S . -B "$build" >/dev/null
  # Only what the run needs: the program, its pictures, the board's commands
  # and the screenshot tool (the tests are tools/test.sh's business).
  cmake --build "$build" -j "$(nproc)" --target devkit-installer pictures swallow devkit-write devkit-digest xzblocks xzindex screenshot
fi
build=$(cd "$build" && pwd)
for f in devkit-installer tools/screenshot/screenshot; do
  [[ -x $build/$f ]] || { echo "run.sh: $build/$f missing: build it, or leave out --no-build" >&2; exit 2; }
done

# The simulator's small set, with a bigger Ubuntu image in its place; made
# again whenever the image generator changes.
images=$build/run-images
sim/mkimage --default-set "$build/sim-images" >/dev/null
mkdir -p "$images"
# ubuntu-12.04.xz there is a hard link of the big image: replace, never write through it
cp -p --remove-destination "$build"/sim-images/* "$images"/
big=$images/ubuntu-12.04-$UBUNTU_SIZE.xz
if [[ ! -s $big || sim/mkimage -nt $big ]]; then
  echo "run.sh: making a $UBUNTU_SIZE Ubuntu image in $images"
  rm -f "$images"/ubuntu-12.04-*.xz
  sim/mkimage --size "$UBUNTU_SIZE" --random 100 --layout multi --block-size 8M "$big.part"
  mv "$big.part" "$big"
fi
ln -f "$big" "$images/ubuntu-12.04.xz"
sandbox_options+=(--images "$images")

if [[ -n ${DISPLAY:-} ]]; then
  x=xephyr
else
  x=xvfb
  shots=${shots:-$build/run-shots}
fi
if [[ -n $shots ]]; then
  mkdir -p "$shots"
  shots=$(cd "$shots" && pwd)
  rm -f "$shots"/shot-*.png "$shots"/latest.png
  echo "run.sh: a screenshot every ${every}s goes to $shots (newest: $shots/latest.png)"
fi
if [[ -n $fast ]]; then pace="at full speed"
else pace="at about $((PACE / 1000000)) MB/s"; fi
[[ -n $fault ]] && pace+=" with the server's fault $fault"
if [[ -n $shell ]]; then ending="exit the shell to end it all"
else ending="Ctrl-C ends it all"; fi
echo "run.sh: the installer on a ${screen} ${x} screen, images served $pace; Escape on the menu quits, $ending"

# Runs inside the sandbox: the screenshot loop, the hand on the board
# (tools/run-input.py), the installer, and the shell. Each helper is a
# session of its own, so a Ctrl-C typed in the shell stays in the shell.
inner=$(cat <<'EOF'
set -u
helpers=()
if [[ -n $RUN_SHOTS ]]; then
  setsid bash -c '
    n=0
    while sleep "$RUN_EVERY"; do
      n=$((n + 1))
      name=$(printf "%s/shot-%04d.png" "$RUN_SHOTS" "$n")
      if "$RUN_BUILD/tools/screenshot/screenshot" "$name" 2>/dev/null; then
        cp -f "$name" "$RUN_SHOTS/latest.png"
      fi
    done' &
  helpers+=($!)
fi
if [[ -n $RUN_PICK$RUN_KEYS$RUN_ANSWER ]]; then
  input=(--screen "$RUN_SCREEN" --keys "$RUN_KEYS")
  [[ -n $RUN_PICK ]] && input+=(--pick "$RUN_PICK")
  [[ -n $RUN_ANSWER ]] && input+=(--answer "$RUN_ANSWER")
  [[ -n $RUN_SHOTS ]] && input+=(--shots "$RUN_SHOTS" --screenshot "$RUN_BUILD/tools/screenshot/screenshot")
  setsid python3 -B "$RUN_INPUT" "${input[@]}" &
  helpers+=($!)
fi
said() {
  if [[ $1 -eq 0 ]]; then echo "run.sh: the installer asked for a reboot (exit status 0)"
  else echo "run.sh: the installer ended with exit status $1"; fi
}
cd "$RUN_BUILD"
status=0
if [[ -n $RUN_SHELL ]]; then
  log=$SIM_RUN/installer.log
  export -f said
  setsid bash -c './devkit-installer >"$1" 2>&1 </dev/null; s=$?; said $s >&2; echo $s > "$1.status"' _ "$log" &
  installer=$!
  echo "run.sh: a shell on the board; the installer's output is in $log. Try: simctl status, simctl card insert, simctl fault flap:20"
  trap ':' INT
  PS1='[board] \w# ' bash --norc -i || status=$?
  if kill -0 "$installer" 2>/dev/null; then
    kill -- "-$installer" 2>/dev/null
    echo "run.sh: the installer was stopped with the shell"
  fi
else
  ./devkit-installer || status=$?
  said "$status"
fi
for pid in "${helpers[@]}"; do kill -- "-$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
exit "$status"
EOF
)
# The shell's Ctrl-C is the shell's: the sandbox must not end the run on it
# (an ignored signal stays ignored through sim/sandbox, which gives the
# board its default back).
[[ -n $shell ]] && trap '' INT
exec sim/sandbox --build "$build" --x "$x" --screen "$screen" "${sandbox_options[@]}" -- \
  env RUN_BUILD="$build" RUN_SHOTS="$shots" RUN_EVERY="$every" RUN_PICK="$pick" RUN_SCREEN="$screen" \
  RUN_KEYS="$keys" RUN_ANSWER="$answer" RUN_SHELL="$shell" RUN_INPUT="$root/tools/run-input.py" \
  bash -c "$inner"
