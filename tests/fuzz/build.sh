#!/usr/bin/env bash
# Builds the fuzz targets with clang, outside the CMake build.
# Usage: tests/fuzz/build.sh OUTPUT_DIR   (leaves OUTPUT_DIR/png_fuzz, OUTPUT_DIR/digestlist_fuzz,
#        OUTPUT_DIR/blockmap_fuzz)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:?usage: build.sh OUTPUT_DIR}
mkdir -p "$out/generated"
# The build settings header, as CMake would write it with the defaults.
sed -e 's/@BUILD_TARGET@/orvel/' -e 's/@IMAGE_SET@/070/' -e 's/@SERVER_HOST@/127.0.0.1/' \
    -e 's/@BUILT_IN_VERSION@/1.05/' -e 's/@UPDATE_PUBLIC_KEY@//' -e 's/@MIN_LIST_SERIAL@/0/' \
    -e 's/^#cmakedefine01 VERIFY_CARD$/#define VERIFY_CARD 1/' \
    -e 's/^#cmakedefine01 REQUIRE_SIGNED_IMAGES$/#define REQUIRE_SIGNED_IMAGES 0/' \
    "$root/cmake/build_config.h.in" > "$out/generated/build_config.h"
clang++ -std=c++20 -g -O1 -ffp-contract=off -fsanitize=fuzzer,address,undefined \
    -fno-sanitize-recover=undefined -I"$root" -I"$out/generated" \
    "$root/tests/fuzz/png_fuzz.cpp" "$root/gfx/png.cpp" "$root/gfx/surface.cpp" \
    "$root/base/memory.cpp" "$root/base/format.cpp" \
    $(pkg-config --cflags --libs libpng) -o "$out/png_fuzz"
# The job's parser library (jobparse in job/CMakeLists.txt), as the job links it.
parse=$(sed -n 's/^set(JOB_PARSE_SOURCES \(.*\))$/\1/p' "$root/job/CMakeLists.txt")
[[ -n $parse ]] || { echo "build.sh: no JOB_PARSE_SOURCES in job/CMakeLists.txt" >&2; exit 1; }
parse_sources=()
for source in $parse; do parse_sources+=("$root/job/$source"); done
for target in digestlist blockmap; do
  clang++ -std=c++20 -g -O1 -ffp-contract=off -fsanitize=fuzzer,address,undefined \
      -fno-sanitize-recover=undefined -I"$root" \
      "$root/tests/fuzz/${target}_fuzz.cpp" "${parse_sources[@]}" \
      "$root/base/memory.cpp" "$root/base/format.cpp" "$root/base/file.cpp" "$root/base/time.cpp" \
      $(pkg-config --cflags --libs expat libcrypto) -o "$out/${target}_fuzz"
done
