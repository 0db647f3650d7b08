#!/usr/bin/env bash
# PID 1 of sim/fleet's namespaces (network, mount, PID), started with its
# settings in FLEET_* variables. Starts the one image server all boards share,
# then every board in mount and PID namespaces of its own under this network
# namespace (sim/lib/init.sh builds each board, sim/lib/fleet-board.py drives
# its installer), lets them all click at once, and writes the results to
# FLEET_OUT: board-I.txt per board and summary.txt for the totals.
set -euo pipefail

fail() { echo "fleet: $*" >&2; exit 2; }

mount --make-rprivate /
# Our own /proc, so the server's process ids read here are the ones we hold.
mount -t proc proc /proc
mount -t tmpfs -o mode=0755 fleetrun /run
RUN=/run/fleet
WWW=$RUN/www
mkdir -p "$RUN" "$WWW$FLEET_SERVER_PATH"
# simctl reads job/values.h's values beside its state, here as on a board.
cp "$FLEET_BUILD/generated/values.sh" "$FLEET_BUILD/generated/values.py" "$RUN/"
for f in "$FLEET_IMAGES"/*; do
  [[ -f "$f" ]] && ln -s "$f" "$WWW$FLEET_SERVER_PATH${f##*/}"
done
rm -f "$WWW${FLEET_SERVER_PATH}latest.txt"
printf '%s\n' "$FLEET_VERSION" > "$WWW${FLEET_SERVER_PATH}latest.txt"
# Signed, the images as a lab publishes them (the decoded images, and so the
# boards' card checks, stay the same).
if [[ -n $FLEET_SIGN_KEY ]]; then
  "$SIM_ROOT/lib/publish.sh" "$WWW${FLEET_SERVER_PATH%/}" "$FLEET_SIGN_KEY" "$FLEET_SERVER_PATH" ||
    fail "cannot publish the signed images"
fi
ip link set lo up

export SIM_ROOT
"$SIM_ROOT/lib/fleet-server.sh" start "$FLEET_SERVER" "$WWW" "$RUN" "$FLEET_UPLINK" \
  || fail "the image server did not start"

cpu_of() {  # cpu_of PID...: user + system seconds of those processes
  local ticks=0 p t
  for p in "$@"; do
    t=$(awk '{print $14 + $15}' "/proc/$p/stat" 2>/dev/null || echo 0)
    ticks=$((ticks + t))
  done
  awk -v t="$ticks" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", t / hz }'
}
mapfile -t server_pids < "$RUN/server.pids"
proxy_pid=$(cat "$RUN/proxy.pid")

