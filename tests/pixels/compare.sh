#!/usr/bin/env bash
# The ARM build must put exactly the pixels of the native build on the screen.
# Renders the same scenes with both builds' scene renderer and both builds'
# program on one Xvfb, and compares what the server shows byte for byte.
# Before comparing, each side must have drawn the menu (its pictures at
# their places, tests/pixels/menu_check) and each program must still be
# running on it: two screens that both failed to draw are not "identical".
# Usage: tests/pixels/compare.sh NATIVE-BUILD ARM-BUILD [OUT-DIR]
set -euo pipefail
native=$(cd "$1" && pwd)
arm=$(cd "$2" && pwd)
out=${3:-$arm/pixels}
emulator=(qemu-arm -L /)
rm -rf "$out" && mkdir -p "$out/native" "$out/arm"

# Xvfb picks a free display itself and tells us once it accepts clients.
exec {numbers}< <(Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp 2>/dev/null)
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
read -r -t 30 number <&"$numbers" || { echo "pixels: Xvfb did not start"; exit 1; }
export DISPLAY=:$number

"$native/tests/scenes" "$native" "$out/native"
"${emulator[@]}" "$arm/tests/scenes" "$native" "$out/arm"
status=0
for side in native arm; do
  if ! "$native/tests/menu_check" "$native" "$out/$side/menu.rgb" 1024x768 2>"$out/$side/menu-check.txt"; then
    cat "$out/$side/menu-check.txt"
    echo "pixels: the $side scene renderer did not draw the menu"
    status=1
  fi
done

# The program itself on its menu, from the same pictures.
program_menu() {
  local dir=$1; shift
  (cd "$native" && exec "$@" >/dev/null 2>"$dir/program.err") &
  local pid=$!
  sleep "${WAIT:-4}"
  # Then until the screen holds still for three looks in a row: a slow start
  # (pictures still loading under emulation) must not be taken for the menu.
  local same=0
  "$native/tools/screenshot/screenshot" "$dir/program-menu.png"
  for _ in $(seq 60); do
    sleep 1
    "$native/tools/screenshot/screenshot" "$dir/look.png"
    if cmp -s "$dir/look.png" "$dir/program-menu.png"; then
      same=$((same + 1))
      [[ $same -ge 2 ]] && break
    else
      same=0
      mv "$dir/look.png" "$dir/program-menu.png"
    fi
  done
  rm -f "$dir/look.png"
  # Still running on its menu: a program that died leaves a frame too.
  local ran=yes drawn=yes code=0
  kill -0 "$pid" 2>/dev/null || ran=no
  "$native/tests/menu_check" "$native" 2>"$dir/menu-check.txt" || drawn=no
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || code=$?
  if [[ $ran == no ]]; then
    echo "pixels: $(basename "$dir") program ended (status $code) before its menu was compared: $(head -3 "$dir/program.err")"
    return 1
  fi
  if [[ $drawn == no ]]; then
    cat "$dir/menu-check.txt"
    echo "pixels: $(basename "$dir") program's screen is not the menu"
    return 1
  fi
}
program_menu "$out/native" "$native/devkit-installer" || status=1
WAIT=12 program_menu "$out/arm" "${emulator[@]}" "$arm/devkit-installer" || status=1

for scene in menu progress dialog; do
  if cmp -s "$out/native/$scene.rgb" "$out/arm/$scene.rgb"; then
    echo "pixels: $scene identical"
  else
    echo "pixels: $scene DIFFERS (see $out/native/$scene.png and $out/arm/$scene.png)"
    status=1
  fi
done
# Screenshots of the program are PNGs written by the same native tool, so
# equal pixels give equal files.
if cmp -s "$out/native/program-menu.png" "$out/arm/program-menu.png"; then
  echo "pixels: program menu identical"
else
  echo "pixels: program menu DIFFERS (see $out/native/program-menu.png and $out/arm/program-menu.png)"
  status=1
fi
# The pictures, drawn at build time by each build's own picture generator.
for picture in "$native"/orvel-070/*.png; do
  name=$(basename "$picture")
  if ! cmp -s "$picture" "$arm/orvel-070/$name"; then
    echo "pixels: picture $name DIFFERS between the builds"
    status=1
  fi
done
[[ $status == 0 ]] && echo "pixels: all pictures identical"
exit $status
