#!/usr/bin/env python3
"""How much of a wire capture a kill -9 costs: a device on a pty sends a steady stream
(numbered 8-byte records, --records-per-ms of them each millisecond), the terminal under test captures it to a file, and
after a random while it is killed with SIGKILL. The loss is the time between the first
byte missing from the file and the kill. Runs com1vask (--capture) and, when installed,
picocom (--logfile) on the same wiring, several times each, and prints each run and the
worst. Not a test: it prints figures.

    bench/capture_loss.py [--binary build/com1vask] [--runs 5]
"""
import argparse
import os
import pty
import random
import shutil
import signal
import tempfile
import termios
import time
import tty


def run_once(argv_for, workdir, seconds, per_ms):
    master, slave = os.openpty()
    tty.setraw(slave)
    peer_path = os.ttyname(slave)
    capture = os.path.join(workdir, "wire.cap")
    if os.path.exists(capture):
        os.unlink(capture)
    pid, term = pty.fork()
    if pid == 0:
        os.chdir(workdir)
        argv = argv_for(peer_path, capture)
        os.execvp(argv[0], argv)
    os.set_blocking(term, False)
    os.set_blocking(master, False)
    sent = []  # (time, offset) per record
    offset = 0
    start = time.monotonic()
    kill_at = start + 0.5 + random.random() * seconds
    i = 0
    while time.monotonic() < kill_at:
        for _ in range(per_ms):
            rec = b"%07d\n" % i
            try:
                os.write(master, rec)
            except BlockingIOError:
                break
            sent.append((time.monotonic(), offset))
            offset += len(rec)
            i += 1
        for fd in (term, master):
            try:
                while os.read(fd, 65536):
                    pass
            except (BlockingIOError, OSError):
                pass
        time.sleep(0.001)
    killed = time.monotonic()
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    got = open(capture, "rb").read() if os.path.exists(capture) else b""
    os.close(term)
    os.close(master)
    os.close(slave)
    # The first record not wholly in the file, and when it was sent.
    lost_ms = 0.0
    for t, off in sent:
        if off + 8 > len(got):
            lost_ms = (killed - t) * 1000.0
            break
    return len(got), offset, lost_ms


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default=os.path.join(here, "..", "build", "com1vask"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--seconds", type=float, default=2.0)
    ap.add_argument("--records-per-ms", type=int, default=1, help="8-byte records sent each millisecond")
    ap.add_argument("--rate", default="115200", help="the line rate both terminals use")
    args = ap.parse_args()
    binary = os.path.abspath(args.binary)
    subjects = [("com1vask", lambda peer, cap: [binary, "--port", peer, "--38400-is", args.rate, "--capture", cap])]
    picocom = shutil.which("picocom")
    if picocom:
        subjects.append(("picocom", lambda peer, cap: [picocom, "-q", "-b", args.rate, "--logfile", cap, peer]))
    with tempfile.TemporaryDirectory() as workdir:
        for name, argv_for in subjects:
            worst = 0.0
            for n in range(args.runs):
                got, sent, lost = run_once(argv_for, workdir, args.seconds, args.records_per_ms)
                worst = max(worst, lost)
                print(f"{name:9} run {n + 1}: {got} of {sent} bytes in the file; lost the last {lost:.1f} ms")
            print(f"{name:9} worst: {worst:.1f} ms")


if __name__ == "__main__":
    main()
