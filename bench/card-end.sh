# The install pipeline's card end for the benchmarks' pipelines by hand
# (sourced): card_end stands where the installer runs devkit-write, reads the
# decoded image on its standard input, and commits once the stream is
# written, so a pipeline by hand pays for the same digest and held head.
# card_end DIGEST_COPY: the stream's digest file is copied there at the end.
# CARD_DEVICE, CARD_OFFSET, HELD_BYTES: job/values.h, beside the simulator's state.
source "${SIM_RUN:-/run/sim}/values.sh"
card_end() {
  local dir status
  dir=$(mktemp -d /dev/shm/card-end.XXXXXX)
  mkfifo "$dir/control"
  exec 7<>"$dir/control"
  mkdir "$dir/job"
  # a background command's input would be /dev/null without the explicit copy
  exec 8<&0
  devkit-write -o $CARD_OFFSET -H $HELD_BYTES -d "$dir/job" -c 7 "$CARD_DEVICE" <&8 8<&- > "$dir/said" &
  local writer=$!
  exec 8<&-
  until grep -q '^written' "$dir/said" 2>/dev/null || ! kill -0 $writer 2>/dev/null; do sleep 0.02; done
  echo commit >&7
  wait $writer && status=0 || status=$?
  exec 7>&-
  [[ $status -eq 0 ]] && cp "$dir/job/digest" "$1"
  rm -rf "$dir"
  return $status
}
