#!/usr/bin/env python3
"""How much of the log a kill -9 loses while a steady stream arrives at the line's own rate.

Runs com1vask on a console pty with COM1 on a second pty, switches the log on, sends
8-byte records ("%07d\\r") paced at the line rate (10 bits a byte), kills the process with
SIGKILL at a random moment, and compares the last record in the log with the last one written
before the kill. The loss is given in milliseconds of line time, worst of the runs.

    bench/log_loss.py BUILD/com1vask [--runs 8] [--rates 38400 19200]
"""
import argparse
import os
import random
import signal
import subprocess
import sys
import tempfile
import threading
import time

F12 = b"\x1b[24~"
F5 = b"\x1b[15~"


def drain(fd, stop, keep=None):
    while not stop.is_set():
        try:
            data = os.read(fd, 65536)
        except OSError:
            return
        if not data:
            return
        if keep is not None:
            keep.append(data)


def one_run(binary, rate, seed):
    rng = random.Random(seed)
    console_master, console_slave = os.openpty()
    port_master, port_slave = os.openpty()
    port_path = os.ttyname(port_slave)
    work = tempfile.mkdtemp(prefix="com1vask-logloss-")
    env = dict(os.environ, TERM="xterm", LANG="C.UTF-8")
    env.pop("COM1VASK_PORT", None)
    env.pop("COM1VASK_PRINTER", None)
    proc = subprocess.Popen([binary, "--port", port_path], stdin=console_slave, stdout=console_slave,
                            stderr=console_slave, cwd=work, env=env, start_new_session=True)
    stop = threading.Event()
    shown = []
    threading.Thread(target=drain, args=(console_master, stop, shown), daemon=True).start()
    threading.Thread(target=drain, args=(port_master, stop), daemon=True).start()
    time.sleep(0.5)
    speed = 38400
    while speed > rate:  # F5 steps the program's rate down: 38400, 19200, ...
        os.write(console_master, F5)
        speed //= 2
        time.sleep(0.2)
    os.write(console_master, F12)
    log = os.path.join(work, "COM1VASK.LOG")
    deadline = time.monotonic() + 5
    while not os.path.exists(log) and time.monotonic() < deadline:
        time.sleep(0.01)
    if not os.path.exists(log):
        raise RuntimeError("the log did not open")
    bytes_per_second = rate / 10.0
    record = 8
    run_for = 1.5 + rng.random() * 2.0
    start = time.monotonic()
    sent = 0  # records written to the port
    kill_at = start + run_for
    while True:
        now = time.monotonic()
        if now >= kill_at:
            break
        due = int((now - start) * bytes_per_second / record) + 1
        if due > sent:
            chunk = b"".join(b"%07d\r" % i for i in range(sent, due))
            os.write(port_master, chunk)
            sent = due
        time.sleep(0.0005)
    proc.send_signal(signal.SIGKILL)
    proc.wait()
    stop.set()
    with open(log, "rb") as f:
        stored = f.read()
    lines = [l for l in stored.split(b"\r\n") if len(l) == 7 and l.isdigit()]
    logged = int(lines[-1]) + 1 if lines else 0
    for fd in (console_master, console_slave, port_master, port_slave):
        os.close(fd)
    screen = b"".join(shown)
    import re
    numbers = re.findall(rb"(\d{7})\r", screen)
    taken = int(numbers[-1]) + 1 if numbers else 0  # the last record the program had shown
    missing_records = sent - logged
    missing_ms = missing_records * record / bytes_per_second * 1000.0
    subprocess.run(["rm", "-rf", work])
    shown_missing_ms = (taken - logged) * record / bytes_per_second * 1000.0
    return sent, logged, missing_ms, shown_missing_ms


def main():
    p = argparse.ArgumentParser()
    p.add_argument("binary")
    p.add_argument("--runs", type=int, default=8)
    p.add_argument("--rates", type=int, nargs="+", default=[38400, 19200])
    a = p.parse_args()
    a.binary = os.path.abspath(a.binary)
    worst_all = 0.0
    for rate in a.rates:
        results = [one_run(a.binary, rate, seed) for seed in range(a.runs)]
        losses = [r[2] for r in results]
        worst = max(losses)
        worst_all = max(worst_all, worst)
        print(f"{rate} bit/s: {a.runs} runs, missing at the kill (ms of line time): "
              + ", ".join(f"{x:.0f}" for x in losses) + f"; worst {worst:.0f} ms")
        print(f"  of which already taken from the ring and shown: "
              + ", ".join(f"{r[3]:.0f}" for r in results) + f"; worst {max(r[3] for r in results):.0f} ms")
    return 0 if worst_all <= 100 else 1


if __name__ == "__main__":
    sys.exit(main())
