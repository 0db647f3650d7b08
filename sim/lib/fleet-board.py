#!/usr/bin/python3
"""One board of sim/fleet: runs inside the board's own namespaces (its /tmp,
card and Xvfb, made by sim/lib/init.sh), starts the real installer, waits at
the menu for the fleet's go, clicks a tile with XTest, answers the reboot
question with OK and checks what the board ended with. Writes KEY=VALUE
lines to --out:

  result     ok, or what went wrong first
  click, progress, question, exit   wall-clock times (0: not seen)
  estimate   the size the installer's probe found ("Aquire size N")
  count      the count file (COUNT_FILE); end: SWALLOW_END_FILE's
  announced  LATEST_FILE's first line
  card       ok when the card from 8 MiB on has the image's SHA-256
  head       ok when the first 8 MiB are still zeros
  status     the installer's exit status
  signed     ok when the installer took the signed list's line for the
             archive as served (--signed), else -

Screens are told apart by the pixels tests/e2e/installer_run.h samples: the
network indicator at (972, 756) is green or red on the menu, the trough's
corner at (950, 199) black on the progress screen; the reboot question and
its buttons are where the build's dialog-geometry (the installer's own
layout) puts them.
"""
import argparse
import os
import re
import subprocess
import sys
import time

from xtest import X
# job/values.h's values, put beside the simulator's state by sim/lib/init.sh.
sys.path.insert(0, os.environ.get("SIM_RUN", "/run/sim"))
from values import CARD_DEVICE, CARD_OFFSET, COUNT_FILE, LATEST_FILE, SWALLOW_END_FILE  # noqa: E402

W, H = 1024, 768
GREEN, RED = 0x00c800, 0xc80000
QUESTION = "Installation Complete. Press OK to reboot devkit."
OUTLINE = 2  # the shaded look's black ring around a button
TILES = [(285, 232), (285, 470), (807, 232)]
AWAY = (600, 140)  # the crosshair off the sampled pixels


def dialog_geometry(build, text, labels):
    """The dialog's size and its buttons' boxes (x0, y0, x1, y1) for a text
    and its labels on the board's screen, as the installer lays it out."""
    tool = os.path.join(build, "tools", "gallery", "dialog-geometry")
    out = subprocess.run([tool, str(W), str(H), text] + labels, capture_output=True,
                         text=True, check=True).stdout
    size, buttons = None, []
    for line in out.splitlines():
        word = line.split(" ")
        if word[0] == "window":
            size = (int(word[3]), int(word[4]))
        elif word[0] == "button":
            buttons.append(tuple(int(v) for v in word[1:5]))
    return size, buttons


def two_buttons(x, dialog, ok):
    """An error dialog may be as high as the reboot question, but its one
    button, OK, starts further right: where the question's OK has its black
    outline, the one-button dialog shows its background (as a little further
    left still). Waits for the first paint (the background the same twice,
    not black) first."""
    x0, y0, _, y1 = ok
    row = (y0 + y1) // 2
    seen = None
    end = time.time() + 2
    while time.time() < end:
        bg = x.pixel(dialog, x0 - OUTLINE - 4, row)
        if bg not in (None, 0) and bg == seen:
            edge = x.pixel(dialog, x0 - OUTLINE, row)
            return edge is not None and edge != bg
        seen = bg
        time.sleep(0.05)
    return False


def wait_until(limit, what, step=0.05):
    end = time.time() + limit
    while True:
        got = what()
        if got or time.time() >= end:
            return got
        time.sleep(step)


def read(path):
    try:
        with open(path) as f:
            return f.read().strip()
    except OSError:
        return "-"


