#!/usr/bin/env bash
# Publishes the images of a served directory as a lab does, with
# tools/publish-images: each NAME.xz decoded into a sparse raw image, then
# its archive and block map written again, and SHA256SUMS with its minisign
# signature (a key made with -W, no password) bound to the board's image
# directory SERVER_PATH and a serial. Further options go to publish-images
# (--serial N, --form decoded).
# Usage: publish.sh DIR SECRET_KEY SERVER_PATH [OPTION...]
set -euo pipefail
usage="usage: publish.sh DIR SECRET_KEY SERVER_PATH [OPTION...]"
dir=${1:?$usage} key=${2:?$usage} server_path=${3:?$usage}
shift 3
tool=$(cd "$(dirname "$0")/../.." && pwd)/tools/publish-images
raw=$(mktemp -d "${TMPDIR:-/tmp}/publish-raw.XXXXXX")
trap 'rm -rf "$raw"' EXIT
for archive in "$dir"/*.xz; do
  [[ -e $archive ]] || continue
  name=${archive##*/}
  xzcat "$archive" | cp --sparse=always /dev/stdin "$raw/${name%.xz}"
done
"$tool" --key "$key" --dir "$server_path" "$@" "$raw" "$dir" >/dev/null
