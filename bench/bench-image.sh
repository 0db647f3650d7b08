# The job benchmarks' image, made once into DIR (sourced; bench_image DIR):
# 1 GiB in 1 MiB blocks, 5 of every 16 random (incompressible-ish, like a
# full card), as ubuntu-12.04.xz with a latest.txt beside it.
bench_image() {
  local images=$1
  [[ -s "$images/ubuntu-12.04.xz" ]] && return
  mkdir -p "$images"
  python3 -c '
import os, sys
zero = bytes(1 << 20)
for i in range(1024):
    sys.stdout.buffer.write(os.urandom(1 << 20) if i % 16 < 5 else zero)
' | xz -0 -T0 > "$images/ubuntu-12.04.xz.tmp"
  mv "$images/ubuntu-12.04.xz.tmp" "$images/ubuntu-12.04.xz"
  echo 1.05 > "$images/latest.txt"
}
