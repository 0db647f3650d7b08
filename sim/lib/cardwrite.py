#!/usr/bin/python3
"""The simulated card's faults, played by the dd wrapper (sim/lib/init.sh)
when `simctl card fault` set one: takes dd's arguments, reads the stream from
standard input and writes it onto the card the way a bad card would.

  fake:SIZE    a counterfeit card: it claims its whole size, but a write at
               position P lands at P mod SIZE (it wraps to the start)
  flip:OFFSET  the byte at card position OFFSET changes on its way
  readonly     the card cannot be opened for writing
  slow:BPS     the card takes BPS bytes a second (slower than the stream)

Prints dd's kind of summary on standard error; exit status 1 as dd's when the
card cannot be written.
"""
import os
import sys
import time

# job/values.h's values, put beside the simulator's state by sim/lib/init.sh.
sys.path.insert(0, os.environ.get("SIM_RUN", "/run/sim"))
from values import CARD_DEVICE as CARD  # noqa: E402
CHUNK = 1 << 20


def dd_number(text):
    """dd's block size: bytes, or with c w b K M G (powers of 1024), kB MB GB."""
    units = {"c": 1, "w": 2, "b": 512, "K": 1 << 10, "M": 1 << 20, "G": 1 << 30,
             "kB": 1000, "MB": 1000 ** 2, "GB": 1000 ** 3}
    for unit in sorted(units, key=len, reverse=True):
        if text.endswith(unit):
            return int(text[:-len(unit)]) * units[unit]
    return int(text)


def main():
    fault = sys.argv[1]
    args = dict(a.split("=", 1) for a in sys.argv[2:] if "=" in a)
    bs = dd_number(args.get("bs", "512"))
    start = dd_number(args.get("seek", "0")) * bs
    name, _, value = fault.partition(":")
    if name == "readonly":
        sys.stderr.write("dd: failed to open '%s': Read-only file system\n" % CARD)
        return 1
    # simctl stores the fault's sizes in bytes
    wrap = int(value) if name == "fake" else 0
    flip = int(value) if name == "flip" else -1
    rate = int(value) if name == "slow" else 0
    begun = time.monotonic()
    fd = os.open(CARD, os.O_WRONLY)
    written = 0
    stdin = open(args["if"], "rb") if "if" in args else sys.stdin.buffer
    while True:
        piece = stdin.read(CHUNK)
        if not piece:
            break
        pos = start + written
        if pos <= flip < pos + len(piece):
            b = bytearray(piece)
            b[flip - pos] ^= 0xFF
            piece = bytes(b)
        view = memoryview(piece)
        while view:
            at = pos % wrap if wrap else pos
            n = min(len(view), wrap - at) if wrap else len(view)
            os.pwrite(fd, view[:n], at)
            view = view[n:]
            pos += n
        written += len(piece)
        if rate:
            time.sleep(max(0.0, begun + written / rate - time.monotonic()))
    os.fsync(fd)
    os.close(fd)
    sys.stderr.write("%d bytes copied (card fault %s)\n" % (written, fault))
    return 0


if __name__ == "__main__":
    sys.exit(main())
