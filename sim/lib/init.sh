#!/usr/bin/env bash
# PID 1 of the board simulator's namespaces, started by sim/sandbox with its
# settings in SIMOPT_* variables. Builds a new root on tmpfs from bind mounts
# of the host's system directories plus private /dev, /tmp, /var, /home and
# /run, switches to it, starts the image server and the announcer, then runs
# the command. When this script ends the kernel kills everything left in the
# PID namespace, and the mount namespace with all its mounts goes away.
set -euo pipefail

fail() { echo "sandbox: $*" >&2; exit 2; }
# The card's path and the rest of job/values.h, as the build has them.
source "$SIMOPT_BUILD/generated/values.sh"

mount --make-rprivate /
start_dir=$PWD

# Staging root on a tmpfs mounted over /run (only in this mount namespace).
mount -t tmpfs -o mode=0755 simstage /run
R=/run/root
mkdir "$R"
mount -t tmpfs -o mode=0755 simroot "$R"

private_top=" proc sys dev tmp run home var mnt media boot lost+found "
readonly_top=" usr etc bin sbin lib lib32 lib64 libx32 opt "
for entry in /*; do
  name=${entry#/}
  [[ "$private_top" == *" $name "* ]] && continue
  if [[ -L "$entry" ]]; then
    ln -s "$(readlink "$entry")" "$R/$name"
  elif [[ -d "$entry" ]]; then
    mkdir "$R/$name"
    mount --rbind "$entry" "$R/$name"
    if [[ "$readonly_top" == *" $name "* ]]; then
      mount -o remount,bind,ro "$R/$name" 2>/dev/null || true
    fi
  fi
done
mkdir -p "$R/proc" "$R/sys" "$R/mnt" "$R/media" "$R/boot"
# A board has an /etc/hosts (the name resolver and the tests that give the
# server a name need one); a bare host may not: then /etc is a private copy.
if [[ ! -e /etc/hosts ]]; then
  mount -t tmpfs -o mode=0755 simetc "$R/etc"
  cp -a /etc/. "$R/etc/"
  printf '127.0.0.1 localhost\n::1 localhost ip6-localhost\n' > "$R/etc/hosts"
  mount -o remount,ro "$R/etc" 2>/dev/null || true
fi
mount -t proc proc "$R/proc"
mount -t sysfs sysfs "$R/sys" 2>/dev/null || mount --rbind /sys "$R/sys"

# /dev: a tmpfs holding only what programs need, plus the card.
mkdir "$R/dev"
mount -t tmpfs -o mode=0755 simdev "$R/dev"
for node in null zero full random urandom tty; do
  [[ -e /dev/$node ]] || continue
  touch "$R/dev/$node"
  mount --bind "/dev/$node" "$R/dev/$node"
done
mkdir "$R/dev/shm" "$R/dev/pts"
mount -t tmpfs -o mode=1777 simshm "$R/dev/shm"
if mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$R/dev/pts" 2>/dev/null; then
  ln -s pts/ptmx "$R/dev/ptmx"
fi
ln -s /proc/self/fd "$R/dev/fd"
ln -s /proc/self/fd/0 "$R/dev/stdin"
ln -s /proc/self/fd/1 "$R/dev/stdout"
ln -s /proc/self/fd/2 "$R/dev/stderr"

# /var with the board's volatile tmp; /tmp a tmpfs of its own or a link to it.
mkdir "$R/var"
mount -t tmpfs -o mode=0755 simvar "$R/var"
mkdir -p "$R/var/volatile/tmp" "$R/var/lib" "$R/var/cache" "$R/var/log" "$R/var/tmp"
chmod 1777 "$R/var/tmp"
ln -s /run "$R/var/run"
mount -t tmpfs -o mode=1777 simvolatile "$R/var/volatile/tmp"
[[ -d /var/cache ]] && mount --rbind /var/cache "$R/var/cache" && { mount -o remount,bind,ro "$R/var/cache" 2>/dev/null || true; }
# /var/lib: the host's under an overlay whose changes stay in the sandbox,
# without the installer's own directory: the serial of the signed lists a
# board has accepted starts anew, and the host's is never touched. (The
# overlay's upper half lives on the staging tmpfs, which stays alive under
# the mount after the pivot.) Where no overlay can be made, the host's
# entries read-only one by one, again without the installer's.
mkdir -p /run/varlib/upper /run/varlib/work
if mount -t overlay simvarlib -o lowerdir=/var/lib,upperdir=/run/varlib/upper,workdir=/run/varlib/work \
    "$R/var/lib" 2>/dev/null; then
  rm -rf "$R/var/lib/devkit-installer"
else
  for entry in /var/lib/*; do
    name=${entry##*/}
    [[ -e $entry && $name != devkit-installer ]] || continue
    if [[ -L $entry ]]; then cp -P "$entry" "$R/var/lib/$name"; continue; fi
    if [[ -d $entry ]]; then mkdir "$R/var/lib/$name"; else : > "$R/var/lib/$name"; fi
    mount --rbind "$entry" "$R/var/lib/$name" && { mount -o remount,bind,ro "$R/var/lib/$name" 2>/dev/null || true; }
  done
