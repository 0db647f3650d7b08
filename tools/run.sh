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
# watch the bar move for about twenty seconds; --images serves a publisher's
# own directory instead.
#
# Every option is checked before anything is built, started or deleted, and
# the run's exit status is the installer's, whatever the options.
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
  --images DIR     serve DIR, a publisher's own image directory (NAME.xz,
                   NAME.xz.bmap, SHA256SUMS, SHA256SUMS.minisig), as it is;
                   with --sign-key its archives are published again, signed
                   with that key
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
                   installer (simctl on its PATH); the run ends with the shell,
                   which stops the installer if it still runs
  --timeout SECONDS
                   stop the installer (TERM, then KILL 5 s later) and end the
                   run, a shell with it, once it has run SECONDS
  --shots DIR      save screenshots into DIR (default without a display: build/run-shots;
                   not in /tmp, which the board has of its own)
  --every SECONDS  time between screenshots (default 2)
  --build DIR      build directory (default build)
  --jobs N         build with N jobs at most (default: one per core)
  --no-build       run what the build directory holds: install and build nothing
The exit status is the installer's (0: it asked for a reboot), also with
--shell and --timeout; 2 when an option is wrong.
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
timeout=""
jobs=""
card_speed=""
card_fault=""
sign_key=""
publisher=""
while [[ $# -gt 0 ]]; do
  case $1 in
    --screen) screen=${2:?--screen needs WxH}; shift 2 ;;
    --no-card | --no-network) sandbox_options+=("$1"); shift ;;
    --fault) fault=${2:?--fault needs a mode}; shift 2 ;;
    --card-speed) card_speed=${2:?--card-speed needs W:R or off}; shift 2 ;;
    --card-fault) card_fault=${2:?--card-fault needs a mode}; shift 2 ;;
    --sign-key) sign_key=$(cd "$caller" && readlink -m "${2:?--sign-key needs a key file}"); shift 2 ;;
    --images) publisher=$(cd "$caller" && readlink -m "${2:?--images needs a directory}"); shift 2 ;;
    --timeout) timeout=${2:?--timeout needs seconds}; shift 2 ;;
    --jobs) jobs=${2:?--jobs needs a number}; shift 2 ;;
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
refuse() { echo "run.sh: $*" >&2; exit 2; }
[[ -z $timeout || $timeout =~ ^[1-9][0-9]*$ ]] || refuse "--timeout wants whole seconds, not '$timeout'"
[[ -z $jobs || $jobs =~ ^[1-9][0-9]*$ ]] || refuse "--jobs wants a number of jobs, not '$jobs'"
[[ $every =~ ^([0-9]+\.?[0-9]*|\.[0-9]+)$ && ! $every =~ ^[0.]+$ ]] || refuse "--every wants seconds above 0, not '$every'"
# The sandbox's own checks, made here before anything is done.
source sim/lib/size.sh
if [[ -n $card_speed ]]; then
  said=$(card_speed "$card_speed" 2>&1 >/dev/null) || refuse "--card-speed: $said"
  sandbox_options+=(--card-speed "$card_speed")
fi
if [[ -n $card_fault ]]; then
  sim/simctl card check-fault "$card_fault" >/dev/null ||
    refuse "--card-fault takes none, fake:SIZE, flip:OFFSET or readonly, not '$card_fault'"
  sandbox_options+=(--card-fault "$card_fault")
fi
if [[ -n $fault ]]; then
  # shellcheck disable=SC2086 # a fault's scope is a second word
  sim/simctl fault check $fault >/dev/null || refuse "--fault: no such fault mode '$fault' (see simctl fault)"
  sandbox_options+=(--fault "$fault")
fi
if [[ -n $sign_key ]]; then
  [[ -f $sign_key && -r $sign_key ]] || refuse "--sign-key: cannot read the key $sign_key"
  sandbox_options+=(--sign-key "$sign_key")
