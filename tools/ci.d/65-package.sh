#!/usr/bin/env bash
# The board's install: builds the .deb for amd64 and armhf and checks what
# they hold and depend on (the libraries as dpkg-shlibdeps computed them
# against the list written by hand), what lintian says of them, installs into
# a DESTDIR tree as a board image without dpkg would, and starts the installed
# program through the installed launcher (its window up, pictures found,
# reboot only on exit status 0). Then installs the amd64 .deb with dpkg into
# the simulator, whose fresh root lacks the size probe's mount points: the
# maintainer scripts must enable the units and make the mount points; the
# package's X server (no display manager) is started, and the launcher,
# started before it with the unit's environment, gets in with the cookie;
# the rescue card is installed through the installed program; remove and
# purge must leave no unit behind.
# The simulator's server is on loopback, so the packages are built with
# DEVKIT_ALLOW_LOOPBACK_PACKAGE; that a package refuses 127.0.0.1 without it,
# before anything is compiled, is checked too, and a third package is built
# as a board integrator would: a server address with a port, and the card
# at /dev/mmcblk1, which its Description, manual page and version say.
# Usage: tools/ci.d/65-package.sh [NATIVE-BUILD] [ARM-BUILD]   (default build build-armhf)
# DEVKIT_JOBS limits the builds' jobs (default: one per core).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
native=${1:-build}
arm=${2:-build-armhf}
jobs=${DEVKIT_JOBS:-$(nproc)}
tools/deps.sh --arm

# Build trees left by the earlier stages are reused (configured here when
# this stage runs alone); the option only changes what cpack allows.
[[ -f $native/CMakeCache.txt ]] || cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
[[ -f $arm/CMakeCache.txt ]] || cmake -S . -B "$arm" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDEVKIT_BENCH=OFF >/dev/null
for build in "$native" "$arm"; do
  cmake -S . -B "$build" -DDEVKIT_ALLOW_LOOPBACK_PACKAGE=ON >/dev/null
done
cmake --build "$native" -j "$jobs" >/dev/null
cmake --build "$arm" -j "$jobs" >/dev/null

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
    usr/bin/devkit-announcer usr/bin/devkit-installer usr/bin/devkit-launcher usr/bin/devkit-write usr/bin/devkit-digest usr/bin/swallow usr/bin/xzblocks \
    usr/lib/systemd/system/devkit-announcer.service usr/lib/systemd/system/devkit-installer.service \
    usr/lib/systemd/system/devkit-xserver.service usr/lib/tmpfiles.d/devkit-installer.conf \
    usr/libexec/devkit-installer/launcher usr/libexec/devkit-installer/xserver usr/libexec/devkit-installer/xwait \
    usr/share/doc/devkit-installer/changelog.gz usr/share/doc/devkit-installer/copyright \
    usr/share/lintian/overrides/devkit-installer
  for p in devkit-announcer devkit-installer devkit-launcher devkit-write devkit-digest swallow xzblocks; do echo "usr/share/man/man1/$p.1.gz"; done
  for p in $pictures; do echo "usr/share/devkit-installer/orvel-070/$p"; done
}
expected_files | sort >"$work/expected"

# The size probe mounts on these; the second is a tmp directory (sticky).
check_probe_dirs() {
  local what=$1 modes=$2
  [[ $modes == *"drwxr-xr-x home/qc"* ]] || fail "$what: no home/qc (drwxr-xr-x)"
  [[ $modes == *"drwxrwxrwt var/volatile/tmp"* ]] || fail "$what: no var/volatile/tmp (drwxrwxrwt)"
}

