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
  --no-card        start without a card (insert it with: simctl card insert)
  --no-network     start with the network down (bring it up: simctl network up)
  --fault MODE     make the image server misbehave: 404, refuse, cut:BYTES,
                   corrupt, stall, slow:BYTES_PER_SEC (see sim/README.md);
                   takes the place of the pace
  --card-speed W:R|off
                   the card's speed writing and reading in bytes per second
                   (20MB = 20000000, 20M = 20 MiB; default 20MB:40MB, an SD
                   card's), or off for full speed; where the kernel gives no
                   loop device the card is a file at full speed
  --card-fault MODE
                   a card that does not keep what is written: fake:SIZE,
                   flip:OFFSET, readonly (see sim/README.md)
  --sign-key FILE  minisign secret key (no password) to sign the images'
                   SHA256SUMS with; the build needs its public key
  --fast           serve the images at full speed (default: about 4 MB/s,
                   a board's download, through the server's slow:4000000)
  --pick N         click tile N (1 Ubuntu, 2 Android, 3 rescue card) once the
                   menu is up; handy without a display
  --shots DIR      save screenshots into DIR (default without a display: build/run-shots)
  --every SECONDS  time between screenshots (default 2)
  --build DIR      build directory (default build)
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

if [[ -n $fault ]]; then
  sandbox_options+=(--fault "$fault")
elif [[ -z $fast ]]; then
  sandbox_options+=(--fault "slow:$PACE")
fi

tools/deps.sh
cmake -S . -B "$build" >/dev/null
# Only what the run needs: the program, its pictures, the board's commands
# and the screenshot tool (the tests are tools/test.sh's business).
cmake --build "$build" -j "$(nproc)" --target devkit-installer pictures swallow xzindex screenshot
build=$(cd "$build" && pwd)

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
if [[ -n $fault ]]; then pace="with the server's fault $fault"
elif [[ -n $fast ]]; then pace="at full speed"
else pace="at about $((PACE / 1000000)) MB/s"; fi
echo "run.sh: the installer on a ${screen} ${x} screen, images served $pace; Escape on the menu quits, Ctrl-C ends it all"

# Runs inside the sandbox: the screenshot loop, the tile click, the installer.
inner=$(cat <<'EOF'
set -u
helpers=()
if [[ -n $RUN_SHOTS ]]; then
  (
    n=0
    while sleep "$RUN_EVERY"; do
      n=$((n + 1))
      name=$(printf '%s/shot-%04d.png' "$RUN_SHOTS" "$n")
      if "$RUN_BUILD/tools/screenshot/screenshot" "$name" 2>/dev/null; then
        cp -f "$name" "$RUN_SHOTS/latest.png"
      fi
    done
  ) &
  helpers+=($!)
fi
if [[ -n $RUN_PICK ]]; then
  # A click through XTest at the tile's centre, laid out as the menu does.
  python3 - "$RUN_PICK" "$RUN_SCREEN" <<'PY' &
import ctypes, sys, time
tile = int(sys.argv[1]) - 1
w, h = (int(v) for v in sys.argv[2].split("x"))
third = (w - 24) // 3
u = third - 48 if third > 52 else 4
top = (h - 72) // 3
k = (w - 80) // 20 + 48 + u // 2
group, row = [(0, 0), (0, 1), (1, 0)][tile]
x = group * (k + u) + u + 24
y = top + row * (u // 2 + 96) + 24
x11 = ctypes.CDLL("libX11.so.6")
xtst = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XFlush.argtypes = [ctypes.c_void_p]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
time.sleep(3)
d = x11.XOpenDisplay(None)
if d:
    xtst.XTestFakeMotionEvent(d, -1, x, y, 0)
    x11.XFlush(d)
    time.sleep(0.2)
    xtst.XTestFakeButtonEvent(d, 1, 1, 0)
    x11.XFlush(d)
    time.sleep(0.2)
    xtst.XTestFakeButtonEvent(d, 1, 0, 0)
    x11.XFlush(d)
    print("run.sh: clicked tile %d at (%d, %d)" % (tile + 1, x, y), flush=True)
PY
  helpers+=($!)
fi
cd "$RUN_BUILD"
status=0
./devkit-installer || status=$?
for pid in "${helpers[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
if [[ $status -eq 0 ]]; then
  echo "run.sh: the installer asked for a reboot (exit status 0)"
else
  echo "run.sh: the installer ended with exit status $status"
fi
exit "$status"
EOF
)
exec sim/sandbox --build "$build" --x "$x" --screen "$screen" "${sandbox_options[@]}" -- \
  env RUN_BUILD="$build" RUN_SHOTS="$shots" RUN_EVERY="$every" RUN_PICK="$pick" RUN_SCREEN="$screen" \
  bash -c "$inner"
