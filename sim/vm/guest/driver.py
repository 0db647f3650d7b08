#!/usr/bin/python3
"""The hand on the emulated board: drives the installer that systemd started
on the package's X server, with XTest, as a user at the screen would, and
writes what it saw as KEY=VALUE lines (times are the guest's uptime) and
screenshots into the results directory.

  driver.py install OUT   the Ubuntu tile clicked, the progress screen, the
                          reboot question answered with OK
  driver.py update OUT    the offer, Update clicked, the new installer's menu

Screens are told apart by the pixels sim/lib/fleet-board.py samples: the
network indicator at (972, 756) green on the menu, the trough's corner at
(950, 199) black on the progress screen, the reboot question a window 88
pixels high with OK at (30, 56) within it. The update offer is drawn at the
bottom right: the "Update" button from (W-82, H-50), 75 x 25.
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xtest import X, tile_centre  # noqa: E402

W, H = 1024, 768
GREEN, WHITE = 0x00c800, 0xffffff
QUESTION_HEIGHT, OK_X, OK_Y = 88, 30, 56
AWAY = (600, 140)
SHOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "screenshot")


def uptime():
    with open("/proc/uptime") as f:
        return float(f.read().split()[0])


class Run:
    def __init__(self, out):
        self.out = out
        self.facts = {"result": "ok"}

    def say(self, key, value):
        self.facts[key] = value
        with open(os.path.join(self.out, "driver.txt"), "w") as f:
            for k, v in self.facts.items():
                f.write("%s=%s\n" % (k, v))
        with open("/dev/console", "w") as console:
            console.write("devkit-vm: %s=%s\n" % (key, value))

    def mark(self, key):
        self.say(key, "%.2f" % uptime())

    def fail(self, why):
        if self.facts["result"] == "ok":
            self.say("result", why.replace(" ", "_"))
        return 1

    def shot(self, name):
        path = os.path.join(self.out, name + ".png")
        status = subprocess.call([SHOT, path])
        self.say("shot." + name, "ok" if status == 0 else "status-%d" % status)


def wait_until(limit, what, step=0.1):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        got = what()
        if got:
            return got
        time.sleep(step)
    return None


def main_window(x):
    for w, width, height in x.windows():
        if (width, height) == (W, H):
            return w
    return None


def menu_up(x):
    w = main_window(x)
    return w if w and x.pixel(w, 972, 756) == GREEN else None


def install(run, x):
    window = wait_until(240, lambda: menu_up(x), 0.5)
    if not window:
        return run.fail("no menu with the network up")
    run.mark("menu")
    time.sleep(1)
    run.shot("menu")
    run.mark("click")
    x.click(*tile_centre(1, (W, H)), pause=0.1)
    x.move(*AWAY)

    shot_taken = [False]

    def question():
        if not run.facts.get("progress") and x.pixel(window, 950, 199) == 0:
            run.mark("progress")
        if run.facts.get("progress") and not shot_taken[0] and \
                uptime() - float(run.facts["progress"]) > 4:
            shot_taken[0] = True
            run.shot("progress")
        for w, width, height in x.windows():
            if height == QUESTION_HEIGHT and w != window:
                return w
        return None
    dialog = wait_until(900, question, 0.2)
    if not dialog:
        return run.fail("no reboot question")
    run.mark("question")
    time.sleep(0.5)
    run.shot("question")
    at = x.origin(dialog)
    if not at:
        return run.fail("the question went away")
    run.mark("ok")
    x.click(at[0] + OK_X, at[1] + OK_Y, pause=0.1)
    x.move(*AWAY)
    return 0


def ink(x, window, x0, y0, x1, y1):
    """How many pixels of the area, every second one each way, are not white."""
    count = 0
    for y in range(y0, y1 + 1, 2):
        for xx in range(x0, x1 + 1, 2):
            p = x.pixel(window, xx, y)
            count += p is not None and p != WHITE
    return count


def installer_pid():
    try:
        return int(subprocess.check_output(["pidof", "-s", "devkit-installer"]).split()[0])
    except (subprocess.CalledProcessError, IndexError, ValueError):
        return None


def update(run, x):
    window = wait_until(240, lambda: menu_up(x), 0.5)
    if not window:
        return run.fail("no menu with the network up")
    run.mark("menu")
    if not wait_until(60, lambda: ink(x, window, W - 82, H - 50, W - 7, H - 25) > 100, 1):
        return run.fail("no update offered")
    run.mark("offer")
    run.shot("offer")
    before = installer_pid()
    run.say("pid_before", before)
    run.mark("click")
    x.click(W - 82 + 37, H - 50 + 12, pause=0.1)
    x.move(*AWAY)
    # The updated installer is another process (its window may well get the
    # old one's id back), its menu up with no offer.
    if not wait_until(300, lambda: installer_pid() not in (None, before), 0.5):
        return run.fail("no new installer process")
    run.say("pid_after", installer_pid())
    new = wait_until(120, lambda: menu_up(x), 0.5)
    if not new:
        return run.fail("the new installer shows no menu")
    run.mark("restarted")
    time.sleep(2)
    run.shot("updated")
    run.say("offer_after", ink(x, new, W - 82, H - 50, W - 7, H - 25))
    return 0


def main(argv):
    if len(argv) != 2 or argv[0] not in ("install", "update"):
        print(__doc__, file=sys.stderr)
        return 2
    run = Run(argv[1])
    run.mark("driver")
    try:
        x = X(wait=240)
    except OSError:
        return run.fail("no X server")
    run.mark("x")
    status = (install if argv[0] == "install" else update)(run, x)
    run.mark("done")
    return status


sys.exit(main(sys.argv[1:]))
