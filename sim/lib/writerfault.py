#!/usr/bin/python3
"""The simulated card's faults for devkit-write, played by the devkit-write
wrapper (sim/lib/init.sh) when `simctl card fault` set one:

  writerfault.py FAULT REAL-WRITER ARG... CARD

runs the real writer and makes the card behave as a bad one would, on a card
that is a regular file or a block device alike:

  readonly     the writer opens the card in a mount namespace of its own
               where the card's path is a read-only bind mount (of the card
               itself when it is a file; of a stand-in file when it is a block
               device, since a read-only mount does not stop writes to a
               device node): the open fails with EROFS, the card is untouched
  flip:OFFSET  the card does not keep the byte at card position OFFSET: when
               the writer says "written" (and again at "committed", for an
               offset inside the held start), that byte is flipped before the
               line is passed on, so a read-back sees it changed
  slow:BPS     a card that takes BPS bytes per second: the stream is taken
               in as fast as it comes (so the stages before the writer end
               early, as behind a card with a big cache) and handed to the
               writer at that pace
  fake:SIZE    a counterfeit card of SIZE bytes claiming the whole size: its
               writes at P landed at P mod SIZE in the writer's order, its
               reads at P give what sits at P mod SIZE. At "written" and at
               "committed" the card is rewritten so: [0, SIZE) and the
               image's range read as such a card would.

The writer's standard output goes through this player, every other
descriptor straight to it; its exit status (or signal) is passed on. A card
other than the build's (CARD_DEVICE) never sees a fault.
"""
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

# job/values.h's values, put beside the simulator's state by sim/lib/init.sh.
sys.path.insert(0, os.environ.get("SIM_RUN", "/run/sim"))
from values import CARD_DEVICE as CARD  # noqa: E402
CHUNK = 1 << 20
FIRST_SECTOR = 4096


def option(args, name):
    """The value after option NAME among the writer's arguments, as a number."""
    for i in range(len(args) - 1):
        if args[i] == name and args[i + 1].isdigit():
            return int(args[i + 1])
    return None


def card_size(fd):
    return os.lseek(fd, 0, os.SEEK_END)


def read_at(fd, at, n):
    out = bytearray()
    while len(out) < n:
        piece = os.pread(fd, min(CHUNK, n - len(out)), at + len(out))
        if not piece:
            break
        out += piece
    return bytes(out) + bytes(n - len(out))


def write_at(fd, data, at):
    view = memoryview(data)
    while view:
        n = os.pwrite(fd, view[:CHUNK], at)
        view = view[n:]
        at += n


def run_readonly(real, args):
    """exec the writer where the card's path is a read-only mount."""
    card = args[-1]
    source = card
    if not os.path.isfile(card):
        fd, source = tempfile.mkstemp(prefix="readonly-card.", dir="/dev/shm")
        os.close(fd)
    script = ('mount --bind "$1" "$2" && mount -o remount,bind,ro "$2" && '
              '{ [ "$1" = "$2" ] || rm -f "$1"; } && shift 2 && exec "$@"')
    os.execvp("unshare", ["unshare", "--mount", "--propagation", "private",
                          "sh", "-c", script, "sh", source, card, real] + args)


class Flip:
    def __init__(self, offset):
        self.offset = offset

    def played(self, fd, ranges, zeroed=None):
        """ranges: what the writer has just written, as (start, end); the
        zeroing of the held start is not the image and keeps its zeros."""
        for start, end in ranges:
            if start <= self.offset < end:
                b = bytearray(os.pread(fd, 1, self.offset))
                b[0] ^= 0xFF
                os.pwrite(fd, bytes(b), self.offset)


