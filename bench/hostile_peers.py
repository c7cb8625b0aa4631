#!/usr/bin/env python3
"""What hostile peers cost the terminal: memory growth and the time from ESC to the end of
the run. Servers on 127.0.0.1 that never read (a data flood, an option asked for without
end, an option switched on and off without end, an endless subnegotiation, a NOP flood, a
reset after some data, a close at every accept) and one that reads a ping-pong (the bytes
sent for each byte received); a pty port that is full and whose peer never reads, with a 28,000-byte paste
typed ahead of ESC (picocom beside it, with its quit keys, when installed); a printer that
goes dead while printing, ten typed lines ahead of ESC. Each case runs several times;
the worst is printed (the network cases also ended by SIGTERM instead of ESC). Not a test:
it prints figures.

    bench/hostile_peers.py [--binary build/com1vask] [--runs 5] [--seconds 4]
"""
import argparse
import os
import shutil
import signal
import socket
import struct
import tempfile
import threading
import time
import tty

from pty_run import PtyRun, rss_kib

IAC, DONT, DO, WONT, WILL, SB, SE, NOP = 255, 254, 253, 252, 251, 250, 240, 241

UNITS = {
    "flood": b"0123456789abcdef" * 4096,
    "do_flood": bytes([IAC, DO, 99]) * 20000,
    "ping_pong": bytes([IAC, DO, 0, IAC, DONT, 0]) * 10000,
    "endless_sb": b"x" * 65536,
    "nop_flood": bytes([IAC, NOP]) * 30000,
}


class Server:
    """A listener on 127.0.0.1 whose every connection gets `kind`."""

    def __init__(self, kind):
        self.kind = kind
        self.stop = threading.Event()
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.listener.settimeout(0.1)
        self.port = self.listener.getsockname()[1]
        self.received = 0
        self.sent = 0
        self.threads = [threading.Thread(target=self.accept_loop, daemon=True)]
        self.threads[0].start()

    def accept_loop(self):
        while not self.stop.is_set():
            try:
                conn, _ = self.listener.accept()
            except socket.timeout:
                continue
            t = threading.Thread(target=self.serve, args=(conn,), daemon=True)
            t.start()
            self.threads.append(t)

    def send_for_ever(self, conn, unit):
        conn.settimeout(0.1)
        while not self.stop.is_set():
            try:
                self.sent += conn.send(unit)
            except socket.timeout:
                continue
            except OSError:
                return

    def serve(self, conn):
        try:
            if self.kind == "close_at_accept":
                return
            if self.kind == "reset":
                conn.sendall(b"before the reset " * 4000)
                time.sleep(0.2)
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                return
            if self.kind == "ping_pong_reading":
                threading.Thread(target=self.read_all, args=(conn,), daemon=True).start()
                self.send_for_ever(conn, UNITS["ping_pong"])
                return
            if self.kind == "endless_sb":
                conn.sendall(bytes([IAC, SB, 44]))
            self.send_for_ever(conn, UNITS[self.kind])
        finally:
            conn.close()

    def read_all(self, conn):
        while not self.stop.is_set():
            try:
                data = conn.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            if not data:
                return
            self.received += len(data)

    def close(self):
        self.stop.set()
        for t in self.threads:
            t.join(timeout=2)
        self.listener.close()


def network_case(binary, kind, seconds, workdir, end_with=b"\x1b"):
    server = Server(kind)
    run = PtyRun([binary, "--port", f"rfc2217://127.0.0.1:{server.port}"], workdir, term="xterm")
    try:
        if not run.wait_for(b"COM1 Vask"):
            return None
        start, peak = run.watch_rss(seconds)
        if end_with == "SIGTERM":
            os.kill(run.pid, signal.SIGTERM)
        else:
            run.type(end_with)
        took = run.time_to_exit()
        ratio = server.sent and run and (server.received / server.sent)
        return {"growth_mb": (peak - start) / 1024, "esc_s": took, "ratio": ratio}
    finally:
        server.close()


