#!/usr/bin/python3
"""The image server's front door: an HTTP proxy that injects faults.

With no fault set, every byte goes through unchanged, one request per
connection. The fault mode is the first line of the control file, read for
every new request (simctl writes it and waits for the .applied file); the
lines after it only make a new file of the same mode tell from the old one,
so the same drop or flap can be set again:

  none            pass through
  404             answer every request with 404 Not Found
  refuse          stop listening (connections are refused)
  cut:BYTES       close the connection after BYTES of the body
  corrupt         flip one byte of the body in every 64 KiB (from byte 1000)
  stall[:BYTES]   send the headers and BYTES of the body (0), then nothing
  mute            take the request and answer nothing, holding the connection
  slow:BPS        send the body at BPS bytes per second
  drop:BYTES      reset the connection once BYTES of a body longer than that
                  are through; once: later requests pass through
  flap:SECONDS    the network down for SECONDS: the connections in flight
                  reset, new ones refused; then back, passing through

cut, corrupt, stall, mute, slow and drop hit whole-file requests only, so the size
probe's Range requests still work; words after the mode choose other
requests, any of them hitting: "all" every request, "ranges" Range requests
(the size probe, not the download), "path:TEXT" those whose path holds TEXT.
The word "norange" makes the server one that ignores Range headers: every
answer is the whole file (200), whatever the mode. The word "novalidator"
makes it one that sends no ETag and no Last-Modified (nothing then tells
one version of a file from another).
drop leaves the announcement (latest.txt) and error answers (a 404 for a
missing block map) alone: they would take the one drop. Each request is logged on one line: time, method, path, range
(with the first byte served, start=, for a request that had one), status,
body bytes sent, fault.

--uplink BPS makes every connection share one uplink of BPS bytes per second
(the fleet's server, and the board's pace of the sandbox's): bytes go out in
small slices granted in the order they are asked for, so the connections get
equal shares as they would behind a fair queue, and the total never passes
BPS. It holds whatever the fault, which shapes the bytes on top of it.
"""
import argparse
import fcntl
import os
import select
import socket
import struct
import sys
import threading
import time

CHUNK = 1 << 20
PIECE = 1 << 18  # sent at once; a flap's reset waits at most for one
CORRUPT_START = 1000
CORRUPT_STEP = 65536
SHAPED = ("cut", "corrupt", "stall", "slow", "drop")

UPLINK_SLICE = 16384
UPLINK_BURST = 0.05  # seconds of idle uplink a sender may catch up on

SIOCOUTQ = 0x5411  # bytes sent and not yet acknowledged
DRAIN_LIMIT = 5.0  # seconds a drop waits for the client to take what it was sent

log_lock = threading.Lock()


class Uplink:
    """One link of BPS bytes per second that all connections send through."""
    def __init__(self, rate):
        self.rate = rate
        self.lock = threading.Lock()
        self.free_at = time.monotonic()

    def send(self, sock, data):
        if not self.rate:
            sock.sendall(data)
            return
        view = memoryview(data)
        for i in range(0, len(view), UPLINK_SLICE):
            piece = view[i:i + UPLINK_SLICE]
            with self.lock:
                now = time.monotonic()
                start = max(self.free_at, now - UPLINK_BURST)
                self.free_at = start + len(piece) / self.rate
                due = self.free_at
            wait = due - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            sock.sendall(piece)


uplink = Uplink(0)


class Reset(Exception):
    """The connection is to end with a reset, not a close."""


class Conn:
    """A client connection: sends through the uplink in pieces, and ends
    with a reset once a drop or a flap asks for one."""
    def __init__(self, sock):
        self.sock = sock
        self.reset = False

    def send(self, data):
        view = memoryview(data)
        step = UPLINK_SLICE if uplink.rate else PIECE
        for i in range(0, len(view), step):
            if self.reset:
                raise Reset()
            uplink.send(self.sock, view[i:i + step])

    def drain(self):
        """Waits until the client has taken every byte sent, so that a reset
        cannot throw away what was sent before it."""
        end = time.monotonic() + DRAIN_LIMIT
        while time.monotonic() < end:
            queued = struct.unpack("i", fcntl.ioctl(self.sock.fileno(), SIOCOUTQ, b"\0" * 4))[0]
            if queued == 0:
                return
            time.sleep(0.005)


class Connections:
    """The connections in flight, for a flap to reset."""
    def __init__(self):
        self.lock = threading.Lock()
        self.open = set()

    def add(self, conn):
        with self.lock:
            self.open.add(conn)

    def remove(self, conn):
        with self.lock:
            self.open.discard(conn)

    def reset_all(self):
        with self.lock:
            for conn in self.open:
                conn.reset = True