fi
if [[ $SIMOPT_TMP_LINK == 1 ]]; then
  ln -s var/volatile/tmp "$R/tmp"
  tmp_dir=$R/var/volatile/tmp
else
  mkdir "$R/tmp"
  mount -t tmpfs -o mode=1777 simtmp "$R/tmp"
  tmp_dir=$R/tmp
fi

# Puts a board program in place; one built for ARM on another machine (the
# ARM build's tests) runs through qemu-user behind a wrapper of the same name.
install_program() {
  local program=$1 dir=$2 name
  name=$(basename "$program")
  if [[ "$(od -An -t x1 -j 18 -N 2 "$program" | tr -d ' ')" == 2800 && "$(uname -m)" != arm* ]]; then
    cp "$program" "$dir/.$name.arm"
    printf '#!/bin/sh\nexec qemu-arm -L / "%s/.%s.arm" "$@"\n' "${dir#$R}" "$name" > "$dir/$name"
    chmod +x "$dir/$name"
  else
    cp "$program" "$dir/"
  fi
}

# /home with the size probe's mount point and script.
mkdir "$R/home"
mount -t tmpfs -o mode=0755 simhome "$R/home"
mkdir -p "$R/home/qc" "$R/home/root/xzsize"
cp "$SIMOPT_BUILD/board/getxzsize.sh" "$R/home/root/xzsize/"
install_program "$SIMOPT_BUILD/board/xzindex" "$R/home/root/xzsize"
if [[ -n "${HOME:-}" && "$HOME" == /home/* && -d "$HOME" ]]; then
  mkdir -p "$R$HOME"
  mount --rbind "$HOME" "$R$HOME"
fi

# /run/sim: the simulator's own state, out of the probe's way in /tmp.
mkdir "$R/run"
mount -t tmpfs -o mode=0755 simrun "$R/run"
S=/run/sim
mkdir -p "$R$S/bin" "$R$S/source" "$R$S/www$SIMOPT_SERVER_PATH"
# Scripts inside find the values at $SIM_RUN/values.sh and values.py.
cp "$SIMOPT_BUILD/generated/values.sh" "$SIMOPT_BUILD/generated/values.py" "$R$S/"
mount --bind "$SIMOPT_IMAGES" "$R$S/source"
mount -o remount,bind,ro "$R$S/source" 2>/dev/null || true
# A checkout or build under the host's /tmp (CI clones into one) would vanish
# behind the private /tmp. Bind it under /run/sim/host-tmp and link it into
# the private /tmp by name: the size probe's mv of /tmp/* then moves a link,
# not a source tree.
for path in "$(dirname "$SIM_ROOT")" "$SIMOPT_BUILD" "$start_dir"; do
  case "$path" in /tmp/?*) ;; *) continue ;; esac
  top=${path#/tmp/}; top=${top%%/*}
  [[ -e "$R$S/host-tmp/$top" || ! -d "/tmp/$top" ]] && continue
  mkdir -p "$R$S/host-tmp/$top"
  mount --rbind "/tmp/$top" "$R$S/host-tmp/$top"
  ln -s "$S/host-tmp/$top" "$tmp_dir/$top"
done

# The card: a loop device over a sparse file in /run/sim where the kernel
# lends us one (and its block I/O controller the speed, unless that is off),
# else a sparse file at the card's path itself. sim/lib/cardloop.py has the
# details; simctl makes later cards of the same kind. The loop goes with the
# last process of the namespace; its throttle we take off on the way out.
card_run=$R$S
card_release() {  # the rule off while the loop is ours, under the lock every sandbox takes
  [[ -e $card_run/card.loop ]] || return 0
  python3 -B "$SIM_ROOT/lib/cardloop.py" release "$card_run" >/dev/null 2>&1 || true
}
trap card_release EXIT
speed=${SIMOPT_CARD_SPEED:-20000000:40000000}
card_kind=loop
card_first=()
[[ $SIMOPT_CARD == 1 ]] && card_first=("$SIMOPT_CARD_SIZE" "$R$CARD_DEVICE")
if [[ ${SIMOPT_FILE_CARD:-0} == 1 ]]; then
  card_kind=file card_why="--file-card"
else
  card_why=$(python3 -B "$SIM_ROOT/lib/cardloop.py" setup "$R$S" "$speed" $$ "${card_first[@]}") || card_kind=file
fi
echo "$card_kind" > "$R$S/card.kind"
rate() { if [[ $1 == 0 ]]; then echo "at full speed"; else echo "at $1 bytes/s"; fi; }
if [[ $card_kind == file ]]; then
  echo off > "$R$S/card.speed"
  if [[ $SIMOPT_CARD == 1 ]]; then
    truncate -s "$SIMOPT_CARD_SIZE" "$R$CARD_DEVICE" || fail "bad --card-size $SIMOPT_CARD_SIZE"
  fi
  echo "sandbox: the card is a regular file ($card_why)" >&2
elif [[ $speed == off ]]; then
  echo "sandbox: the card is a loop device at full speed" >&2
else
  echo "sandbox: the card is a loop device writing $(rate "${speed%:*}"), reading $(rate "${speed#*:}")" >&2
fi

install_program "$SIMOPT_BUILD/board/swallow" "$R$S/bin"
install_program "$SIMOPT_BUILD/board/devkit-digest" "$R$S/bin"
install_program "$SIMOPT_BUILD/board/xzblocks" "$R$S/bin"
# devkit-write behind a wrapper that hands a card fault to its player.
mkdir "$R$S/real"
install_program "$SIMOPT_BUILD/board/devkit-write" "$R$S/real"
cat > "$R$S/bin/devkit-write" <<W
#!/bin/sh
fault=\$(cat $S/card.fault 2>/dev/null)
case "\$fault" in ""|none) exec $S/real/devkit-write "\$@" ;; esac
exec /usr/bin/python3 -B $SIM_ROOT/lib/writerfault.py "\$fault" $S/real/devkit-write "\$@"
W
chmod +x "$R$S/bin/devkit-write"
cp "$SIMOPT_BUILD/board/announcer" "$R$S/bin/"
ln -s "$SIM_ROOT/simctl" "$R$S/bin/simctl"
# A file card is a regular file, and dd truncates regular files at its seek
# position; a block device cannot shrink, so dd onto the card gets notrunc.
# A card fault (simctl card fault) hands the write to sim/lib/cardwrite.py.
real_dd=$(command -v dd)
cat > "$R$S/bin/dd" <<DD
#!/bin/sh
for a in "\$@"; do
  case "\$a" in of=$CARD_DEVICE)
    fault=\$(cat $S/card.fault 2>/dev/null)
    [ -n "\$fault" ] && [ "\$fault" != none ] && exec /usr/bin/python3 -B $SIM_ROOT/lib/cardwrite.py "\$fault" "\$@"
    exec $real_dd "\$@" conv=notrunc ;;
  esac
done
exec $real_dd "\$@"
DD
printf '%s\n' "${SIMOPT_CARD_FAULT:-none}" > "$R$S/card.fault"
chmod +x "$R$S/bin/dd"

if [[ -n "$SIMOPT_XEPHYR_SOCKET" ]]; then
  mkdir -p "$tmp_dir/.X11-unix"
  chmod 1777 "$tmp_dir/.X11-unix"
  touch "$tmp_dir/.X11-unix/${SIMOPT_XEPHYR_SOCKET##*/}"
  mount --bind "$SIMOPT_XEPHYR_SOCKET" "$tmp_dir/.X11-unix/${SIMOPT_XEPHYR_SOCKET##*/}"
fi

cd "$R"
mkdir .oldroot
pivot_root . .oldroot
cd /
umount -l /.oldroot
rmdir /.oldroot
card_run=$S
cd "$start_dir" 2>/dev/null || cd /

export SIM_ROOT SIM_RUN=$S
export SIM_IMAGES=$S/www${SIMOPT_SERVER_PATH%/}
export SIM_LOG=$S/access.log
export SIM_SERVER_PATH=$SIMOPT_SERVER_PATH SIM_CARD_SIZE=$SIMOPT_CARD_SIZE
export PATH=$S/bin:$PATH
unset SIMOPT_BUILD

# The served directory: links to the images, and the published version.
for f in "$S/source"/*; do
  [[ -f "$f" ]] && ln -s "$f" "$SIM_IMAGES/${f##*/}"