def stuck_pty_case(argv_for, workdir, paste, quit_keys):
    master, slave = os.openpty()
    tty.setraw(slave)
    # The port is full before the run starts: what is written to it is never read.
    os.set_blocking(slave, False)
    try:
        while True:
            os.write(slave, b"f" * 1024)
    except BlockingIOError:
        pass
    run = PtyRun(argv_for(os.ttyname(slave)), workdir, term="xterm")
    try:
        if not run.wait_for(b"COM1 Vask" if quit_keys == b"\x1b" else b"", 10):
            return None
        run.drain(0.3)
        start = rss_kib(run.pid)
        # The paste goes in as fast as the terminal takes it; nobody reads the port.
        end = time.monotonic() + 3
        data = paste
        while data and time.monotonic() < end:
            try:
                n = os.write(run.term, data)
                data = data[n:]
            except BlockingIOError:
                run.drain(0.005)
        run.drain(0.3)
        peak = max(start, rss_kib(run.pid))
        # The quit keys as typed, behind whatever of the paste the terminal still holds.
        run.type(quit_keys)
        took = run.time_to_exit(limit=15)
        return {"growth_mb": (peak - start) / 1024, "esc_s": took}
    finally:
        os.close(master)
        os.close(slave)


def dead_printer_case(binary, workdir):
    status = os.path.join(workdir, "lpt-status")
    with open(status, "w") as f:
        f.write("D8\n")
    run = PtyRun([binary, "--port", "loop", "--printer", os.path.join(workdir, "prn"), "--printer-status", status],
                 workdir, term="xterm")
    if not run.wait_for(b"COM1 Vask"):
        return None
    run.type(b"\x1b[21;2~")  # Shift-F10: printing on
    if not run.wait_for(b"PRN ON"):
        return None
    with open(status, "w") as f:
        f.write("78\n")  # the printer goes away
    for _ in range(10):
        run.type(b"ab\r")
    run.drain(0.5)
    run.type(b"\x1b")
    return {"growth_mb": 0.0, "esc_s": run.time_to_exit(limit=60)}


def fmt(value, unit):
    return "hung" if value is None else f"{value:.2f}{unit}"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument("--binary", default=os.path.join(here, "..", "build", "com1vask"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--seconds", type=float, default=4.0, help="how long each hostile server is served")
    args = ap.parse_args()
    binary = os.path.abspath(args.binary)
    workdir = tempfile.mkdtemp(prefix="com1vask-hostile-")
    rows = []
    try:
        for kind in ["flood", "do_flood", "ping_pong", "endless_sb", "nop_flood", "reset", "close_at_accept",
                     "ping_pong_reading"]:
            results = [network_case(binary, kind, args.seconds, workdir) for _ in range(args.runs)]
            rows.append((f"com1vask rfc2217 {kind}", results))
            results = [network_case(binary, kind, 1.0, workdir, "SIGTERM") for _ in range(args.runs)]
            rows.append((f"com1vask rfc2217 {kind}, SIGTERM", results))
        paste = b"p" * 28000
        results = [stuck_pty_case(lambda p: [binary, "--port", p], workdir, paste, b"\x1b") for _ in range(args.runs)]
        rows.append(("com1vask stuck pty, 28000-byte paste, ESC", results))
        if shutil.which("picocom"):
            results = [stuck_pty_case(lambda p: ["picocom", "-q", p], workdir, paste, b"\x01\x18")
                       for _ in range(args.runs)]
            rows.append(("picocom stuck pty, 28000-byte paste, C-a C-x", results))
        results = [dead_printer_case(binary, workdir) for _ in range(args.runs)]
        rows.append(("com1vask dead printer, ten typed lines, ESC", results))
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    print(f"{'case':52} {'worst RSS growth':>17} {'worst end to exit':>18}  runs (growth MB / s)")
    for name, results in rows:
        if any(r is None for r in results):
            print(f"{name:52} did not start")
            continue
        growth = max(r["growth_mb"] for r in results)
        times = [r["esc_s"] for r in results]
        worst = None if any(t is None for t in times) else max(times)
        each = " ".join(f"{r['growth_mb']:.1f}/{fmt(r['esc_s'], '')}" for r in results)
        extra = ""
        if name.endswith("ping_pong_reading"):
            extra = f"  sent per byte received: {max(r['ratio'] for r in results):.3f}"
        print(f"{name:52} {growth:>14.1f} MB {fmt(worst, ' s'):>18}  {each}{extra}")


if __name__ == "__main__":
    main()