# Every program in bin/ has its manual page, and man reads it without a
# warning (a new board program comes with its page).
check_man_pages() {
  local what=$1 tree=$2 program page said
  for program in "$tree"/usr/bin/*; do
    page=$tree/usr/share/man/man1/$(basename "$program").1.gz
    if [[ ! -f $page ]]; then
      fail "$what: usr/bin/$(basename "$program") has no manual page"
    elif ! said=$(man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) || [[ -n $said ]]; then
      fail "$what: man warns of $(basename "$page"): $said"
    fi
  done
}

# Package names of a Depends field, without versions, sorted.
dep_names() { tr ',' '\n' <<<"$1" | sed 's/(.*//; s/ //g' | grep -v '^$' | sort; }

# The libraries dpkg-shlibdeps found must be the ones the hand-written list
# (DEVKIT_DEB_SHLIBDEPS=OFF) names, no more and no fewer; the commands must
# all be there.
check_depends() {
  local what=$1 build=$2 depends=$3
  local hand=$build/packaging/depends-by-hand.txt
  [[ -f $hand ]] || { fail "$what: no $hand"; return; }
  local libraries commands
  libraries=$(sed -n 's/^libraries: //p' "$hand")
  commands=$(sed -n 's/^commands: //p' "$hand")
  local computed
  computed=$(comm -23 <(dep_names "$depends") <(dep_names "$commands"))
  if [[ $computed != "$(dep_names "$libraries")" ]]; then
    fail "$what: the hand-written libraries ($libraries) are not those dpkg-shlibdeps found ($(echo $computed))"
  fi
  local missing
  missing=$(comm -13 <(dep_names "$depends") <(dep_names "$commands"))
  [[ -z $missing ]] || fail "$what: Depends lacks $(echo $missing)"
}

# lintian must find no error and no warning; what it still says (information
# tags) is shown. Every override must still match something.
check_lintian() {
  local what=$1 deb=$2 log=$3
  lintian -I --pedantic --show-overrides "$deb" >"$log" 2>&1 || true
  grep -v '^running with root privileges' "$log" >"$log.tags" || true
  if grep -E '^[EW]: ' "$log.tags"; then
    fail "$what: lintian reports the errors or warnings above"
  fi
  if grep -E 'unused-override|mismatched-override' "$log.tags"; then
    fail "$what: a lintian override no longer matches"
  fi
  echo "package: lintian on the $what: $(grep -c '^O: ' "$log.tags") overridden (the board's paths), $(grep -c '^I: ' "$log.tags") informational:"
  grep '^I: ' "$log.tags" | sed 's/^I: devkit-installer: /  /; s/ \[.*//' | sort | uniq -c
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
  local depends maintainer
  depends=$(dpkg-deb -f "$deb" Depends)
  check_depends "$arch .deb" "$build" "$depends"
  maintainer=$(dpkg-deb -f "$deb" Maintainer)
  [[ $maintainer == "$(sed -n 's/^DEVKIT_MAINTAINER:STRING=//p' "$build/CMakeCache.txt")" && $maintainer != *@localhost* ]] ||
    fail "$arch .deb: Maintainer '$maintainer' is not the build's DEVKIT_MAINTAINER"
  local script
  for script in postinst prerm postrm; do
    dpkg-deb -I "$deb" "$script" >"$out.$script" 2>/dev/null || { fail "$arch .deb has no $script"; continue; }
    sh -n "$out.$script" || fail "$arch .deb: $script is not valid sh"
  done
  check_lintian "$arch .deb" "$deb" "$out.lintian"
  # dpkg-buildflags' hardening: lintian tells these as information only.
  if grep -E 'hardening-no-(bindnow|fortify-functions|relro)' "$out.lintian.tags"; then
    fail "$arch .deb: binaries built without dpkg-buildflags' hardening"
  fi
  local recommends
  recommends=$(dpkg-deb -f "$deb" Recommends)
  [[ $recommends == *xauth* && $recommends == *xserver-xorg-core* ]] ||
    fail "$arch .deb: Recommends '$recommends' lacks what packaging/xserver runs (xauth, an X server)"

  dpkg-deb -x "$deb" "$out/tree"
  for bin in usr/bin/devkit-installer usr/bin/swallow usr/bin/devkit-write usr/bin/devkit-digest usr/bin/xzblocks home/root/xzsize/xzindex usr/libexec/devkit-installer/xwait; do
    [[ $(machine_of "$out/tree/$bin") == "$machine" ]] || fail "$arch .deb: $bin is $(machine_of "$out/tree/$bin"), not $machine"
  done
  check_named_paths "$out/tree" usr/bin/devkit-launcher
  check_named_paths "$out/tree" usr/lib/systemd/system/devkit-installer.service
  check_named_paths "$out/tree" usr/lib/systemd/system/devkit-announcer.service
  check_named_paths "$out/tree" usr/lib/systemd/system/devkit-xserver.service
  check_man_pages "$arch .deb" "$out/tree"
  echo "package: $arch .deb checked ($(wc -l <"$out.files") files; Depends: $depends)"
}

# Without the option, a package for a loopback server is refused by the
# package target at once: nothing compiled, the reason said, and no CPack
# error beside it. A port after the host changes nothing.
refuse=$work/refuse
for host in 127.0.0.1 localhost:8080 '[::1]:8080'; do
  rm -rf "$refuse"
  cmake -S . -B "$refuse" -DDEVKIT_TESTS=OFF -DDEVKIT_BENCH=OFF -DSERVER_HOST="$host" >/dev/null
  if cmake --build "$refuse" --target package >"$refuse.log" 2>&1; then
    fail "a package was made for SERVER_HOST $host without DEVKIT_ALLOW_LOOPBACK_PACKAGE"
  fi
  grep -qF "SERVER_HOST is $host: this package would download its images from the board itself" "$refuse.log" ||
    { cat "$refuse.log"; fail "the refusal of $host does not say why"; }
  ! grep -q "CPack Error" "$refuse.log" || { cat "$refuse.log"; fail "the refusal of $host comes with a CPack error"; }
  compiled=$(find "$refuse" -name '*.o' | wc -l)
  [[ $compiled == 0 ]] || fail "$compiled objects were compiled before the refusal of $host"
done

# A board integrator's package: a server with a port (a test address, as a
# board VM uses) and the eMMC board's card. Its version says the card, and
# so do its Description and the installer's manual page.
card=/dev/mmcblk1
cmake -S . -B "$refuse" -DSERVER_HOST=10.0.2.100:8080 -DCARD_DEVICE=$card >/dev/null
cmake --build "$refuse" -j "$jobs" >/dev/null
cmake --build "$refuse" --target package >"$refuse.log" 2>&1 || { cat "$refuse.log"; fail "no package for 10.0.2.100:8080"; }
emmc_deb=$refuse/devkit-installer_1.05+mmcblk1_amd64.deb
if [[ -f $emmc_deb ]]; then
  [[ $(dpkg-deb -f "$emmc_deb" Version) == 1.05+mmcblk1 ]] || fail "the $card package's version is $(dpkg-deb -f "$emmc_deb" Version)"
  dpkg-deb -f "$emmc_deb" Description | grep -q "onto the card $card" || fail "the $card package's Description does not name it"
  ! dpkg-deb -f "$emmc_deb" Description | grep -q mmcblk0 || fail "the $card package's Description names mmcblk0"
  dpkg-deb -x "$emmc_deb" "$refuse/tree"
  zcat "$refuse/tree/usr/share/man/man1/devkit-installer.1.gz" | grep -qx ".I $card" ||
    fail "the $card package's manual page does not name its card"
  ! zgrep -q mmcblk0 "$refuse/tree/usr/share/man/man1/devkit-installer.1.gz" || fail "the $card package's page names mmcblk0"
  grep -q "http://10.0.2.100:8080/software/" "$refuse/tree/usr/lib/systemd/system/devkit-announcer.service" ||
    fail "the announcer's unit does not fetch from 10.0.2.100:8080"
  echo "package: a package for 10.0.2.100:8080 and $card: $(basename "$emmc_deb")"
else
  ls "$refuse"; fail "no $emmc_deb"
fi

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
# is taken away first. /usr, /etc and /var/lib are the host's with an
# overlay, so dpkg and the maintainer scripts install for real and the host
# stays as it was. The postinst must enable both units (and not the X
# server's, which an image with a display manager does without) and make the
# probe's mount points with systemd-tmpfiles. The launcher starts before the
# X server with the installer unit's environment, as at boot; the X server is
# the package's own start-up (devkit-xserver.service's, with Xvfb for Xorg):
# it must let in the cookie the unit names and no client without it. Once it
# is up the installer's window must come, the rescue card is installed
# through it with a probed size (the bar's total) and the count reaching it,
# and Escape after the card is out ends it with 1, no reboot. Then remove
# must mask the units and purge leave none of their links.
sandbox_install() {
  set -uo pipefail
  local t failures=0
  t=$(mktemp -d /run/package-test.XXXXXX)   # out of the size probe's way in /tmp
  fail() { echo "package (sandbox): FAIL: $*"; failures=$((failures + 1)); }
  rm -rf /home/qc /home/root
  umount /var/volatile/tmp && rmdir /var/volatile/tmp /var/volatile || fail "could not clear /var/volatile"
  local d
  for d in /usr /etc /var/lib; do
    mkdir -p "$t/upper$d" "$t/work$d"
    mount -t overlay overlay -o "lowerdir=$d,upperdir=$t/upper$d,workdir=$t/work$d" "$d" || fail "overlay on $d"
  done
  dpkg -i --no-triggers "$DEB" >"$t/dpkg.log" 2>&1 || { cat "$t/dpkg.log"; fail "dpkg -i"; return "$failures"; }
  [[ -d /home/qc ]] || fail "dpkg -i made no /home/qc"
  [[ $(stat -c %a /var/volatile/tmp 2>/dev/null) == 1777 ]] || fail "dpkg -i made no /var/volatile/tmp with mode 1777"
  [[ -x /home/root/xzsize/getxzsize.sh ]] || fail "dpkg -i made no /home/root/xzsize/getxzsize.sh"
  local units=/usr/lib/systemd/system
  systemd-analyze verify $units/devkit-installer.service $units/devkit-announcer.service $units/devkit-xserver.service \
    >"$t/verify.log" 2>&1 || { cat "$t/verify.log"; fail "systemd-analyze verify of the units"; }
  [[ $(readlink -f /etc/systemd/system/graphical.target.wants/devkit-installer.service) == "$units/devkit-installer.service" ]] ||
    fail "the postinst did not enable devkit-installer.service for graphical.target"
  [[ $(readlink -f /etc/systemd/system/multi-user.target.wants/devkit-announcer.service) == "$units/devkit-announcer.service" ]] ||
    fail "the postinst did not enable devkit-announcer.service for multi-user.target"
  [[ ! -e /etc/systemd/system/display-manager.service ]] || fail "the postinst made devkit-xserver.service the display manager"
  # The mount points again from the postinst alone (dpkg unpacked them too).
  rmdir /home/qc
  /var/lib/dpkg/info/devkit-installer.postinst configure 1.05 >"$t/postinst.log" 2>&1 ||
    fail "postinst configure again: $(cat "$t/postinst.log")"
  [[ -d /home/qc ]] || fail "the postinst's systemd-tmpfiles did not make /home/qc"

  # At boot: DISPLAY and XAUTHORITY from the installer's unit.
  local setting
  for setting in $(sed -n 's/^Environment=//p' $units/devkit-installer.service); do export "${setting?}"; done
  [[ ${DISPLAY:-} == :0 && -n ${XAUTHORITY:-} ]] || fail "the installer's unit sets DISPLAY '${DISPLAY:-}', XAUTHORITY '${XAUTHORITY:-}'"
  DEVKIT_REBOOT="touch '$t/rebooted'" devkit-launcher >"$t/out" 2>"$t/err" &
  local launcher=$!
  sleep 2
  ! pidof devkit-installer >/dev/null || fail "the installer started before the X server"
  kill -0 "$launcher" 2>/dev/null || fail "the launcher did not wait for the X server: $(cat "$t/err")"
  # The unit's own command, with Xvfb standing in for Xorg and the screen
  # size for vt7.
  local xserver_cmd
  xserver_cmd=$(sed -n 's/^ExecStart=//p' $units/devkit-xserver.service)
  [[ $xserver_cmd == "/usr/libexec/devkit-installer/xserver vt7" ]] || fail "devkit-xserver.service runs '$xserver_cmd'"
  DEVKIT_XSERVER=Xvfb /usr/libexec/devkit-installer/xserver -screen 0 800x480x24 >"$t/xvfb.log" 2>&1 &
  local window=no i
  for i in $(seq 300); do
    id=$(xwininfo -root -children 2>/dev/null | awk '/ 800x480\+0\+0 / { print $1; exit }')
    [[ -n $id ]] && xwininfo -id "$id" 2>/dev/null | grep -q IsViewable && { window=yes; break; }
    sleep 0.1
  done
  [[ $window == yes ]] || fail "no installer window once the X server was up: $(cat "$t/err") $(cat "$t/xvfb.log")"
  ! XAUTHORITY=/dev/null xwininfo -root >/dev/null 2>&1 || fail "the X server let in a client without the cookie"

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

  dpkg -r --no-triggers devkit-installer >"$t/remove.log" 2>&1 || fail "dpkg -r: $(cat "$t/remove.log")"
  [[ ! -e $units/devkit-installer.service ]] || fail "dpkg -r left the installer's unit"
  local unit
  for unit in devkit-installer devkit-announcer; do
    [[ $(readlink /etc/systemd/system/$unit.service) == /dev/null ]] || fail "after dpkg -r $unit.service is not masked"
  done
  # The X server's unit enabled as a plain Debian image has it: its alias
  # display-manager.service, which purge must take away with the rest.
  ln -s $units/devkit-xserver.service /etc/systemd/system/display-manager.service
  dpkg -P --no-triggers devkit-installer >"$t/purge.log" 2>&1 || fail "dpkg -P: $(cat "$t/purge.log")"
  local left
  left=$(find /etc/systemd/system -name 'devkit-*' -o -name display-manager.service)
  [[ -z $left ]] || fail "dpkg -P left $left"
  # Another display manager's alias is not the package's to take.
  dpkg -i --no-triggers "$DEB" >"$t/dpkg.log" 2>&1 || fail "dpkg -i again: $(cat "$t/dpkg.log")"
  ln -s /usr/lib/systemd/system/lightdm.service /etc/systemd/system/display-manager.service
  dpkg -P --no-triggers devkit-installer >"$t/purge.log" 2>&1 || fail "dpkg -P again: $(cat "$t/purge.log")"
  [[ $(readlink /etc/systemd/system/display-manager.service) == /usr/lib/systemd/system/lightdm.service ]] ||
    fail "dpkg -P took another display manager's alias"
  rm -f /etc/systemd/system/display-manager.service
  [[ $failures == 0 ]] && echo "package: .deb installed into the simulator: units enabled, probe's directories made by the postinst, launcher waited for the package's X server and got in with the unit's cookie, rescue card written ($raw bytes), units masked on remove and gone on purge, the X server's display-manager alias with them"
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