done
rm -f "$SIM_IMAGES/latest.txt"
printf '%s\n' "$SIMOPT_VERSION" > "$SIM_IMAGES/latest.txt"
# With a signing key, the images published as a lab would: tools/publish-images
# from the decoded images (kept sparse, so the maps follow their data) writes
# each archive and map again, SHA256SUMS and its signature bound to this
# directory.
if [[ -n "${SIMOPT_SIGN_KEY:-}" ]]; then
  "$SIM_ROOT/lib/publish.sh" "$SIM_IMAGES" "$SIMOPT_SIGN_KEY" "$SIMOPT_SERVER_PATH" ||
    fail "cannot publish the signed images"
fi
: > "$SIM_LOG"

ip link set lo up

# A board of sim/fleet shares the fleet's network namespace and its server.
if [[ ${SIMOPT_SHARED_SERVER:-0} == 1 ]]; then
  simctl wait-http 10 || fail "the fleet's image server does not answer"
else
  "$SIM_ROOT/lib/server.sh" start none "${SIMOPT_PACE:-0}" || fail "the image server did not start"
fi

if [[ $SIMOPT_NETWORK == 1 ]]; then
  simctl network up >/dev/null || fail "the announcer did not announce"
fi
# The fault comes once the board has heard the announcement, as when a
# server goes wrong under a running board; 404 or refuse from the start
# would leave nothing to announce. (Word splitting keeps a scope word.)
if [[ ${SIMOPT_SHARED_SERVER:-0} != 1 && $SIMOPT_FAULT != none ]]; then
  simctl fault $SIMOPT_FAULT >/dev/null || fail "the image server did not take the fault $SIMOPT_FAULT"
