#!/usr/bin/env python3
"""Input through XTest on $DISPLAY, for the shell tests that drive the real
installer: `xinput.py click X Y`, `xinput.py key KEYSYM-NAME` (e.g. Escape),
`xinput.py tile N WxH` (the centre of catalogue tile N, 1-3, on a screen of
that size, laid out as the menu does). Exit status 1 when no display."""
import ctypes
import sys
import time

x11 = ctypes.CDLL("libX11.so.6")
xtst = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]


def tile_centre(tile, screen):
    w, h = (int(v) for v in screen.split("x"))
    third = (w - 24) // 3
    u = third - 48 if third > 52 else 4
    top = (h - 72) // 3
    k = (w - 80) // 20 + 48 + u // 2
    group, row = [(0, 0), (0, 1), (1, 0)][tile - 1]
    return group * (k + u) + u + 24, top + row * (u // 2 + 96) + 24


def main(argv):
    d = x11.XOpenDisplay(None)
    if not d:
        print("xinput.py: no X display", file=sys.stderr)
        return 1
    if argv[0] in ("click", "tile"):
        x, y = (int(argv[1]), int(argv[2])) if argv[0] == "click" else tile_centre(int(argv[1]), argv[2])
        xtst.XTestFakeMotionEvent(d, -1, x, y, 0)
        x11.XFlush(d)
        time.sleep(0.2)
        for down in (1, 0):
            xtst.XTestFakeButtonEvent(d, 1, down, 0)
            x11.XFlush(d)
            time.sleep(0.1)
    elif argv[0] == "key":
        code = x11.XKeysymToKeycode(d, x11.XStringToKeysym(argv[1].encode()))
        for down in (1, 0):
            xtst.XTestFakeKeyEvent(d, code, down, 0)
            x11.XFlush(d)
            time.sleep(0.1)
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


sys.exit(main(sys.argv[1:]))
