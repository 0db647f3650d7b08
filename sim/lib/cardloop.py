#!/usr/bin/python3
"""The simulated card as a block device: a loop device over a sparse file in
the sandbox's private /run/sim, throttled by the kernel's block I/O
controller to an SD card's speeds. sim/lib/init.sh sets it up, simctl makes
new cards with it, sim/sandbox cleans up after it.

  cardloop.py setup RUN W:R|off INIT [SIZE NODE]
                                   can this sandbox have loop cards? (status 1
                                   and why if not); with SIZE, attach too
  cardloop.py attach RUN SIZE NODE     a new empty card of SIZE bytes at NODE, the old one gone
  cardloop.py release RUN              the card's throttle off and its loop let go
  cardloop.py unthrottle RUN           the throttle off only (the sandbox before it is killed)
  cardloop.py speed RUN W:R|off        another speed for this card and the next ones
  cardloop.py sweep                    throttles and cgroups that dead sandboxes left behind

RUN is the simulator's state directory (/run/sim inside) as the caller sees
it. setup, run before the sandbox's root is switched, binds what the card
needs from the host into RUN/ctl: loop-control, and the root blkio cgroup
(cgroup v1, where a rule on the device holds buffered writeback too) or a
cgroup v2 of the sandbox's own with io.max. INIT is the namespace's PID 1,
moved into that cgroup so that all it starts is throttled.

The loop has autoclear set and one holder process keeps it open, so it
detaches itself once the last process of the sandbox is gone, however the
sandbox ends. A v1 rule outlives the device's binding, so a device and its
rule change hands together, under a lock that every sandbox takes on the
throttle file itself: a claim sweeps (the rules of unbound loop devices,
such as a SIGKILLed sandbox leaves), binds and sets its rule in one hold of
the lock, and release, sim/sandbox and a new speed touch a rule only while
its device is still bound to this sandbox's file. So no sandbox gets a
device with another's rule on it, nor takes the rule off a device another
has since claimed. (With v2 the rule is in the sandbox's own cgroup; the
sweep removes the empty ones.)
"""
import contextlib
import errno
import fcntl
import os
import signal
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import time

LOOP_SET_FD = 0x4C00
LOOP_CLR_FD = 0x4C01
LOOP_SET_STATUS64 = 0x4C04
LOOP_CONFIGURE = 0x4C0A
LOOP_CTL_GET_FREE = 0x4C82
LO_FLAGS_AUTOCLEAR = 4
SECTOR = 512
LARGEST = (1 << 63) - SECTOR  # the largest whole-sector size a file can have
V1 = "/sys/fs/cgroup/blkio"
V1_WRITE = "blkio.throttle.write_bps_device"
V1_READ = "blkio.throttle.read_bps_device"
CGROUP_PREFIX = "devkit-sim."


class Refused(Exception):
    pass


def write_text(path, text):
    with open(path, "w") as f:
        f.write(text)


def read_text(path, default=None):
    try:
        with open(path) as f:
            return f.read().strip()
    except OSError:
        if default is None:
            raise
        return default


def cgroup2_root():
    """The cgroup v2 mount that offers the io controller, or None."""
    with open("/proc/self/mountinfo") as f:
        for line in f:
            left, _, right = line.partition(" - ")
            if right.split()[0] == "cgroup2":
                root = left.split()[4]
                if "io" in read_text(root + "/cgroup.controllers", "").split():
                    return root
    return None


class Lock:
    """flock on a file every sandbox sees as the same inode."""
    def __init__(self, path):
        self.fd = os.open(path, os.O_RDONLY)

    def __enter__(self):
        fcntl.flock(self.fd, fcntl.LOCK_EX)

    def __exit__(self, *exc):
        os.close(self.fd)


def loop_bound(dev):
    """Whether block device MAJ:MIN is a loop device with a file behind it."""
    name = os.path.basename(os.path.realpath("/sys/dev/block/" + dev))
    return not name.startswith("loop") or os.path.exists("/sys/dev/block/%s/loop/backing_file" % dev)


def v1_rules(blkio):
    rules = set()
    for name in (V1_WRITE, V1_READ):
        for line in read_text(os.path.join(blkio, name), "").splitlines():
            dev, _, bps = line.partition(" ")
            if bps.strip() not in ("", "0"):
                rules.add(dev)
    return rules


def v1_set(blkio, dev, write, read):
    # 0 takes a rule away
    write_text(os.path.join(blkio, V1_WRITE), "%s %d\n" % (dev, write))
    write_text(os.path.join(blkio, V1_READ), "%s %d\n" % (dev, read))


def sweep_v1(blkio):
    for dev in v1_rules(blkio):
        if not loop_bound(dev):
            try:
                v1_set(blkio, dev, 0, 0)
            except OSError:
                pass


def sweep_v2(root):
    for name in os.listdir(root):
        group = os.path.join(root, name)
        if name.startswith(CGROUP_PREFIX) and "populated 0" in read_text(group + "/cgroup.events", ""):
            try:
                os.rmdir(group)
            except OSError:
                pass


