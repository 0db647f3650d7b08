# Sizes for the card, sourced by sim/sandbox and simctl (mkimage parses the
# same forms in Python). size_bytes TEXT prints TEXT as a byte count: a whole
# number of bytes, or with a unit K M G T (powers of 1024; KiB... the same;
# KB MB GB TB: powers of 1000), terms added with +: 5G, 4831838208,
# 4G+500M+12345. A negative, malformed or too large size (past 2^63 - 1, the
# largest file) prints why on stderr and returns 1. Bash's arithmetic is
# signed 64-bit and wraps silently, so every step is checked before it is
# taken.
SIZE_MAX=9223372036854775807

size_bytes() {
  local text=$1 total=0 term digits unit scale n
  if [[ $text == -* ]]; then
    echo "'$text': a size cannot be negative" >&2
    return 1
  fi
  local units='([KkMmGgTt](iB|B)?)?'
  if ! [[ $text =~ ^[0-9]+$units(\+[0-9]+$units)*$ ]]; then
    echo "'$text' is not a size (bytes, or with K M G T: 256M, 5G, 4G+500M+12345)" >&2
    return 1
  fi
  local IFS=+
  for term in $text; do
    digits=${term%%[!0-9]*}
    unit=${term#"$digits"}
    while [[ $digits == 0?* ]]; do digits=${digits#0}; done
    # More than 19 digits, or 19 that sort past the limit: too large before
    # bash ever sees the number.
    if (( ${#digits} > 19 )) || [[ ${#digits} == 19 && $digits > $SIZE_MAX ]]; then
      echo "'$text' is too large (at most $SIZE_MAX bytes)" >&2
      return 1
    fi
    n=$((10#$digits))
    case $unit in
      "") scale=1 ;;
      [Kk]B) scale=1000 ;;      [Kk]|[Kk]iB) scale=1024 ;;
      [Mm]B) scale=1000000 ;;   [Mm]|[Mm]iB) scale=1048576 ;;
      [Gg]B) scale=1000000000 ;; [Gg]|[Gg]iB) scale=1073741824 ;;
      [Tt]B) scale=1000000000000 ;; [Tt]|[Tt]iB) scale=1099511627776 ;;
    esac
    if (( n > SIZE_MAX / scale || n * scale > SIZE_MAX - total )); then
      echo "'$text' is too large (at most $SIZE_MAX bytes)" >&2
      return 1
    fi
    total=$((total + n * scale))
  done
  echo "$total"
}

# card_speed TEXT prints the card's speeds W:R (bytes per second writing and
# reading, each a size as above; 0 leaves that way unthrottled) in bytes, or
# off for both unthrottled; returns 1 with why on stderr for anything else.
card_speed() {
  local w r
  if [[ $1 == off ]]; then echo off; return 0; fi
  if [[ $1 != *:* || $1 == *:*:* ]]; then
    echo "'$1' is not W:R (bytes per second writing and reading, e.g. 20MB:40MB) or off" >&2
    return 1
  fi
  w=$(size_bytes "${1%:*}") && r=$(size_bytes "${1#*:}") || return 1
  if [[ $w == 0 && $r == 0 ]]; then echo off; else echo "$w:$r"; fi
}
