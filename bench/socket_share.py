#!/usr/bin/env python3
"""The shared socket (--socket unix:PATH) under load. Not a test: it prints figures.

flood: a device on a pty sends --flood-mb MB as fast as the line takes them, at 3000000
  bit/s (--38400-is 3000000). Two clients are connected: one reads everything, one never
  reads. Prints whether the reader got every byte, whether the other was cut off, the
  terminal's RSS at the start and at its highest, and how long ESC takes to end the run.
send: a client sends a --send-mb MB file through the socket at 921600 bit/s; the device
  on the pty reads it. Prints whether it arrived exactly, and its time on the device
  (first byte to last) against the line time (10 bits a byte).

The peers (picocom, tio, minicom) have no such socket to measure beside it; the flood's
device side is the same pty wiring as bench/run-peers.sh.

    bench/socket_share.py [--binary build/com1vask] [--flood-mb 3] [--send-mb 1]
"""
import argparse
import os
import random
import select
import socket
import stat
import tempfile
import time
import tty

from pty_run import PtyRun, rss_kib


class Run(PtyRun):
    """com1vask in a pty of its own, COM1 on a second pty whose master is the device."""

    def __init__(self, binary, workdir, rate):
        self.master, slave = os.openpty()
        tty.setraw(slave)
        self.slave = slave
        self.path = os.path.join(workdir, "com1.sock")
        port = os.ttyname(slave)
        super().__init__([binary, "--port", port, "--38400-is", str(rate), "--socket", "unix:" + self.path], workdir)
        os.set_blocking(self.master, False)
        end = time.monotonic() + 5
        while not os.path.exists(self.path) and time.monotonic() < end:
            self.read_term(0.01)
        self.read_term(0.3)

    def read_term(self, wait=0.0):
        self.read_once(wait)

    def client(self):
        c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        c.connect(self.path)
        c.setblocking(False)
        return c

    def quit(self):
        """Seconds from ESC to the end of the run (inf when it has not ended in 10 s)."""
        os.write(self.term, b"\x1b")
        took = self.time_to_exit(limit=10)
        return float("inf") if took is None else took

    def close(self):
        super().close()
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass


def flood(binary, workdir, mb, esc_midway=False):
    rate = 3000000
    run = Run(binary, workdir, rate)
    reader = run.client()
    idle = run.client()  # never reads
    run.read_term(0.2)
    data = random.Random(1).randbytes(int(mb * 1_000_000))
    start_rss = rss_kib(run.pid)
    top_rss = start_rss
    got = bytearray()
    sent = 0
    start = time.monotonic()
    last_sample = 0.0
    while len(got) < len(data) and time.monotonic() - start < 3 * len(data) * 10 / rate + 10:
        if esc_midway and len(got) >= len(data) // 2:
            break
        if sent < len(data):
            try:
                sent += os.write(run.master, data[sent:sent + 65536])
            except BlockingIOError:
                pass
        try:
            while True:
                chunk = reader.recv(1 << 16)
                if not chunk:
                    break
                got += chunk
        except BlockingIOError:
            pass
        run.read_term(0.001)
        now = time.monotonic()
        if now - last_sample > 0.05:
            last_sample = now
            top_rss = max(top_rss, rss_kib(run.pid))
    took = time.monotonic() - start
    top_rss = max(top_rss, rss_kib(run.pid))
    if esc_midway:
        quit_s = run.quit()
        run.close()
        print(f"flood {mb} MB at {rate} bit/s, ESC at {len(got)} bytes: the run ended in {quit_s:.3f} s")
        return
    # The notice shows once the terminal idles.
    end = time.monotonic() + 1
    while b"cut off" not in run.screen and time.monotonic() < end:
        run.read_term(0.01)
    cut = b"cut off" in run.screen
    quit_s = run.quit()
    run.close()
    reader.close()
    idle.close()
    print(f"flood {mb} MB at {rate} bit/s: reader got {len(got)} of {len(data)} bytes, "
          f"exact {bytes(got) == data}; in {took:.2f} s (line time {len(data) * 10 / rate:.2f} s)")
    print(f"  the client that never reads cut off: {cut}")
    print(f"  RSS start {start_rss / 1024:.1f} MiB, highest {top_rss / 1024:.1f} MiB, "
          f"growth {(top_rss - start_rss) / 1024:.2f} MiB")
    print(f"  ESC to exit: {quit_s:.3f} s")


def send(binary, workdir, mb):
    rate = 921600
    run = Run(binary, workdir, rate)
    data = random.Random(2).randbytes(int(mb * 1_000_000))
    sender = run.client()
    got = bytearray()
    first = last = None
    sent = 0
    start = time.monotonic()
    line_time = len(data) * 10 / rate
    while len(got) < len(data) and time.monotonic() - start < 2 * line_time + 10:
        if sent < len(data):
            try:
                sent += sender.send(data[sent:sent + 65536])
            except BlockingIOError:
                pass
        r, _, _ = select.select([run.master, run.term], [], [], 0.002)
        if run.master in r:
            try:
                chunk = os.read(run.master, 1 << 16)
                now = time.monotonic()
                if first is None:
                    first = now
                last = now
                got += chunk
            except BlockingIOError:
                pass
        if run.term in r:
            run.read_term()
    sender.close()
    run.read_term(0.2)
    quit_s = run.quit()
    run.close()
    span = (last - first) if first is not None else float("nan")
    # The first read holds at least one character: the span covers the rest.
    expected = (len(data) - 1) * 10 / rate
    print(f"send {mb} MB at {rate} bit/s: device got {len(got)} of {len(data)} bytes, exact {bytes(got) == data}")
    print(f"  on the device {span:.3f} s, line time {expected:.3f} s: {100 * (span - expected) / expected:+.2f} %")
    print(f"  ESC to exit: {quit_s:.3f} s")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default=os.path.join(here, "..", "build", "com1vask"))
    ap.add_argument("--flood-mb", type=float, default=3)
    ap.add_argument("--send-mb", type=float, default=1)
    ap.add_argument("--only", choices=["flood", "send"])
    args = ap.parse_args()
    binary = os.path.abspath(args.binary)
    with tempfile.TemporaryDirectory() as workdir:
        if args.only != "send":
            flood(binary, workdir, args.flood_mb)
            flood(binary, workdir, args.flood_mb, esc_midway=True)
        if args.only != "flood":
            send(binary, workdir, args.send_mb)


if __name__ == "__main__":
    main()