# Every board: its own mount and PID namespaces (its /tmp, its card,
# /home, Xvfb on a display of its own), this network namespace and server.
export SIMOPT_BUILD=$FLEET_BUILD SIMOPT_IMAGES=$FLEET_IMAGES SIMOPT_CARD_SIZE=$FLEET_CARD_SIZE
export SIMOPT_CARD_SPEED=$FLEET_CARD_SPEED SIMOPT_FILE_CARD=0
export SIMOPT_CARD=1 SIMOPT_NETWORK=1 SIMOPT_VERSION=$FLEET_VERSION SIMOPT_TMP_LINK=0
export SIMOPT_X=xvfb SIMOPT_SCREEN=1024x768 SIMOPT_FAULT=none SIMOPT_SERVER_PATH=$FLEET_SERVER_PATH
export SIMOPT_INTERACTIVE=0 SIMOPT_XEPHYR_SOCKET="" SIMOPT_XEPHYR_DISPLAY="" SIMOPT_SHARED_SERVER=1
read -r -a tiles <<< "${FLEET_TILES//,/ }"
read -r -a sizes <<< "$FLEET_SIZES"
read -r -a digests <<< "$FLEET_DIGESTS"
cd "$FLEET_BUILD"
pids=()
for i in $(seq 1 "$FLEET_N"); do
  k=$(( (i - 1) % ${#tiles[@]} ))
  tile=${tiles[$k]}
  echo "tile=$tile" > "$FLEET_OUT/board-$i.tile"
  SIMOPT_DISPLAY=$((20 + i)) \
    unshare --mount --pid --fork --kill-child bash "$SIM_ROOT/lib/init.sh" \
      /usr/bin/python3 -B "$SIM_ROOT/lib/fleet-board.py" --build "$FLEET_BUILD" \
      --tile "$tile" --size "${sizes[$((tile - 1))]}" --sha256 "${digests[$((tile - 1))]}" \
      --version "$FLEET_VERSION" --ready "$FLEET_OUT/board-$i.ready" --go "$FLEET_OUT/go" \
      --timeout "$FLEET_TIMEOUT" --out "$FLEET_OUT/board-$i.txt" ${FLEET_SIGN_KEY:+--signed} \
      </dev/null >"$FLEET_OUT/board-$i.log" 2>&1 &
  pids+=($!)
done

# The go: once every board shows its menu (or has given up), all click at once.
ready_or_gone() {
  local i
  for i in $(seq 1 "$FLEET_N"); do
    [[ -e "$FLEET_OUT/board-$i.ready" ]] && continue
    kill -0 "${pids[$((i - 1))]}" 2>/dev/null && return 1
  done
  return 0
}
end=$((SECONDS + 60 + 2 * FLEET_N))
until ready_or_gone; do
  [[ $SECONDS -lt $end ]] || break
  sleep 0.1
done
log_start=$(wc -l < "$RUN/access.log")
origin_start=0
[[ -f "$RUN/origin.log" ]] && origin_start=$(wc -l < "$RUN/origin.log")
cpu_start=$(cpu_of "${server_pids[@]}")
proxy_start=$(cpu_of "$proxy_pid")
# The fault from the go on: the boards have their menus and announcements.
if [[ $FLEET_FAULT != none ]]; then
  # shellcheck disable=SC2086 # a fault's scope is a second word
  SIM_RUN=$RUN SIM_IMAGES=$WWW${FLEET_SERVER_PATH%/} "$SIM_ROOT/simctl" fault $FLEET_FAULT >/dev/null \
    || fail "the server did not take the fault $FLEET_FAULT"
fi
go=$(date +%s.%N)
touch "$FLEET_OUT/go"

for p in "${pids[@]}"; do wait "$p" || true; done
done_at=$(date +%s.%N)
cpu_end=$(cpu_of "${server_pids[@]}")
proxy_end=$(cpu_of "$proxy_pid")

# What the boards got through the uplink, and what the cache asked the origin.
served=$(tail -n +$((log_start + 1)) "$RUN/access.log" | sed -n 's/.* body=\([0-9]*\) .*/\1/p' | awk '{s += $1} END {printf "%d", s}')
requests=$(tail -n +$((log_start + 1)) "$RUN/access.log" | grep -vc 'latest\.txt' || true)
# When the uplink carried its last image byte: the end of the downloads,
# before each board's sync and card check.
last_byte=$(tail -n +$((log_start + 1)) "$RUN/access.log" | grep -v 'latest\.txt' | awk '$1 > m { m = $1 } END { printf "%.3f", m }')
origin=-
[[ -f "$RUN/origin.log" ]] && origin=$(tail -n +$((origin_start + 1)) "$RUN/origin.log" | awk '{s += $5} END {printf "%d", s}')
{
  echo "go=$go"
  echo "done=$done_at"
  echo "served=$served"
  echo "requests=$requests"
  echo "last_byte=$last_byte"
  echo "origin=$origin"
  echo "server_cpu=$(awk -v a="$cpu_start" -v b="$cpu_end" 'BEGIN { printf "%.2f", b - a }')"
  echo "proxy_cpu=$(awk -v a="$proxy_start" -v b="$proxy_end" 'BEGIN { printf "%.2f", b - a }')"
} > "$FLEET_OUT/summary.txt"
cp "$RUN/access.log" "$FLEET_OUT/access.log"
[[ -f "$RUN/origin.log" ]] && cp "$RUN/origin.log" "$FLEET_OUT/origin.log"
for f in "$RUN"/*error.log; do [[ -s "$f" ]] && cp "$f" "$FLEET_OUT/"; done
exit 0
