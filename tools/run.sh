#!/usr/bin/env bash
# The run command: installs what is missing, builds, and starts the installer
# inside the board simulator (a fake card, a local image server, the network
# announcement), so a tile can be clicked and an image watched being written.
#
# With $DISPLAY the installer runs in a nested Xephyr window; without one it
# runs on Xvfb and a screenshot is saved every few seconds.
usage() {
  cat <<'EOF'
usage: tools/run.sh [options]
  --screen WxH     size of the simulated board's screen (default 1024x768)
  --no-card        start without a card (insert it with: simctl card insert)
  --no-network     start with the network down (bring it up: simctl network up)
  --fault MODE     make the image server misbehave (simctl fault MODE; see sim/README.md)
  --shots DIR      save screenshots into DIR (default without a display: build/run-shots)
  --every SECONDS  time between screenshots (default 2)
EOF
}
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

screen=1024x768
sandbox_options=()
fault=""
shots=""
every=2
while [[ $# -gt 0 ]]; do
  case $1 in
    --screen) screen=${2:?--screen needs WxH}; shift 2 ;;
    --no-card | --no-network) sandbox_options+=("$1"); shift ;;
    --fault) fault=${2:?--fault needs a mode}; shift 2 ;;
    --shots) shots=${2:?--shots needs a directory}; shift 2 ;;
    --every) every=${2:?--every needs seconds}; shift 2 ;;
    -h | --help) usage; exit 0 ;;
    *) echo "run.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
done
if [[ ! $screen =~ ^[0-9]+x[0-9]+$ ]]; then
  echo "run.sh: --screen wants WIDTHxHEIGHT, e.g. 800x480" >&2
  exit 2
fi

tools/deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)"

if [[ -n ${DISPLAY:-} ]]; then
  x=xephyr
else
  x=xvfb
  shots=${shots:-$root/build/run-shots}
fi
if [[ -n $shots ]]; then
  mkdir -p "$shots"
  shots=$(cd "$shots" && pwd)
  echo "run.sh: screenshots every ${every}s go to $shots (latest: $shots/latest.png)"
fi
echo "run.sh: starting the installer on a ${screen} ${x} screen; Escape on the menu quits"

# Runs inside the sandbox: fault set-up, the screenshot loop, the installer.
inner=$(cat <<'EOF'
set -u
if [[ -n $RUN_FAULT ]]; then simctl fault "$RUN_FAULT"; fi
shooter=""
if [[ -n $RUN_SHOTS ]]; then
  (
    n=0
    while sleep "$RUN_EVERY"; do
      n=$((n + 1))
      name=$(printf '%s/shot-%04d.png' "$RUN_SHOTS" "$n")
      if "$RUN_ROOT/build/tools/screenshot/screenshot" "$name" 2>/dev/null; then
        cp -f "$name" "$RUN_SHOTS/latest.png"
      fi
    done
  ) &
  shooter=$!
fi
cd "$RUN_ROOT/build"
status=0
./devkit-installer || status=$?
if [[ -n $shooter ]]; then kill "$shooter" 2>/dev/null; wait "$shooter" 2>/dev/null; fi
if [[ $status -eq 0 ]]; then
  echo "run.sh: the installer asked for a reboot (exit status 0)"
else
  echo "run.sh: the installer ended with exit status $status"
fi
exit "$status"
EOF
)
exec sim/sandbox --x "$x" --screen "$screen" "${sandbox_options[@]}" -- \
  env RUN_ROOT="$root" RUN_FAULT="$fault" RUN_SHOTS="$shots" RUN_EVERY="$every" bash -c "$inner"
