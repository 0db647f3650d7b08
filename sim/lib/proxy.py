#!/usr/bin/python3
"""The image server's front door: an HTTP proxy that injects faults.

With no fault set, every byte goes through unchanged, one request per
connection. The fault mode is the first line of the control file, read for
every new request (simctl writes it and waits for the .applied file):

  none            pass through
  404             answer every request with 404 Not Found
  refuse          stop listening (connections are refused)
  cut:BYTES       close the connection after BYTES of the body
  corrupt         flip one byte of the body in every 64 KiB (from byte 1000)
  stall[:BYTES]   send the headers and BYTES of the body (0), then nothing
  slow:BPS        send the body at BPS bytes per second

cut, corrupt, stall and slow hit whole-file requests only, so the size probe's
Range requests still work; words after the mode choose other requests, any
of them hitting: "all" every request, "ranges" Range requests (the size
probe, not the download), "path:TEXT" those whose path holds TEXT.
Each request is logged on one line: time, method, path, range, status, body
bytes sent, fault.

--uplink BPS makes every connection share one uplink of BPS bytes per second
(the fleet's server): bytes go out in small slices granted in the order they
are asked for, so the connections get equal shares as they would behind a
fair queue, and the total never passes BPS.
"""
import argparse
import os
import select
import socket
import sys
import threading
import time

CHUNK = 1 << 20
CORRUPT_START = 1000
CORRUPT_STEP = 65536

UPLINK_SLICE = 16384
UPLINK_BURST = 0.05  # seconds of idle uplink a sender may catch up on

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


def parse_fault(text):
    words = text.split()
    if not words:
        return ("none", 0, ())
    name, _, arg = words[0].partition(":")
    value = int(arg) if arg else 0
    return (name, value, tuple(words[1:]))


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
        self.fault = ("none", 0, ())

    def refresh(self):
        try:
            with open(self.path) as f:
                text = f.readline().strip()
        except OSError:
            text = "none"
        if text != self.text:
            self.text = text
            try:
                self.fault = parse_fault(text)
            except ValueError:
                self.fault = ("none", 0, ())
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


def rewrite_request(head):
    lines = head.split(b"\r\n")
    kept = [lines[0]] + [l for l in lines[1:]
                         if not l.lower().startswith((b"connection:", b"keep-alive:"))]
    kept.append(b"Connection: close")
    return b"\r\n".join(kept) + b"\r\n\r\n"


def header_value(head, name):
    for line in head.split(b"\r\n")[1:]:
        key, _, value = line.partition(b":")
        if key.strip().lower() == name:
            return value.strip().decode("latin-1")
    return None


def write_log(path, method, target, rng, status, body, fault):
    line = "%.3f %s %s range=%s status=%s body=%d fault=%s\n" % (
        time.time(), method, target, rng or "-", status, body, fault)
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


def relay_body(client, backend, first, fault, sent):
    """Sends the response body, shaped by the fault, counting into sent."""
    name, value, _ = fault
    pending = first
    while True:
        if not pending:
            pending = backend.recv(CHUNK)
            if not pending:
                return
        data = pending
        pending = b""
        if name == "cut" and sent.body + len(data) > value:
            uplink.send(client, data[:value - sent.body])
            sent.body = value
            return
        if name == "stall" and sent.body + len(data) >= value:
            uplink.send(client, data[:value - sent.body])
            sent.body = value
            # Hold the connection open, sending nothing, until the client goes.
            while True:
                r, _, _ = select.select([client], [], [], 1.0)
                if r and not client.recv(65536):
                    return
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
                uplink.send(client, data[i:i + step])
                sent.body += len(data[i:i + step])
                time.sleep(len(data[i:i + step]) / value)
        else:
            uplink.send(client, data)
            sent.body += len(data)


def handle(client, args, fault):
    method = target = rng = None
    status = "-"
    sent = Sent()
    name = fault[0]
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
        shaped = name in ("cut", "corrupt", "stall", "slow") and scope_hits(fault[2], rng, target)
        if not shaped:
            name = "none"
            fault = ("none", 0, ())
        host, port = args.backend.rsplit(":", 1)
        backend = socket.create_connection((host, int(port)))
        try:
            backend.sendall(rewrite_request(head) + rest)
            rhead, rbody = read_head(backend)
            if rhead is None:
                return
            status = rhead.split(b" ", 2)[1].decode("latin-1") if b" " in rhead else "-"
            uplink.send(client, rhead + b"\r\n\r\n")
            relay_body(client, backend, rbody, fault, sent)
        finally:
            backend.close()
    except OSError:
        pass
    finally:
        try:
            client.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        client.close()
        if method:
            write_log(args.log, method, target, rng, status, sent.body, name)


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
    sock = None
    applied = None
    while True:
        control.refresh()
        if control.text != applied:
            refuse = control.fault[0] == "refuse"
            if refuse and sock is not None:
                sock.close()
                sock = None
            elif not refuse and sock is None:
                sock = listener(args.listen)
            applied = control.text
            with open(args.control + ".applied.tmp", "w") as f:
                f.write(applied + "\n")
            os.replace(args.control + ".applied.tmp", args.control + ".applied")
        if sock is None:
            time.sleep(0.02)
            continue
        r, _, _ = select.select([sock], [], [], 0.02)
        if not r:
            continue
        client, _ = sock.accept()
        control.refresh()
        threading.Thread(target=handle, args=(client, args, control.fault), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
