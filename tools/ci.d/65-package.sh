#!/usr/bin/env bash
# The board's install: builds the .deb for amd64 and armhf and checks what
# they hold and depend on, installs into a DESTDIR tree as a board image
# without dpkg would, and starts the installed program through the installed
# launcher (pictures found, reboot only on exit status 0).
# Usage: tools/ci.d/65-package.sh [NATIVE-BUILD] [ARM-BUILD]   (default build build-armhf)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
native=${1:-build}
arm=${2:-build-armhf}
tools/deps.sh --arm

# Build trees left by the earlier stages are reused; configured here only
# when this stage runs alone.
[[ -f $native/CMakeCache.txt ]] || cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
[[ -f $arm/CMakeCache.txt ]] || cmake -S . -B "$arm" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDEVKIT_BENCH=OFF >/dev/null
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
    usr/bin/devkit-announcer usr/bin/devkit-installer usr/bin/devkit-launcher usr/bin/swallow \
    usr/lib/systemd/system/devkit-announcer.service usr/lib/systemd/system/devkit-installer.service \
    usr/libexec/devkit-installer/launcher
  for p in $pictures; do echo "usr/share/devkit-installer/orvel-070/$p"; done
}
expected_files | sort >"$work/expected"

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
  [[ $(dpkg-deb -f "$deb" Architecture) == "$arch" ]] || fail "$arch .deb says Architecture $(dpkg-deb -f "$deb" Architecture)"
  local depends
  depends=$(dpkg-deb -f "$deb" Depends)
  for dep in libc6 libstdc++6 libx11-6 libpng16-16 wget xz-utils procps coreutils tar; do
    [[ ", $depends," == *", $dep"[\ ,]* ]] || fail "$arch .deb does not depend on $dep ($depends)"
  done

  dpkg-deb -x "$deb" "$out/tree"
  for bin in usr/bin/devkit-installer usr/bin/swallow home/root/xzsize/xzindex; do
    [[ $(machine_of "$out/tree/$bin") == "$machine" ]] || fail "$arch .deb: $bin is $(machine_of "$out/tree/$bin"), not $machine"
  done
  check_named_paths "$out/tree" usr/bin/devkit-launcher
  check_named_paths "$out/tree" usr/lib/systemd/system/devkit-installer.service
  check_named_paths "$out/tree" usr/lib/systemd/system/devkit-announcer.service
  echo "package: $arch .deb checked ($(wc -l <"$out.files") files; Depends: $depends)"
}

check_deb "$native" amd64 "Advanced Micro Devices X86-64"
check_deb "$arm" armhf ARM

# A board image without dpkg takes the install tree as it is.
tree=$work/destdir
DESTDIR=$tree cmake --install "$native" --prefix /usr --strip >/dev/null
(cd "$tree" && find . -type f -o -type l | sed 's|^\./||' | sort) >"$work/destdir.files"
diff -u "$work/expected" "$work/destdir.files" || fail "DESTDIR install does not hold the expected files"
check_named_paths "$tree" usr/bin/devkit-launcher

# The installed launcher runs the installer from the picture directory's
# parent and reboots only on status 0. The tree is not at /usr, so the
# wrapper's defaults are pointed into it.
# launch INSTALLER [TREE]
launch() {
  local from=${2:-$tree}
  DEVKIT_INSTALLER=$1 DEVKIT_PICTURES=$from/usr/share/devkit-installer/orvel-070 \
    DEVKIT_REBOOT="touch '$work/rebooted'" "$from/usr/libexec/devkit-installer/launcher"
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
# server: it must find every picture from where the launcher starts it.
exec {numbers}< <(Xvfb -displayfd 1 -screen 0 800x480x24 -nolisten tcp 2>/dev/null)
xvfb=$!
read -r -t 30 number <&"$numbers" || fail "Xvfb did not start"
display=:$number
# run_installed NAME TREE SECONDS COMMAND...
run_installed() {
  local name=$1 from=$2 seconds=$3; shift 3
  printf '#!/bin/sh\nexec timeout %s %s\n' "$seconds" "$*" >"$work/$name"
  chmod +x "$work/$name"
  rm -f "$work/rebooted"
  status=0; DISPLAY=$display launch "$work/$name" "$from" >"$work/$name.out" 2>"$work/$name.err" || status=$?
  # timeout's 124: still running on its menu when stopped.
  [[ $status == 124 ]] || fail "installed $name ended with status $status: $(head -3 "$work/$name.err")"
  ! grep -q "Cannot load image" "$work/$name.err" || fail "installed $name: $(grep -m1 "Cannot load image" "$work/$name.err")"
  [[ ! -e $work/rebooted ]] || fail "installed $name: rebooted after status $status"
}
run_installed native "$tree" 2 "$tree/usr/bin/devkit-installer"
arm_tree=$work/deb-armhf/tree
run_installed arm "$arm_tree" 8 qemu-arm -L / "$arm_tree/usr/bin/devkit-installer"

if [[ $failures == 0 ]]; then
  echo "package: .deb (amd64, armhf), DESTDIR tree and launcher checked"
else
  echo "package: $failures check(s) failed"
  exit 1
fi