def sweep():
    if os.access(os.path.join(V1, V1_WRITE), os.W_OK):
        with Lock(os.path.join(V1, V1_WRITE)):
            sweep_v1(V1)
    root = cgroup2_root()
    if root and os.access(root, os.W_OK):
        with Lock(root + "/cgroup.subtree_control"):
            sweep_v2(root)


def v1_lock(run):
    """The lock over v1 rules and bindings, where this sandbox has v1 rules."""
    path = os.path.join(run, "ctl", "blkio", V1_WRITE)
    return Lock(path) if os.path.exists(path) else contextlib.nullcontext()


def ours(state):
    """Whether the card's loop is still bound to this sandbox's file."""
    name, _, _, backing = state
    bound = read_text("/sys/block/%s/loop/backing_file" % name, "")
    return bound.removesuffix(" (deleted)").endswith("/" + backing)


def bind(source, target):
    if os.path.isdir(source):
        os.makedirs(target, exist_ok=True)
    subprocess.run(["mount", "--bind", source, target], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def setup(run, speed, init):
    """Prepares RUN/ctl and RUN/card.speed; Refused says why there are no loop cards."""
    ctl = os.path.join(run, "ctl")
    os.makedirs(ctl, exist_ok=True)
    write_text(os.path.join(run, "card.speed"), speed + "\n")
    try:
        os.close(os.open("/dev/loop-control", os.O_RDWR))
        st = os.stat("/dev/loop-control")
    except OSError as e:
        raise Refused("no loop device: /dev/loop-control: %s" % e.strerror)
    os.mknod(os.path.join(ctl, "loop-control"), 0o600 | stat.S_IFCHR, st.st_rdev)
    # v1 first: a rule in the root cgroup holds every writer, writeback too.
    # Bound at full speed as well, to take off what a dead sandbox left on
    # the loop device we get.
    if os.access(os.path.join(V1, V1_WRITE), os.W_OK):
        with Lock(os.path.join(V1, V1_WRITE)):
            sweep_v1(V1)
        bind(V1, os.path.join(ctl, "blkio"))
        try:
            write_text(os.path.join(V1, "cgroup.procs"), "%d\n" % init)
        except OSError:
            pass  # not ours to move: buffered writes are still held
        return
    if speed == "off":
        return
    root = cgroup2_root()
    if root is None or not os.access(root, os.W_OK):
        raise Refused("no block I/O controller to throttle it (cgroup v1 blkio or v2 io)")
    with Lock(root + "/cgroup.subtree_control"):
        sweep_v2(root)
        try:
            enabled = read_text(root + "/cgroup.subtree_control").split()
            for controller in ("io", "memory"):  # memory: writeback charged to the writer
                if controller not in enabled:
                    try:
                        write_text(root + "/cgroup.subtree_control", "+%s\n" % controller)
                    except OSError:
                        if controller == "io":
                            raise
            group = tempfile.mkdtemp(prefix=CGROUP_PREFIX, dir=root)
            write_text(group + "/cgroup.procs", "%d\n" % init)
        except OSError as e:
            raise Refused("cannot make a cgroup v2 with io: %s" % e.strerror)
    bind(group, os.path.join(ctl, "io"))


def speeds(run):
    text = read_text(os.path.join(run, "card.speed"), "off")
    if text == "off":
        return 0, 0
    write, read = text.split(":")
    return int(write), int(read)


def throttle(run, dev, write, read):
    ctl = os.path.join(run, "ctl")
    if os.path.isdir(os.path.join(ctl, "blkio")):
        v1_set(os.path.join(ctl, "blkio"), dev, write, read)
    elif os.path.isdir(os.path.join(ctl, "io")):
        write_text(os.path.join(ctl, "io", "io.max"), "%s wbps=%s rbps=%s\n" % (
            dev, write or "max", read or "max"))


def card_state(run):
    """(loop name, MAJ:MIN, holder pid, backing file) of the card, or None."""
    text = read_text(os.path.join(run, "card.loop"), "")
    if not text:
        return None
    name, dev, holder, backing = text.split()
    return name, dev, int(holder), backing


def loop_config(fd, path):
    name = os.fsencode(path)[:63]
    info = struct.pack("=5Q4I64s64s32s2Q", 0, 0, 0, 0, 0, 0, 0, 0, LO_FLAGS_AUTOCLEAR, name, b"", b"", 0, 0)
    return info, struct.pack("=II", fd, 0) + info + bytes(64)


def bind_loop(ctl, backing_fd, backing):
    """Binds a free loop device to the file; returns (name, MAJ:MIN, open fd)."""
    control = os.open(os.path.join(ctl, "loop-control"), os.O_RDWR)
    try:
        for _ in range(20):
            n = fcntl.ioctl(control, LOOP_CTL_GET_FREE)
            name = "loop%d" % n
            dev = read_text("/sys/block/%s/dev" % name)
            major, minor = (int(v) for v in dev.split(":"))
            node = os.path.join(ctl, name)
            if not os.path.exists(node):
                os.mknod(node, 0o600 | stat.S_IFBLK, os.makedev(major, minor))
            fd = os.open(node, os.O_RDWR | os.O_CLOEXEC)
            info, config = loop_config(backing_fd, backing)
            try:
                try:
                    fcntl.ioctl(fd, LOOP_CONFIGURE, config)
                except OSError as e:
                    if e.errno not in (errno.EINVAL, errno.ENOTTY):
                        raise
                    fcntl.ioctl(fd, LOOP_SET_FD, backing_fd)  # kernels before 5.8
                    fcntl.ioctl(fd, LOOP_SET_STATUS64, info)
                return name, dev, fd
            except OSError as e:
                os.close(fd)
                if e.errno != errno.EBUSY:  # taken by someone between GET_FREE and now
                    raise
        raise Refused("no free loop device")
    finally:
        os.close(control)


def hold(fd):
    """A process of the sandbox that keeps the loop open until it is killed."""
    os.set_inheritable(fd, True)
    holder = subprocess.Popen(["simcard-holder", "infinity"], executable=shutil.which("sleep"), stdin=fd,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              start_new_session=True, cwd="/")
    return holder.pid


def attach(run, size, node):
    release(run)
    ctl = os.path.join(run, "ctl")
    # Whole sectors, never smaller than asked: the kernel ignores a last
    # partial one.
    size = min(-(-size // SECTOR) * SECTOR, LARGEST)
    fd_file, backing = tempfile.mkstemp(prefix="card-", dir=run)
    try:
        os.ftruncate(fd_file, size)
        # Swept, bound and throttled in one hold of the lock: the device we
        # get carries no rule left by a dead sandbox, and a sweep never sees
        # the new binding without its rule.
        with v1_lock(run):
            if os.path.isdir(os.path.join(ctl, "blkio")):
                sweep_v1(os.path.join(ctl, "blkio"))
            name, dev, fd = bind_loop(ctl, fd_file, backing)
            try:
                throttle(run, dev, *speeds(run))
            except OSError:
                fcntl.ioctl(fd, LOOP_CLR_FD)
                os.close(fd)
                raise
    except BaseException:
        os.unlink(backing)
        raise
    finally:
        os.close(fd_file)
    # An SD card has no volatile write cache: O_DSYNC and fdatasync wait for
    # the write and send no flush (each flush costs the loop a round trip).
    # The next binding of the device resets it.
    try:
        write_text("/sys/block/%s/queue/write_cache" % name, "write through\n")
    except OSError:
        pass
    holder = hold(fd)
    os.close(fd)
    write_text(os.path.join(run, "card.loop"), "%s %s %d %s\n" % (name, dev, holder, os.path.basename(backing)))
    major, minor = (int(v) for v in dev.split(":"))
    if os.path.lexists(node):
        os.unlink(node)
    os.mknod(node, 0o660 | stat.S_IFBLK, os.makedev(major, minor))
    os.chmod(node, 0o660)  # brw-rw----, whatever the umask
    print(name)


def gone(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def release(run):
    state = card_state(run)
    if state is None:
        return
    name, dev, holder, backing = state
    # The rule off while the device is still ours, then the device let go.
    with v1_lock(run):
        try:
            if ours(state):
                throttle(run, dev, 0, 0)
        except OSError:
            pass
        try:
            os.kill(holder, signal.SIGKILL)
        except OSError:
            pass
    end = time.monotonic() + 5
    while not gone(holder) and time.monotonic() < end:
        time.sleep(0.01)
    for path in (os.path.join(run, backing), os.path.join(run, "card.loop")):
        try:
            os.unlink(path)
        except OSError:
            pass


def set_speed(run, speed):
    ctl = os.path.join(run, "ctl")
    if speed != "off" and not any(os.path.isdir(os.path.join(ctl, g)) for g in ("blkio", "io")):
        raise Refused("this sandbox has no block I/O controller to throttle its card")
    write_text(os.path.join(run, "card.speed"), speed + "\n")
    state = card_state(run)
    if state is not None:
        with v1_lock(run):
            if ours(state):
                throttle(run, state[1], *speeds(run))


def unthrottle(run):
    state = card_state(run)
    if state is not None:
        with v1_lock(run):
            if ours(state):
                throttle(run, state[1], 0, 0)


def main(argv):
    try:
        if argv[:1] == ["setup"] and len(argv) in (4, 6):
            setup(argv[1], argv[2], int(argv[3]))
            if len(argv) == 6:
                attach(argv[1], int(argv[4]), argv[5])
        elif argv[:1] == ["attach"] and len(argv) == 4:
            attach(argv[1], int(argv[2]), argv[3])
        elif argv[:1] == ["release"] and len(argv) == 2:
            release(argv[1])
        elif argv[:1] == ["speed"] and len(argv) == 3:
            set_speed(argv[1], argv[2])
        elif argv[:1] == ["unthrottle"] and len(argv) == 2:
            unthrottle(argv[1])
        elif argv == ["sweep"]:
            sweep()
        else:
            sys.stderr.write(__doc__)
            return 2
    except Refused as e:
        print(e)
        return 1
    except (OSError, subprocess.CalledProcessError) as e:
        print("the loop device failed: %s" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
