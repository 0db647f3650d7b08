#!/usr/bin/env bash
# The board's install: builds the .deb for amd64 and armhf and checks what
# they hold and depend on, installs into a DESTDIR tree as a board image
# without dpkg would, and starts the installed program through the installed
# launcher (its window up, pictures found, reboot only on exit status 0).
# Then installs the amd64 .deb with dpkg into the simulator, whose fresh root
# lacks the size probe's mount points, starts the launcher before the X
# server and installs the rescue card through the installed program.
# The simulator's server is on loopback, so the packages are built with
# DEVKIT_ALLOW_LOOPBACK_PACKAGE; that a package refuses 127.0.0.1 without it
# is checked too.
# Usage: tools/ci.d/65-package.sh [NATIVE-BUILD] [ARM-BUILD]   (default build build-armhf)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
native=${1:-build}
arm=${2:-build-armhf}
tools/deps.sh --arm

# Build trees left by the earlier stages are reused (configured here when
# this stage runs alone); the option only changes what cpack allows.
[[ -f $native/CMakeCache.txt ]] || cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
[[ -f $arm/CMakeCache.txt ]] || cmake -S . -B "$arm" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDEVKIT_BENCH=OFF >/dev/null
for build in "$native" "$arm"; do
  cmake -S . -B "$build" -DDEVKIT_ALLOW_LOOPBACK_PACKAGE=ON >/dev/null