fi
: > "$SIM_LOG"

case "$SIMOPT_X" in
  xvfb)
    # Boards sharing a network namespace share its abstract X sockets too:
    # each fleet board has a display number of its own.
    n=${SIMOPT_DISPLAY:-0}
    Xvfb ":$n" -screen 0 "${SIMOPT_SCREEN}x24" -nolisten tcp -noreset >"$S/xvfb.log" 2>&1 &
    for _ in $(seq 200); do [[ -S /tmp/.X11-unix/X$n ]] && break; sleep 0.05; done
    [[ -S /tmp/.X11-unix/X$n ]] || fail "Xvfb did not start (see $S/xvfb.log)"
    export DISPLAY=:$n
    ;;
  xephyr) export DISPLAY=$SIMOPT_XEPHYR_DISPLAY ;;
  *) unset DISPLAY ;;
esac

for v in $(compgen -e SIMOPT_); do unset "$v"; done

# In the foreground, not with &: a background command of a shell without job
# control would start with SIGINT ignored. The sandbox outside kills us
# directly on SIGTERM, so no trap of ours has to run while we wait.
rc=0
if [[ $# -eq 0 ]]; then
  # Ctrl-C belongs to the shell; a no-op trap keeps PID 1 alive through it.
  trap ':' INT
  PS1='[board] \w# ' bash --norc -i || rc=$?
else
  "$@" || rc=$?
fi
exit "$rc"