fi
# The board has a /tmp of its own: shots taken there would never show here.
if [[ -n $shots ]]; then
  case $(readlink -m "$shots") in
    /tmp | /tmp/*) refuse "--shots: $shots is in /tmp, which the board has of its own: name a directory elsewhere" ;;
  esac
fi
if [[ -n $publisher ]]; then
  [[ -d $publisher ]] || refuse "--images: no directory $publisher"
  compgen -G "$publisher/*.xz" >/dev/null || refuse "--images: no image (NAME.xz) in $publisher"
fi
[[ -z $fast ]] && sandbox_options+=(--pace "$PACE")

if [[ -z $no_build ]]; then
  tools/deps.sh
  cmake -S . -B "$build" >/dev/null
  # Only what the run needs: the program, its pictures, the board's commands
  # and the screenshot tool (the tests are tools/test.sh's business).
  cmake --build "$build" -j "${jobs:-$(nproc)}" --target devkit-installer pictures swallow devkit-write devkit-digest xzblocks xzindex screenshot
fi
build=$(cd "$build" && pwd)
for f in devkit-installer tools/screenshot/screenshot; do
  [[ -x $build/$f ]] || { echo "run.sh: $build/$f missing: build it, or leave out --no-build" >&2; exit 2; }
done

if [[ -n $publisher ]]; then
  images=$publisher
  source tools/catalogue.sh
  missing=()
  for name in $(catalogue_archives "$root"); do
    [[ -f $images/$name ]] || missing+=("$name")
  done
  [[ ${#missing[@]} -eq 0 ]] ||
    echo "run.sh: $images has no ${missing[*]}: the catalogue's tile for each finds nothing (404)"
else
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
fi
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
  rm -f "$shots"/shot-*.png "$shots"/latest.png "$shots"/.*.part.png
  echo "run.sh: a screenshot every ${every}s goes to $shots (newest: $shots/latest.png)"
fi
if [[ -n $fast ]]; then pace="at full speed"
else pace="at about $((PACE / 1000000)) MB/s"; fi
[[ -n $fault ]] && pace+=" with the server's fault $fault"
[[ -n $publisher ]] && pace+=" from $publisher"
if [[ -n $shell ]]; then ending="exit the shell to end it all"
else ending="Ctrl-C ends it all"; fi
[[ -n $timeout ]] && ending+=", and so does the time limit of $timeout s"
echo "run.sh: the installer on a ${screen} ${x} screen, images served $pace; Escape on the menu quits, $ending"

# Runs inside the sandbox: the screenshot loop, the hand on the board
# (tools/run-input.py), the installer, and the shell. Each helper is a
# session of its own, so a Ctrl-C typed in the shell stays in the shell.
inner=$(cat <<'EOF'
set -u
helpers=()
# Each shot is written under a dot name and renamed: a run that ends while a
# shot is being written leaves no half-made file under the shot's name.
if [[ -n $RUN_SHOTS ]]; then
  setsid bash -c '
    n=0
    part=$RUN_SHOTS/.shot.part.png
    while sleep "$RUN_EVERY"; do
      n=$((n + 1))
      if "$RUN_BUILD/tools/screenshot/screenshot" "$part" 2>/dev/null && [[ -s $part ]]; then
        cp -f "$part" "$RUN_SHOTS/.latest.part.png" && mv -f "$RUN_SHOTS/.latest.part.png" "$RUN_SHOTS/latest.png"
        mv -f "$part" "$(printf "%s/shot-%04d.png" "$RUN_SHOTS" "$n")"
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
# stop PIDFILE: TERM to the process named there (the installer ends with 1
# on it), KILL when it is still there 5 s later.
stop() {
  local pid
  pid=$(cat "$1" 2>/dev/null) || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
}
# The installer and the shell write down their process ids, for the time
# limit and for the end of the shell.
installer_pid=$SIM_RUN/installer.pid
shell_pid=$SIM_RUN/shell.pid
if [[ -n $RUN_TIMEOUT ]]; then
  export -f stop
  setsid bash -c '
    sleep "$RUN_TIMEOUT"
    pid=$(cat "$1" 2>/dev/null) && kill -0 "$pid" 2>/dev/null &&
      echo "run.sh: the time limit of $RUN_TIMEOUT s is up: stopping the installer" >&2
    stop "$1"
    [[ -z $RUN_SHELL ]] || kill -HUP "$(cat "$2" 2>/dev/null)" 2>/dev/null' _ "$installer_pid" "$shell_pid" &
  helpers+=($!)
fi
cd "$RUN_BUILD"
status=0
if [[ -n $RUN_SHELL ]]; then
  log=$SIM_RUN/installer.log
  export -f said
  setsid bash -c 'sh -c '\''echo $$ > "$1"; exec ./devkit-installer'\'' _ "$2" >"$1" 2>&1 </dev/null
    s=$?; said $s >&2; echo $s > "$1.status"; exit $s' _ "$log" "$installer_pid" &
  installer=$!
  echo "run.sh: a shell on the board; the installer's output is in $log. Try: simctl status, simctl card insert, simctl fault flap:20"
  trap ':' INT
  # (the time limit's hangup of the shell is said above, not by bash here)
  { bash -c 'echo $$ > "$1"; PS1="[board] \w# " exec bash --norc -i' _ "$shell_pid" 2>&3 || true; } 3>&2 2>/dev/null
  if kill -0 "$installer" 2>/dev/null; then
    stop "$installer_pid"
    echo "run.sh: the installer was stopped with the shell"
  fi
  wait "$installer" 2>/dev/null || status=$?
else
  sh -c 'echo $$ > "$1"; exec ./devkit-installer' _ "$installer_pid" || status=$?
  said "$status"
fi
for pid in "${helpers[@]}"; do kill -- "-$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
[[ -z $RUN_SHOTS ]] || rm -f "$RUN_SHOTS"/.*.part.png
exit "$status"
EOF
)
# The shell's Ctrl-C is the shell's: the sandbox must not end the run on it
# (an ignored signal stays ignored through sim/sandbox, which gives the
# board its default back).
[[ -n $shell ]] && trap '' INT
exec sim/sandbox --build "$build" --x "$x" --screen "$screen" "${sandbox_options[@]}" -- \
  env RUN_BUILD="$build" RUN_SHOTS="$shots" RUN_EVERY="$every" RUN_PICK="$pick" RUN_SCREEN="$screen" \
  RUN_KEYS="$keys" RUN_ANSWER="$answer" RUN_SHELL="$shell" RUN_TIMEOUT="$timeout" RUN_INPUT="$root/tools/run-input.py" \
  bash -c "$inner"
