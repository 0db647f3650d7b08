#!/usr/bin/python3
"""Copies standard input to standard output, each line after the host's
clock (seconds since the epoch), so that the guest's console tells when
each thing happened."""
import sys
import time

for line in sys.stdin.buffer:
    sys.stdout.buffer.write(b"%.3f " % time.time() + line)
    sys.stdout.buffer.flush()