def shell_ok(command):
    return subprocess.run(command, shell=True, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", required=True)
    p.add_argument("--tile", type=int, required=True)  # 1..3
    p.add_argument("--size", type=int, required=True)  # the image's raw bytes
    p.add_argument("--sha256", required=True)
    p.add_argument("--ready", required=True)  # written at the menu
    p.add_argument("--go", required=True)     # clicked once it exists
    p.add_argument("--version", required=True)  # the announcement expected
    p.add_argument("--timeout", type=float, default=600)
    p.add_argument("--out", required=True)
    p.add_argument("--signed", action="store_true")  # the server's list is signed
    args = p.parse_args()

    facts = {"result": "", "click": 0, "progress": 0, "question": 0, "exit": 0,
             "estimate": "-", "count": "-", "end": "-", "announced": "-",
             "card": "-", "head": "-", "status": "-", "signed": "-"}

    def fail(why):
        if not facts["result"]:
            facts["result"] = why

    x = X(os.environ["DISPLAY"], wait=0)
    (_, question_height), (ok, _) = dialog_geometry(args.build, QUESTION, ["OK", "Cancel"])
    # Not in /tmp: the size probe moves /tmp's content to another file system.
    out_path = "/dev/shm/installer-stdout"
    installer = None
    with open(out_path, "w") as out:
        installer = subprocess.Popen([os.path.join(args.build, "devkit-installer")],
                                     cwd=args.build, stdout=out, stderr=subprocess.STDOUT)
    try:
        def main_window():
            for w, width, height in x.windows():
                if (width, height) == (W, H):
                    return w
            return 0
        window = wait_until(30, main_window)
        if not window:
            fail("no installer window")
            return finish(args, facts, installer)
        x.move(*AWAY)
        if not wait_until(30, lambda: x.pixel(window, 972, 756) == GREEN):
            fail("no menu with the network up")
            return finish(args, facts, installer)
        with open(args.ready, "w") as f:
            f.write("%.3f\n" % time.time())
        if not wait_until(args.timeout, lambda: os.path.exists(args.go), 0.01):
            fail("no go")
            return finish(args, facts, installer)

        sx, sy = TILES[args.tile - 1]
        facts["click"] = time.time()
        x.click(sx + 24, sy + 24, pause=0.02)
        x.move(*AWAY)

        def question():
            if installer.poll() is not None:
                return -1
            if not facts["progress"] and x.pixel(window, 950, 199) == 0:
                facts["progress"] = time.time()
            for w, width, height in x.windows():
                if height == question_height and w != window:
                    facts["question"] = time.time()  # when it showed, not when told apart
                    return w if two_buttons(x, w, ok) else -2
            return 0
        dialog = wait_until(args.timeout, question, 0.1)
        if dialog in (0, -1, -2):
            facts["question"] = 0
            fail({0: "no reboot question", -1: "the installer ended before the question",
                  -2: "an error dialog instead of the reboot question"}[dialog])
            return finish(args, facts, installer)
        time.sleep(0.2)
        at = x.origin(dialog)
        if not at:
            fail("the question went away")
            return finish(args, facts, installer)
        x.click(at[0] + (ok[0] + ok[2]) // 2, at[1] + (ok[1] + ok[3]) // 2, pause=0.02)
        x.move(*AWAY)
        try:
            installer.wait(15)
        except subprocess.TimeoutExpired:
            fail("OK did not end the installer")
        return finish(args, facts, installer)
    finally:
        if installer.poll() is None:
            installer.kill()
            installer.wait()


def finish(args, facts, installer):
    if installer.poll() is not None:
        facts["exit"] = time.time()
        facts["status"] = installer.returncode
    try:
        with open("/dev/shm/installer-stdout") as f:
            text = f.read()
    except OSError:
        text = ""
    sizes = re.findall(r"^Aquire size (\d+) ", text, re.M)
    facts["estimate"] = sizes[-1] if sizes else "-"
    facts["count"] = read(COUNT_FILE)
    facts["end"] = read(SWALLOW_END_FILE)
    facts["announced"] = read(LATEST_FILE)
    digest = subprocess.run(["simctl", "card", "digest", str(CARD_OFFSET), str(args.size)],
                            capture_output=True, text=True).stdout.strip()
    facts["card"] = "ok" if digest == args.sha256 else "wrong"
    facts["head"] = "ok" if shell_ok("cmp -s -n %d %s /dev/zero" % (CARD_OFFSET, CARD_DEVICE)) else "touched"
    if args.signed:
        served = re.search(r"^ \+\+\+\+ Signed checksum of \S+ as served: [0-9a-f]{64} \+\+\+\+$", text, re.M)
        facts["signed"] = "ok" if served and " ++++ Card verified ++++" in text else "unchecked"
    if not facts["result"]:
        checks = [
            (facts["status"] == 0 and text.endswith("Returning 0\n"), "exit status %s" % facts["status"]),
            (facts["estimate"] == str(args.size), "estimate %s" % facts["estimate"]),
            (facts["count"] == str(args.size), "count %s" % facts["count"]),
            (facts["end"] == str(args.size + CARD_OFFSET), "end %s" % facts["end"]),
            (facts["announced"] == args.version, "announced %s" % facts["announced"]),
            (facts["card"] == "ok", "card wrong"),
            (facts["head"] == "ok", "first 8 MiB touched"),
            (not args.signed or facts["signed"] == "ok", "the signed list not checked"),
        ]
        for good, why in checks:
            if not good:
                facts["result"] = why
                break
        else:
            facts["result"] = "ok"
    with open(args.out + ".tmp", "w") as f:
        for k, v in facts.items():
            f.write("%s=%s\n" % (k, ("%.3f" % v) if isinstance(v, float) else v))
        f.write("stdout_tail=%s\n" % " | ".join(text.splitlines()[-3:]))
    os.replace(args.out + ".tmp", args.out)
    return 0 if facts["result"] == "ok" else 1


if __name__ == "__main__":
    sys.exit(main())
