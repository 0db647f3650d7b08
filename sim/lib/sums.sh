#!/usr/bin/env bash
# Publishes SHA256SUMS for the images of a served directory, signed with a
# minisign secret key (one made with -W, no password), as the installer
# expects it: one line per archive, the SHA-256 of the decompressed image, two
# spaces and the archive's name; the trusted comment names file:SHA256SUMS.
# Usage: sums.sh DIR SECRET_KEY
set -euo pipefail
dir=${1:?usage: sums.sh DIR SECRET_KEY}
key=${2:?usage: sums.sh DIR SECRET_KEY}
tmp=$(mktemp "$dir/.SHA256SUMS.XXXXXX")
trap 'rm -f "$tmp" "$tmp.minisig"' EXIT
for archive in "$dir"/*.xz; do
  [[ -e $archive ]] || continue
  digest=$(xzcat "$archive" | sha256sum | cut -d' ' -f1)
  printf '%s  %s\n' "$digest" "${archive##*/}" >> "$tmp"
done
minisign -S -s "$key" -m "$tmp" -x "$tmp.minisig" -t "file:SHA256SUMS" </dev/null >/dev/null
mv "$tmp.minisig" "$dir/SHA256SUMS.minisig"
mv "$tmp" "$dir/SHA256SUMS"
