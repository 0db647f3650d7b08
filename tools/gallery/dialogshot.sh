#!/usr/bin/env bash
# Shows a dialog on a private Xvfb and screenshots it.
# Usage: tools/gallery/dialogshot.sh [--screen WxH] BUILD-DIR OUT.png [SCREEN.png] [MESSAGE]
set -euo pipefail
size=1024x768
if [[ ${1:-} == --screen ]]; then
  size=${2:?--screen wants WIDTHxHEIGHT, e.g. 800x480}
  [[ $size =~ ^[0-9]+x[0-9]+$ ]] || { echo "dialogshot.sh: --screen wants WIDTHxHEIGHT, e.g. 800x480" >&2; exit 2; }
  shift 2
fi
build=${1:?usage: dialogshot.sh [--screen WxH] BUILD-DIR OUT.png [SCREEN.png] [MESSAGE]}
shift
tool="$build/tools/gallery/dialogshot"
[[ -x "$tool" ]] || { echo "dialogshot.sh: build $tool first (cmake --build $build --target dialogshot)" >&2; exit 1; }
command -v Xvfb >/dev/null || { echo "dialogshot.sh: Xvfb missing (package xvfb, tools/deps.sh)" >&2; exit 1; }

exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 "${size}x24" -nolisten tcp >/dev/null 2>&1 &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null || true' EXIT
read -r -t 20 -u "$fd" number || { echo "dialogshot.sh: Xvfb did not start" >&2; exit 1; }
DISPLAY=":$number" "$tool" "$@"