done
cmake --build "$native" -j "$(nproc)" >/dev/null
cmake --build "$arm" -j "$(nproc)" >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/devkit-package.XXXXXX")
xvfb=
cleanup() {
  [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() { echo "package: FAIL: $*"; failures=$((failures + 1)); }

pictures=$(cd "$native/orvel-070" && ls ./*.png | sed 's|^\./||')
expected_files() {
  printf '%s\n' home/root/xzsize/getxzsize.sh home/root/xzsize/xzindex \
    usr/bin/devkit-announcer usr/bin/devkit-installer usr/bin/devkit-launcher usr/bin/devkit-write usr/bin/swallow \
    usr/lib/systemd/system/devkit-announcer.service usr/lib/systemd/system/devkit-installer.service \
    usr/lib/tmpfiles.d/devkit-installer.conf \
    usr/libexec/devkit-installer/launcher usr/libexec/devkit-installer/xwait
  for p in $pictures; do echo "usr/share/devkit-installer/orvel-070/$p"; done
}
expected_files | sort >"$work/expected"

# The size probe mounts on these; the second is a tmp directory (sticky).
check_probe_dirs() {
  local what=$1 modes=$2
  [[ $modes == *"drwxr-xr-x home/qc"* ]] || fail "$what: no home/qc (drwxr-xr-x)"
  [[ $modes == *"drwxrwxrwt var/volatile/tmp"* ]] || fail "$what: no var/volatile/tmp (drwxrwxrwt)"
}

# ELF machine of a binary as readelf names it.
machine_of() { readelf -h "$1" 2>/dev/null | sed -n 's/^ *Machine: *//p'; }

# The files a wrapper or unit names must be in the tree it came with.
check_named_paths() {
  local tree=$1 file=$2 path
  for path in $(grep -o '/usr/[A-Za-z0-9_./-]*' "$tree/$file"); do
    [[ -e $tree$path ]] || fail "$file names $path, which the install does not hold"
  done
}

check_deb() {
  local build=$1 arch=$2 machine=$3
  local out=$work/deb-$arch
  cpack --config "$build/CPackConfig.cmake" -B "$out" >"$out.log" 2>&1 || { cat "$out.log"; fail "cpack for $arch"; return; }
  local deb=$out/devkit-installer_1.05_$arch.deb
  [[ -f $deb ]] || { fail "no $deb"; ls "$out"; return; }

  dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sort >"$out.files"
  if ! diff -u "$work/expected" "$out.files" >"$out.diff"; then
    cat "$out.diff"
    fail "$arch .deb does not hold the expected files"
  fi
  check_probe_dirs "$arch .deb" "$(dpkg-deb --contents "$deb" | awk '$1 ~ /^d/ {print $1, $6}' | sed 's|\./||; s|/$||')"
  [[ $(dpkg-deb -f "$deb" Architecture) == "$arch" ]] || fail "$arch .deb says Architecture $(dpkg-deb -f "$deb" Architecture)"
  local depends
  depends=$(dpkg-deb -f "$deb" Depends)
  for dep in libc6 libstdc++6 libgcc-s1 libx11-6 libpng16-16 wget xz-utils procps coreutils tar mount; do
    [[ ", $depends," == *", $dep"[\ ,]* ]] || fail "$arch .deb does not depend on $dep ($depends)"
  done

  dpkg-deb -x "$deb" "$out/tree"
  for bin in usr/bin/devkit-installer usr/bin/swallow usr/bin/devkit-write home/root/xzsize/xzindex usr/libexec/devkit-installer/xwait; do
    [[ $(machine_of "$out/tree/$bin") == "$machine" ]] || fail "$arch .deb: $bin is $(machine_of "$out/tree/$bin"), not $machine"
  done
  check_named_paths "$out/tree" usr/bin/devkit-launcher
  check_named_paths "$out/tree" usr/lib/systemd/system/devkit-installer.service
  check_named_paths "$out/tree" usr/lib/systemd/system/devkit-announcer.service
  echo "package: $arch .deb checked ($(wc -l <"$out.files") files; Depends: $depends)"
}

# Without the option, a package for 127.0.0.1 is refused before anything is
# built; naming a server lifts the refusal.
refuse=$work/refuse
cmake -S . -B "$refuse" -DDEVKIT_TESTS=OFF -DDEVKIT_BENCH=OFF >/dev/null
if cpack --config "$refuse/CPackConfig.cmake" -B "$refuse/out" >"$refuse.log" 2>&1; then
  fail "cpack made a package for SERVER_HOST 127.0.0.1 without DEVKIT_ALLOW_LOOPBACK_PACKAGE"
fi
grep -q "SERVER_HOST is 127.0.0.1" "$refuse.log" || { cat "$refuse.log"; fail "the loopback refusal does not say why"; }
cmake -S . -B "$refuse" -DSERVER_HOST=downloads.example >/dev/null
! grep -q CPACK_PROJECT_CONFIG_FILE "$refuse/CPackConfig.cmake" || fail "a package for downloads.example is still refused"

check_deb "$native" amd64 "Advanced Micro Devices X86-64"
check_deb "$arm" armhf ARM

# A board image without dpkg takes the install tree as it is.
tree=$work/destdir
DESTDIR=$tree cmake --install "$native" --prefix /usr --strip >/dev/null
(cd "$tree" && find . -type f -o -type l | sed 's|^\./||' | sort) >"$work/destdir.files"
diff -u "$work/expected" "$work/destdir.files" || fail "DESTDIR install does not hold the expected files"
check_probe_dirs "DESTDIR install" "$(cd "$tree" && find home var -type d -printf '%M %p\n')"
check_named_paths "$tree" usr/bin/devkit-launcher

# The installed launcher runs the installer from the picture directory's
# parent and reboots only on status 0. The tree is not at /usr, so the
# wrapper's defaults are pointed into it.
# The fakes need no X server: no wait for one.
# launch INSTALLER [TREE]
launch() {
  local from=${2:-$tree}
  DEVKIT_INSTALLER=$1 DEVKIT_PICTURES=$from/usr/share/devkit-installer/orvel-070 \
    DEVKIT_REBOOT="touch '$work/rebooted'" DEVKIT_X_WAIT=${DEVKIT_X_WAIT:-0} "$from/usr/libexec/devkit-installer/launcher"
}
fake() {
  printf '#!/bin/sh\npwd >"%s/cwd"\nexit %s\n' "$work" "$2" >"$work/$1"
  chmod +x "$work/$1"
}
fake answer-ok 0
fake answer-cancel 1
rm -f "$work/rebooted"
status=0; launch "$work/answer-cancel" || status=$?
[[ $status == 1 && ! -e $work/rebooted ]] || fail "launcher after status 1: status $status, rebooted: $([[ -e $work/rebooted ]] && echo yes || echo no)"
status=0; launch "$work/answer-ok" || status=$?
[[ $status == 0 && -e $work/rebooted ]] || fail "launcher after status 0: status $status, rebooted: $([[ -e $work/rebooted ]] && echo yes || echo no)"
[[ $(cat "$work/cwd") == "$tree/usr/share/devkit-installer" ]] || fail "launcher ran the installer in $(cat "$work/cwd")"

# The real installed program, native and ARM (under qemu), on a private X
# server: the launcher's own xwait must find the server, the program's window
# must come up and show the menu with the installed pictures at their places
# (tests/pixels/menu_check), it must find every picture from where the
# launcher starts it, and it must still be running when the time-out stops it.
exec {numbers}< <(Xvfb -displayfd 1 -screen 0 800x480x24 -nolisten tcp 2>/dev/null)
xvfb=$!
read -r -t 30 number <&"$numbers" || fail "Xvfb did not start"
display=:$number
# A viewable window of the whole screen, the installer's (Xvfb has no other).
window_up() {
  local id
  id=$(DISPLAY=$display xwininfo -root -children 2>/dev/null | awk '/ 800x480\+0\+0 / { print $1; exit }')
  [[ -n $id ]] && DISPLAY=$display xwininfo -id "$id" 2>/dev/null | grep -q IsViewable
}
# run_installed NAME TREE SECONDS XWAIT COMMAND...
run_installed() {
  local name=$1 from=$2 seconds=$3 xwait=$4; shift 4
  printf '#!/bin/sh\nexec timeout %s %s\n' "$seconds" "$*" >"$work/$name"
  chmod +x "$work/$name"
  rm -f "$work/rebooted"
  DISPLAY=$display DEVKIT_X_WAIT=30 DEVKIT_XWAIT=$xwait launch "$work/$name" "$from" >"$work/$name.out" 2>"$work/$name.err" &
  local pid=$! seen=no drawn=no
  while kill -0 "$pid" 2>/dev/null; do
    [[ $seen == yes ]] || { window_up && seen=yes; }
    if [[ $seen == yes ]] && DISPLAY=$display "$native/tests/menu_check" "$from/usr/share/devkit-installer" \
        2>"$work/$name.menu"; then
      drawn=yes
      break
    fi
    sleep 0.2
  done
  status=0; wait "$pid" || status=$?
  [[ $seen == yes ]] || fail "installed $name: no window appeared"
  [[ $seen == no || $drawn == yes ]] || fail "installed $name: its window never showed the menu: $(head -4 "$work/$name.menu")"
  # timeout's 124: still running on its menu when stopped.
  [[ $status == 124 ]] || fail "installed $name ended with status $status: $(head -3 "$work/$name.err")"
  ! grep -q "Cannot load image" "$work/$name.err" || fail "installed $name: $(grep -m1 "Cannot load image" "$work/$name.err")"
  [[ ! -e $work/rebooted ]] || fail "installed $name: rebooted after status $status"
}
run_installed native "$tree" 3 "" "$tree/usr/bin/devkit-installer"
arm_tree=$work/deb-armhf/tree
run_installed arm "$arm_tree" 10 "qemu-arm -L / $arm_tree/usr/libexec/devkit-installer/xwait" \
  qemu-arm -L / "$arm_tree/usr/bin/devkit-installer"

# The amd64 .deb on a plain root, the simulator's: its /home and /var are
# fresh, and what the package must bring (the size probe, its mount points)
# is taken away first. /usr and dpkg's database are the host's with an
# overlay, so dpkg installs for real and the host stays as it was. The
# launcher starts before the X server, as a boot unit may; once the server is
# up the installer's window must come, the rescue card is installed through
# it with a probed size (the bar's total) and the count reaching it, and
# Escape after the card is out ends it with 1, no reboot.
sandbox_install() {
  set -uo pipefail
  local t failures=0
  t=$(mktemp -d /run/package-test.XXXXXX)   # out of the size probe's way in /tmp
  fail() { echo "package (sandbox): FAIL: $*"; failures=$((failures + 1)); }
  rm -rf /home/qc /home/root
  umount /var/volatile/tmp && rmdir /var/volatile/tmp /var/volatile || fail "could not clear /var/volatile"
  local d
  for d in /usr /var/lib/dpkg; do
    mkdir -p "$t/upper$d" "$t/work$d"
    mount -t overlay overlay -o "lowerdir=$d,upperdir=$t/upper$d,workdir=$t/work$d" "$d" || fail "overlay on $d"
  done
  dpkg -i --no-triggers "$DEB" >"$t/dpkg.log" 2>&1 || { cat "$t/dpkg.log"; fail "dpkg -i"; return "$failures"; }
  [[ -d /home/qc ]] || fail "dpkg -i made no /home/qc"
  [[ $(stat -c %a /var/volatile/tmp 2>/dev/null) == 1777 ]] || fail "dpkg -i made no /var/volatile/tmp with mode 1777"
  [[ -x /home/root/xzsize/getxzsize.sh ]] || fail "dpkg -i made no /home/root/xzsize/getxzsize.sh"
  systemd-analyze verify /usr/lib/systemd/system/devkit-installer.service /usr/lib/systemd/system/devkit-announcer.service \
    >"$t/verify.log" 2>&1 || { cat "$t/verify.log"; fail "systemd-analyze verify of the units"; }

  export DISPLAY=:0
  DEVKIT_REBOOT="touch '$t/rebooted'" devkit-launcher >"$t/out" 2>"$t/err" &
  local launcher=$!
  sleep 2
  ! pidof devkit-installer >/dev/null || fail "the installer started before the X server"
  kill -0 "$launcher" 2>/dev/null || fail "the launcher did not wait for the X server: $(cat "$t/err")"
  Xvfb :0 -screen 0 800x480x24 -nolisten tcp >"$t/xvfb.log" 2>&1 &
  local window=no i
  for i in $(seq 300); do
    id=$(xwininfo -root -children 2>/dev/null | awk '/ 800x480\+0\+0 / { print $1; exit }')
    [[ -n $id ]] && xwininfo -id "$id" 2>/dev/null | grep -q IsViewable && { window=yes; break; }
    sleep 0.1
  done
  [[ $window == yes ]] || fail "no installer window once the X server was up: $(cat "$t/err")"

  local size=""
  for i in 1 2 3; do
    sleep 1
    python3 "$XINPUT" tile 3 800x480
    for _ in $(seq 100); do
      size=$(sed -n 's/^Aquire size \([0-9]*\) .*rescue\.xz$/\1/p' "$t/out")
      [[ -n $size ]] && break 2
      sleep 0.1
    done
  done
  local raw
  raw=$(xzcat "$SIM_IMAGES/rescue.xz" | wc -c)
  [[ $size == "$raw" ]] || fail "the size probe gave '$size', not $raw: $(cat "$t/out" "$t/err")"
  grep -q ' /var/volatile/tmp tmpfs ' /proc/mounts || fail "the size probe did not mount /var/volatile/tmp"
  local count=""
  for _ in $(seq 600); do
    count=$(cat /tmp/progress.log 2>/dev/null || true)
    [[ $count == "$raw" ]] && cmp -s <(xzcat "$SIM_IMAGES/rescue.xz") \
      <(tail -c +$((8 * 1048576 + 1)) /dev/mmcblk0 | head -c "$raw") && break
    sleep 0.1
  done
  [[ $count == "$raw" ]] || fail "the count (the bar) reached '$count' of $raw"
  cmp -s <(xzcat "$SIM_IMAGES/rescue.xz") <(tail -c +$((8 * 1048576 + 1)) /dev/mmcblk0 | head -c "$raw") ||
    fail "the card does not hold the rescue image"
  sleep 1
  simctl card remove >/dev/null
  for _ in $(seq 20); do
    kill -0 "$launcher" 2>/dev/null || break
    sleep 0.5
    python3 "$XINPUT" key Escape
  done
  local status=0
  kill -0 "$launcher" 2>/dev/null && { kill "$launcher"; fail "Escape did not end the installed installer"; }
  wait "$launcher" || status=$?
  [[ $status == 1 ]] || fail "the installed launcher ended with $status, not 1: $(cat "$t/err")"
  [[ ! -e $t/rebooted ]] || fail "the installed launcher rebooted after status $status"
  [[ $failures == 0 ]] && echo "package: .deb installed into the simulator: probe's directories made, rescue card written ($raw bytes), launcher waited for X"
  return "$failures"
}
# The sandbox has a /tmp of its own; the build directory stays in sight.
sandbox_deb=$native/packaging/sandbox-test.deb
cp "$work/deb-amd64/devkit-installer_1.05_amd64.deb" "$sandbox_deb"
sandbox_status=0
sim/sandbox --build "$native" -- env DEB="$(cd "$native" && pwd)/packaging/sandbox-test.deb" \
  XINPUT="$root/tests/board/xinput.py" bash -c "$(declare -f sandbox_install); sandbox_install" || sandbox_status=$?
rm -f "$sandbox_deb"
[[ $sandbox_status == 0 ]] || fail "the .deb in the simulator ($sandbox_status check(s))"

if [[ $failures == 0 ]]; then
  echo "package: .deb (amd64, armhf), DESTDIR tree, launcher and the .deb in the simulator checked"
else
  echo "package: $failures check(s) failed"
  exit 1
fi
