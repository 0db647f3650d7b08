#!/usr/bin/env python3
"""tools/run.sh's hand on the board: runs inside the sandbox (its X server is
in the sandbox's network namespace) and drives the installer through XTest.

  run-input.py --screen WxH [--pick N] [--keys "Tab Return ..."]
               [--answer ok|cancel] [--shots DIR --screenshot PROGRAM]
  run-input.py --check-keys "Tab Return ..."   (status 2 on an unknown key)

Once the installer's window is up (the menu), clicks tile N, then sends the
keys one by one; the word `dialog` among them waits until a dialog has come
and gone. With --answer every dialog is answered as it comes: ok presses
Enter (OK has the focus), cancel Tab then Enter (Cancel where there is one,
OK in a dialog that has nothing else). With --shots the screen is saved as
dialog-N.png before the answer. Prints what it does, one line each.

Dialogs are found as X sees them: any viewable top-level window besides the
installer's full-screen one."""
import argparse
import ctypes
import ctypes.util
import os
import subprocess
import sys
import time

# Our names (as the README gives them) and X's for the keys the installer reads.
KEYS = {
    "Tab": "Tab", "Shift+Tab": "Tab", "Left": "Left", "Right": "Right", "Up": "Up", "Down": "Down",
    "Return": "Return", "Enter": "Return", "space": "space", "Space": "space",
    "Escape": "Escape", "Esc": "Escape",
}
DIALOG_WORD = "dialog"
SETTLE = 1.5      # seconds from the window's mapping to a menu that takes input
DIALOG_SHOWN = 0.5  # a dialog is answered once it has been up this long
KEY_GAP = 0.4
IS_VIEWABLE = 2


class WindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
                ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong), ("class_", ctypes.c_int),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)


class X:
    def __init__(self):
        x = self.xlib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        t = self.xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                 ctypes.POINTER(ctypes.c_uint)]
        x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                           ctypes.POINTER(WindowAttributes)]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XStringToKeysym.restype = ctypes.c_ulong
        x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        x.XKeysymToKeycode.restype = ctypes.c_ubyte
        x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XSetErrorHandler.argtypes = [ERROR_HANDLER]
        t.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                           ctypes.c_ulong]
        t.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        t.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        # A dialog closes under our queries: its errors are no reason to end.
        self.handler = ERROR_HANDLER(lambda display, event: 0)
        x.XSetErrorHandler(self.handler)
        self.d = None
        for _ in range(200):
            self.d = x.XOpenDisplay(None)
            if self.d:
                break
            time.sleep(0.05)
        if not self.d:
            raise OSError("no X display " + os.environ.get("DISPLAY", "(none)"))
        self.root = x.XDefaultRootWindow(self.d)

    def windows(self):
        """(id, width, height) of the viewable top-level windows."""
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children = ctypes.POINTER(ctypes.c_ulong)()
        n = ctypes.c_uint()
        found = []
        if not self.xlib.XQueryTree(self.d, self.root, ctypes.byref(root), ctypes.byref(parent),
                                    ctypes.byref(children), ctypes.byref(n)):
            return found
        for i in range(n.value):
            a = WindowAttributes()
            if self.xlib.XGetWindowAttributes(self.d, children[i], ctypes.byref(a)) and \
                    a.map_state == IS_VIEWABLE:
                found.append((children[i], a.width, a.height))
        if children:
            self.xlib.XFree(children)
        self.xlib.XSync(self.d, 0)
        return found

    def move(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.d, -1, x, y, 0)
        self.xlib.XSync(self.d, 0)

    def click(self, x, y):
        self.move(x, y)
        time.sleep(0.2)
        for down in (1, 0):
            self.xtst.XTestFakeButtonEvent(self.d, 1, down, 0)
            self.xlib.XSync(self.d, 0)
            time.sleep(0.2)

    def key(self, name):
        """Presses and releases one key; the release in a later frame than the
        press, as a hand does (the installer reads a pass's last transition)."""
        codes = [self.code("Shift_L")] if name.startswith("Shift+") else []
        codes.append(self.code(KEYS[name]))
        for code in codes:
            self.xtst.XTestFakeKeyEvent(self.d, code, 1, 0)
            self.xlib.XSync(self.d, 0)
        time.sleep(0.15)
        for code in reversed(codes):
            self.xtst.XTestFakeKeyEvent(self.d, code, 0, 0)
            self.xlib.XSync(self.d, 0)

    def code(self, keysym_name):
        return self.xlib.XKeysymToKeycode(self.d, self.xlib.XStringToKeysym(keysym_name.encode()))


