#!/bin/sh
# getxzsize.sh URL: prints the decompressed size in bytes of the xz file at
# URL, or nothing when it cannot be found out. Downloads only what it needs:
# one HEAD request for the file size, then Range requests for each stream's
# footer, index and header (a few KiB, whatever the image size), which
# xzindex (beside this script) adds up over every block and stream.
#
# No shell arithmetic: sizes and offsets pass 4 GiB, so xzindex hands over
# every number the requests need and the shell only passes them on.
#
# A full temporary directory is said on stdout (the line is no size, so the
# installer shows it as the probe's news) instead of passing for a server
# that gave no size. TERM, INT and HUP end it cleanly: its directory goes.
url=$1
[ -n "$url" ] || exit 1
helper=$(dirname "$0")/xzindex
tmp=${TMPDIR:-/tmp}
fail() {
  avail=$(df -Pk "$tmp" 2>/dev/null | awk 'NR == 2 { print $4 }')
  [ "$avail" = 0 ] && echo "getxzsize: no space left in $tmp"
  exit 1
}
work=$(mktemp -d "$tmp/getxzsize.XXXXXX") || fail
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP

# --spider asks with HEAD; wget prints the response headers (-S) on stderr.
wget -q -t 1 -T 10 --spider -S "$url" 2>"$work/headers" || fail
size=$(sed -n 's/^ *[Cc]ontent-[Ll]ength: *\([0-9][0-9]*\).*/\1/p' "$work/headers" | tail -n 1)
[ -n "$size" ] || fail

# fetch START LAST LENGTH: bytes START..LAST into $work/START.bin. wget only
# accepts a partial answer that begins where it expects, hence --start-pos
# beside our own Range header; the Content-Range check and head -c make sure
# a server that ignores the range cannot make us read more.
fetch() {
  wget -q -S -t 1 -T 10 -O - --start-pos="$1" --header="Range: bytes=$1-$2" "$url" \
    2>"$work/headers" | head -c "$3" >"$work/part" || return 1
  grep -q "^ *[Cc]ontent-[Rr]ange: *bytes $1-$2/$size" "$work/headers" || return 1
  [ "$(wc -c <"$work/part")" -eq "$3" ] || return 1
  mv "$work/part" "$work/$1.bin"
}

# xzindex resumes each round where the last one stopped (its state is in
# $work) and fetches bigger ranges where streams are tiny, so the rounds are
# about one per stream of a normal image; the limit only stops a loop.
rounds=0
while [ "$rounds" -lt 10000 ]; do
  rounds=$((rounds + 1))
  answer=$("$helper" "$size" "$work" 2>/dev/null)
  case $? in
    0) echo "$answer"; exit 0 ;;
    10) case $answer in *[!0-9\ ]*|'') exit 1 ;; esac
        fetch $answer || fail ;;
    *) exit 1 ;;
  esac
done
exit 1