connections = Connections()


class Fault:
    """The fault mode of one control file: name, value (bytes, or a flap's
    seconds), scope words; a drop fires once, a flap ends by itself."""
    def __init__(self, text):
        words = text.split()
        self.name, self.value, self.scope = "none", 0, ()
        if words:
            name, _, arg = words[0].partition(":")
            value = (float(arg) if name == "flap" else int(arg)) if arg else 0
            self.name, self.value = name, value
            self.scope = tuple(w for w in words[1:] if w not in ("norange", "novalidator"))
        # a server that takes no Range: every answer is the whole file
        self.norange = "norange" in words[1:]
        self.novalidator = "novalidator" in words[1:]
        self.until = time.monotonic() + self.value if self.name == "flap" else 0
        self.fired = False
        self.lock = threading.Lock()

    def take(self):
        """Whether this is the drop's one request: true once only."""
        with self.lock:
            taken, self.fired = not self.fired, True
            return taken

    def down(self):
        """Whether nothing listens now."""
        return self.name == "refuse" or (self.name == "flap" and time.monotonic() < self.until)


def scope_hits(scope, rng, target):
    """Whether a request falls under the fault's scope words (none: whole files)."""
    if not scope:
        return rng is None
    return any(w == "all" or (w == "ranges" and rng is not None) or
               (w.startswith("path:") and w[5:] in (target or "")) for w in scope)


class Control:
    def __init__(self, path):
        self.path = path
        self.text = None
        self.fault = Fault("")

    def refresh(self):
        try:
            with open(self.path) as f:
                text = f.read()
        except OSError:
            text = "none\n"
        if text != self.text:
            self.text = text
            try:
                self.fault = Fault(text.split("\n", 1)[0])
            except ValueError:
                self.fault = Fault("")
            return True
        return False


def read_head(sock, limit=65536):
    data = b""
    while b"\r\n\r\n" not in data:
        part = sock.recv(65536)
        if not part:
            return None, b""
        data += part
        if len(data) > limit:
            return None, b""
    head, _, rest = data.partition(b"\r\n\r\n")
    return head, rest


def rewrite_request(head, norange=False):
    lines = head.split(b"\r\n")
    dropped = (b"connection:", b"keep-alive:") + ((b"range:",) if norange else ())
    kept = [lines[0]] + [l for l in lines[1:] if not l.lower().startswith(dropped)]
    kept.append(b"Connection: close")
    return b"\r\n".join(kept) + b"\r\n\r\n"


def without_validators(head):
    lines = head.split(b"\r\n")
    return b"\r\n".join([lines[0]] + [l for l in lines[1:] if not l.lower().startswith((b"etag:", b"last-modified:"))])


def header_value(head, name):
    for line in head.split(b"\r\n")[1:]:
        key, _, value = line.partition(b":")
        if key.strip().lower() == name:
            return value.strip().decode("latin-1")
    return None


def first_byte(status, rhead):
    """Where in the file the answer's body starts: Content-Range's first byte,
    0 for a whole file, "-" for no body of the file."""
    if status == "200":
        return "0"
    given = header_value(rhead, b"content-range") if rhead else None
    if status == "206" and given and given.startswith("bytes ") and "-" in given:
        return given[6:].split("-", 1)[0].strip()
    return "-"


def write_log(path, method, target, rng, start, status, body, fault):
    served = "" if rng is None else " start=%s" % start
    line = "%.3f %s %s range=%s%s status=%s body=%d fault=%s\n" % (
        time.time(), method, target, rng or "-", served, status, body, fault)
    with log_lock:
        with open(path, "a") as f:
            f.write(line)


def send_404(client):
    body = b"<html><body>404 Not Found</body></html>\n"
    client.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n"
                   b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(body) + body)
    return len(body)


class Sent:
    """Body bytes sent so far; kept outside the relay so a connection that
    breaks mid-body is still logged with what got through."""
    def __init__(self):
        self.body = 0