def tile_centre(tile, screen):
    """The centre of catalogue tile N, laid out as the menu does (as
    tests/board/xinput.py finds it)."""
    w, h = screen
    third = (w - 24) // 3
    u = third - 48 if third > 52 else 4
    top = (h - 72) // 3
    k = (w - 80) // 20 + 48 + u // 2
    group, row = [(0, 0), (0, 1), (1, 0)][tile - 1]
    return group * (k + u) + u + 24, top + row * (u // 2 + 96) + 24


def say(text):
    print("run.sh: " + text, flush=True)


def bad_keys(words):
    return [w for w in words if w not in KEYS and w != DIALOG_WORD]


class Dialogs:
    """Dialog windows as they come and go, and the answers given."""
    def __init__(self, x, main, args, started):
        self.x, self.main, self.args, self.started = x, main, args, started
        self.seen = {}      # window id -> when it was first seen
        self.answered = set()
        self.count = 0

    def step(self):
        """Looks at the windows once; returns whether a dialog is up."""
        up = [(w, width, height) for w, width, height in self.x.windows() if w != self.main]
        now = time.monotonic()
        for w, width, height in up:
            self.seen.setdefault(w, now)
            if self.args.answer and w not in self.answered and now - self.seen[w] >= DIALOG_SHOWN:
                self.answer(w, width, height)
        return bool(up)

    def answer(self, w, width, height):
        self.answered.add(w)
        self.count += 1
        saved = ""
        if self.args.shots:
            name = os.path.join(self.args.shots, "dialog-%d.png" % self.count)
            if subprocess.run([self.args.screenshot, name], stderr=subprocess.DEVNULL).returncode == 0:
                saved = ", the screen saved as %s" % name
        # Said first: the answer may end the installer, and the run kills us then.
        say("a dialog (%dx%d) came %.1f s after the menu; answering %s%s" % (
            width, height, self.seen[w] - self.started, "OK" if self.args.answer == "ok" else "Cancel", saved))
        if self.args.answer == "ok":
            self.x.key("Return")
        else:
            self.x.key("Tab")
            time.sleep(KEY_GAP)
            self.x.key("Return")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--screen", default="1024x768")
    p.add_argument("--pick", type=int, choices=(1, 2, 3))
    p.add_argument("--keys", default="")
    p.add_argument("--answer", choices=("ok", "cancel"))
    p.add_argument("--shots", default="")
    p.add_argument("--screenshot", default="")
    p.add_argument("--check-keys")
    args = p.parse_args()
    if args.check_keys is not None:
        bad = bad_keys(args.check_keys.split())
        if bad:
            print("run.sh: --keys: no key %s; the keys are %s, and the word %s" % (
                " ".join(bad), ", ".join(KEYS), DIALOG_WORD), file=sys.stderr)
            return 2
        return 0

    screen = tuple(int(v) for v in args.screen.split("x"))
    x = X()
    main_window = 0
    while not main_window:
        main_window = next((w for w, width, height in x.windows() if (width, height) == screen), 0)
        time.sleep(0.05)
    time.sleep(SETTLE)
    started = time.monotonic()
    aside = (screen[0] * 3 // 5, screen[1] * 2 // 11)  # off the tiles, where a click picks nothing
    x.move(*aside)
    dialogs = Dialogs(x, main_window, args, started)

    if args.pick:
        cx, cy = tile_centre(args.pick, screen)
        x.click(cx, cy)
        x.move(*aside)
        say("clicked tile %d at (%d, %d)" % (args.pick, cx, cy))
    words = args.keys.split()
    waiting = None  # for the word dialog: None, then "come", then "gone"
    while words or args.answer:
        up = dialogs.step()
        if words and words[0] == DIALOG_WORD:
            if waiting is None:
                waiting = "come"
            if waiting == "come" and up:
                waiting = "gone"
            elif waiting == "gone" and not up:
                waiting = None
                words.pop(0)
                time.sleep(0.5)  # the screen behind it back and taking keys
                continue
        elif words:
            say("pressing " + words[0])
            x.key(words.pop(0))
            time.sleep(KEY_GAP)
            continue
        time.sleep(0.1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
