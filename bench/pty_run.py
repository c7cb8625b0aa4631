"""A program run in a pseudo-terminal of its own, for the Python benches: its output read as
it comes (the screen kept, the last 64 KiB), keys typed, its end timed and its memory read.
Not a test: the benches that use it print figures."""
import os
import pty
import select
import signal
import time

SCREEN_KEPT = 65536


def rss_kib(pid):
    """The resident set of process `pid` in KiB (VmRSS), or 0 once it has gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class PtyRun:
    """`argv` started in `cwd` on a new pseudo-terminal (TERM set to `term` when given)."""

    def __init__(self, argv, cwd, term=None):
        self.pid, self.term = pty.fork()
        if self.pid == 0:
            os.chdir(cwd)
            if term is not None:
                os.environ["TERM"] = term
            os.execvp(argv[0], argv)
        os.set_blocking(self.term, False)
        self.screen = b""
        self.status = None

    def _keep(self, data):
        self.screen = (self.screen + data)[-SCREEN_KEPT:]

    def _reap(self):
        if self.status is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                self.status = status

    def read_once(self, wait=0.0):
        """Waits at most `wait` seconds for output and reads what has come."""
        r, _, _ = select.select([self.term], [], [], wait)
        if r:
            try:
                self._keep(os.read(self.term, 1 << 16))
            except OSError:
                pass

    def drain(self, seconds=0.0):
        """Reads the output for `seconds` (once at least), noting the end of the process."""
        end = time.monotonic() + seconds
        while True:
            try:
                data = os.read(self.term, 1 << 16)
                self._keep(data)
            except (BlockingIOError, OSError):
                data = b""
            self._reap()
            if time.monotonic() >= end:
                return
            if not data:
                time.sleep(0.002)

    def wait_for(self, text, seconds=10):
        end = time.monotonic() + seconds
        while text not in self.screen and time.monotonic() < end and self.status is None:
            self.drain(0.01)
        return text in self.screen

    def type(self, data):
        while data:
            try:
                n = os.write(self.term, data)
                data = data[n:]
            except BlockingIOError:
                pass
            self.drain(0.001)

    def time_to_exit(self, limit=30):
        """Seconds until the process ends, or None when it is still there after `limit` (it
        is then killed)."""
        start = time.monotonic()
        while self.status is None and time.monotonic() - start < limit:
            self.drain(0.002)
        took = time.monotonic() - start
        if self.status is None:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
            return None
        return took

    def watch_rss(self, seconds):
        """The resident set at the start and at its highest over `seconds`, in KiB."""
        start = rss_kib(self.pid)
        peak = start
        end = time.monotonic() + seconds
        while time.monotonic() < end and self.status is None:
            self.drain(0.1)
            peak = max(peak, rss_kib(self.pid))
        return start, peak

    def close(self):
        try:
            os.close(self.term)
        except OSError:
            pass
