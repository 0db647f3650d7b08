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
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sim", "lib"))
from xtest import X, tile_centre  # noqa: E402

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


def say(text):
    # one write for the whole line: the installer writes to the same output,
    # and a print() may put the line feed in a write of its own
    os.write(1, ("run.sh: " + text + "\n").encode())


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
            # under a dot name first: a run killed meanwhile leaves no half-made dialog-N.png
            part = os.path.join(self.args.shots, ".dialog.part.png")
            if subprocess.run([self.args.screenshot, part], stderr=subprocess.DEVNULL).returncode == 0:
                os.replace(part, name)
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
    x = X(wait=10.0)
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
            word = words.pop(0)
            say("pressing " + word)
            x.key(KEYS[word], shift=word.startswith("Shift+"))
            time.sleep(KEY_GAP)
            continue
        time.sleep(0.1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
