#!/usr/bin/env python3
"""Input through XTest on $DISPLAY, for the shell tests that drive the real
installer: `xinput.py click X Y`, `xinput.py key KEYSYM-NAME` (e.g. Escape),
`xinput.py tile N WxH` (the centre of catalogue tile N, 1-3, on a screen of
that size, laid out as the menu does). Exit status 1 when no display."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sim", "lib"))
from xtest import X, tile_centre  # noqa: E402


def main(argv):
    if not argv or argv[0] not in ("click", "tile", "key"):
        print(__doc__, file=sys.stderr)
        return 2
    try:
        x = X(wait=0)
    except OSError:
        print("xinput.py: no X display", file=sys.stderr)
        return 1
    if argv[0] == "key":
        x.key(argv[1], hold=0.1)
    else:
        at = (int(argv[1]), int(argv[2])) if argv[0] == "click" else \
            tile_centre(int(argv[1]), tuple(int(v) for v in argv[2].split("x")))
        x.click(*at, pause=0.1)
    return 0


sys.exit(main(sys.argv[1:]))