def relay_body(conn, backend, first, fault, sent):
    """Sends the response body, shaped by the fault, counting into sent.
    Returns the fault that hit it ("none" for a drop that did not fire)."""
    name, value = fault.name, fault.value
    pending = first
    while True:
        if not pending:
            pending = backend.recv(CHUNK)
            if not pending:
                return "none" if name == "drop" else name
        data = pending
        pending = b""
        if name == "cut" and sent.body + len(data) > value:
            conn.send(data[:value - sent.body])
            sent.body = value
            return name
        if name == "drop" and sent.body + len(data) > value and fault.take():
            conn.send(data[:value - sent.body])
            sent.body = value
            conn.drain()
            conn.reset = True
            return name
        if name == "stall" and sent.body + len(data) >= value:
            conn.send(data[:value - sent.body])
            sent.body = value
            # Hold the connection open, sending nothing, until the client goes.
            while not conn.reset:
                r, _, _ = select.select([conn.sock], [], [], 0.1)
                if r and not conn.sock.recv(65536):
                    return name
            raise Reset()
        if name == "corrupt":
            buf = bytearray(data)
            first_pos = CORRUPT_START
            if sent.body > CORRUPT_START:
                first_pos = CORRUPT_START + -(-(sent.body - CORRUPT_START) // CORRUPT_STEP) * CORRUPT_STEP
            for pos in range(first_pos, sent.body + len(buf), CORRUPT_STEP):
                buf[pos - sent.body] ^= 0xFF
            data = bytes(buf)
        if name == "slow" and value > 0:
            step = max(1, value // 20)
            for i in range(0, len(data), step):
                conn.send(data[i:i + step])
                sent.body += len(data[i:i + step])
                time.sleep(len(data[i:i + step]) / value)
        else:
            conn.send(data)
            sent.body += len(data)


def is_announcement(target):
    return target.split("?", 1)[0].rsplit("/", 1)[-1] == "latest.txt"


def handle(client, args, fault):
    method = target = rng = None
    status = start = "-"
    sent = Sent()
    name = fault.name
    conn = Conn(client)
    connections.add(conn)
    try:
        head, rest = read_head(client)
        if head is None:
            return
        parts = head.split(b"\r\n")[0].decode("latin-1").split()
        method, target = (parts + ["-", "-"])[:2]
        rng = header_value(head, b"range")
        if name == "404":
            status = "404"
            sent.body = send_404(client)
            return
        norange, novalidator = fault.norange, fault.novalidator
        hit = scope_hits(fault.scope, rng, target)
        if name == "mute" and hit:
            # Accepted, and never a byte back until the client goes.
            while not conn.reset:
                r, _, _ = select.select([client], [], [], 0.1)
                if r and not client.recv(65536):
                    return
            raise Reset()
        shaped = name in SHAPED and hit and not (name == "drop" and is_announcement(target))
        if not shaped:
            name = "none"
            fault = Fault("")
        host, port = args.backend.rsplit(":", 1)
        backend = socket.create_connection((host, int(port)))
        try:
            backend.sendall(rewrite_request(head, norange) + rest)
            rhead, rbody = read_head(backend)
            if rhead is None:
                return
            status = rhead.split(b" ", 2)[1].decode("latin-1") if b" " in rhead else "-"
            start = first_byte(status, rhead)
            conn.send((without_validators(rhead) if novalidator else rhead) + b"\r\n\r\n")
            if name == "drop" and not status.startswith("2"):
                # an error page (a missing block map) is no image to drop
                name = "none"
                fault = Fault("")
            name = relay_body(conn, backend, rbody, fault, sent)
        finally:
            backend.close()
    except Reset:
        conn.reset = True
        name = "flap"
    except OSError:
        pass
    finally:
        connections.remove(conn)
        if conn.reset:
            # Closed with unsent data dropped and no FIN: the client sees a reset.
            client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        else:
            try:
                client.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        client.close()
        if method:
            write_log(args.log, method, target, rng, start, status, sent.body, name)


def listener(addr):
    host, port = addr.rsplit(":", 1)
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((host, int(port)))
    s.listen(256)
    return s


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--listen", required=True)
    p.add_argument("--backend", required=True)
    p.add_argument("--control", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--uplink", type=int, default=0, help="shared bytes per second (0: none)")
    args = p.parse_args()
    uplink.rate = args.uplink

    control = Control(args.control)

    def refresh():
        if control.refresh() and control.fault.name == "flap":
            connections.reset_all()

    sock = None
    applied = None
    while True:
        refresh()
        # The listener follows the fault: closed while it is down, so that
        # connections are refused, and open again once a flap is over.
        down = control.fault.down()
        if down and sock is not None:
            sock.close()
            sock = None
        elif not down and sock is None:
            sock = listener(args.listen)
        if control.text != applied:
            applied = control.text
            with open(args.control + ".applied.tmp", "w") as f:
                f.write(applied)
            os.replace(args.control + ".applied.tmp", args.control + ".applied")
        if sock is None:
            time.sleep(0.02)
            continue
        r, _, _ = select.select([sock], [], [], 0.02)
        if not r:
            continue
        client, _ = sock.accept()
        refresh()
        if control.fault.down():
            client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            client.close()
            continue
        threading.Thread(target=handle, args=(client, args, control.fault), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