class Fake:
    """The counterfeit card's SIZE bytes, kept as they were before the writer
    started (in memory) and updated by each write range in order."""

    def __init__(self, fd, size):
        self.size = size
        self.store = bytearray(read_at(fd, 0, min(size, card_size(fd))))
        self.image = None

    def played(self, fd, ranges, zeroed=None):
        if self.size >= card_size(fd):
            return  # it holds the whole card: nothing wraps
        ranges = ([zeroed] if zeroed else []) + ranges
        for start, end in ranges:
            for at, k, n in self.pieces(start, end):
                self.store[k:k + n] = read_at(fd, at, n)
            if start < end:
                low, high = self.image or (start, end)
                self.image = (min(low, start), max(high, end))
        write_at(fd, self.store, 0)
        if self.image:
            for at, k, n in self.pieces(max(self.image[0], self.size), self.image[1]):
                write_at(fd, self.store[k:k + n], at)

    def pieces(self, start, end):
        """(card position, position on the fake, length) covering [start, end)."""
        at = start
        while at < end:
            k = at % self.size
            n = min(CHUNK, end - at, self.size - k)
            yield at, k, n
            at += n


def run_played(fault, real, args):
    name, _, value = fault.partition(":")
    offset = option(args, "-o") or 0
    held = option(args, "-H") or 0
    fd = os.open(args[-1], os.O_RDWR)
    player = Flip(int(value)) if name == "flip" else Fake(fd, int(value))
    control = option(args, "-c")
    kept = [control] if control is not None and control > 2 else []
    child = subprocess.Popen([real] + args, stdout=subprocess.PIPE, pass_fds=kept)
    # Only the writer keeps the pipeline's input and the control descriptor.
    null = os.open(os.devnull, os.O_RDONLY)
    os.dup2(null, 0)
    if kept:
        try:
            os.close(control)
        except OSError:
            pass
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, lambda s, _f: child.send_signal(s))
    signal.signal(signal.SIGPIPE, signal.SIG_IGN)
    length = 0
    for line in child.stdout:
        words = line.split()
        if words[:1] == [b"written"] and len(words) == 2:
            length = int(words[1])
            # the held range was zeroed first, then the rest written
            player.played(fd, [(offset + held, offset + max(length, held))], zeroed=(offset, offset + held))
        elif words == [b"committed"]:
            head = min(held, length)
            first = min(head, FIRST_SECTOR)
            player.played(fd, [(offset + first, offset + head), (offset, offset + first)])
        os.fsync(fd)
        try:
            sys.stdout.buffer.write(line)
            sys.stdout.buffer.flush()
        except OSError:
            pass
    status = child.wait()
    os.close(fd)
    if status < 0:
        signal.signal(-status, signal.SIG_DFL)
        os.kill(os.getpid(), -status)
    return status


def run_slow(bps, real, args):
    """The writer fed at bps bytes per second from a buffer that takes in
    the whole stream at once."""
    control = option(args, "-c")
    kept = [control] if control is not None and control > 2 else []
    child = subprocess.Popen([real] + args, stdin=subprocess.PIPE, pass_fds=kept)
    if kept:
        try:
            os.close(control)
        except OSError:
            pass
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, lambda s, _f: child.send_signal(s))
    signal.signal(signal.SIGPIPE, signal.SIG_IGN)
    pieces, ended, lock = [], [False], threading.Condition()

    def take():
        while True:
            piece = os.read(0, CHUNK)
            with lock:
                if not piece:
                    ended[0] = True
                else:
                    pieces.append(piece)
                lock.notify()
            if not piece:
                return

    threading.Thread(target=take, daemon=True).start()
    start, sent = time.monotonic(), 0
    try:
        while True:
            with lock:
                while not pieces and not ended[0]:
                    lock.wait()
                if not pieces:
                    break
                piece = pieces.pop(0)
            for at in range(0, len(piece), 65536):
                part = piece[at:at + 65536]
                due = start + (sent + len(part)) / bps
                time.sleep(max(0.0, due - time.monotonic()))
                child.stdin.write(part)
                child.stdin.flush()
                sent += len(part)
        child.stdin.close()
    except (BrokenPipeError, OSError):
        pass
    status = child.wait()
    if status < 0:
        signal.signal(-status, signal.SIG_DFL)
        os.kill(os.getpid(), -status)
    return status


def main():
    fault, real, args = sys.argv[1], sys.argv[2], sys.argv[3:]
    if not args or args[-1] != CARD or fault in ("", "none"):
        os.execv(real, [real] + args)
    if fault == "readonly":
        run_readonly(real, args)
    if fault.startswith("slow:"):
        return run_slow(int(fault[5:]), real, args)
    return run_played(fault, real, args)


if __name__ == "__main__":
    sys.exit(main())
