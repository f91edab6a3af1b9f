"""What the game command line tells as it works: progress records (plain
lines, or one JSON record a line), the failures that end a run, and the stop
by a signal. Standard library modules only, and cheap ones: the command line
imports this first and installs the signal handler before it loads the
generator, so a stop in the first second still ends with an error record."""
import json
import signal
import sys
import threading
import time

EXIT_FAILED = 2
EXIT_WRONG_DUMP = 3


class Failure(Exception):
    def __init__(self, message, code=EXIT_FAILED):
        super().__init__(message)
        self.code = code


class Stopped(Failure):
    pass


def _stop(signum, _frame):
    raise Stopped("stopped by signal %d (%s) before it finished" % (signum, signal.Signals(signum).name))


def handle_stop():
    """Ended by the launcher (or the system) while at work: the run still
    ends with an error record, as every failure does."""
    if threading.current_thread() is threading.main_thread():
        signal.signal(signal.SIGTERM, _stop)


class Progress:
    def __init__(self, json_lines, out=None):
        self.json = json_lines
        self.out = out or sys.stdout
        self.lock = threading.Lock()  # whole lines from the training run's reader too

    def _emit(self, record, plain):
        if self.json:
            line = json.dumps(record, separators=(",", ":"), ensure_ascii=False)
        else:
            line = plain
        with self.lock:
            self.out.write(line + "\n")
            self.out.flush()

    def phase(self, phase, message, pct):
        self._emit({"event": "phase", "phase": phase, "message": message, "pct": round(pct, 3)},
                   "[%3d%%] %s" % (int(pct * 100), message))

    def log(self, message):
        self._emit({"event": "log", "message": message}, message)

    def error(self, message):
        self._emit({"event": "error", "message": message}, "error: " + message)

    def result(self, **members):
        members = dict({"event": "result"}, **members)
        self._emit(members, "done: " + ", ".join("%s=%s" % kv for kv in members.items() if kv[0] != "event"))


class PassProgress:
    """Progress lines of the passes of one phase (discovery's, the C text's),
    each reported as (pass, done, total), the pass being the line's text
    with two %d for done and total: a line when a pass begins and then
    at most one every `interval` seconds while it goes on, so a pass of more
    than a second always shows, and the phase's share [lo, hi] of the whole
    run split over the passes as they come (never going back)."""

    def __init__(self, progress, phase, lo, hi, interval=1.0, clock=time.monotonic):
        self.progress, self.phase, self.lo, self.hi = progress, phase, lo, hi
        self.interval, self.clock = interval, clock
        self.current = None
        self.last = None
        self.pct = lo

    def __call__(self, stage, done, total):
        now = self.clock()
        if stage == self.current and now - self.last < self.interval:
            return
        if stage != self.current:
            # Each new pass takes half of what is left of the phase's share.
            self.current = stage
            self.base, self.span = self.pct, (self.hi - self.pct) / 2
        self.last = now
        self.pct = max(self.pct, self.base + self.span * done / max(total, 1))
        self.progress.phase(self.phase, stage % (done, total), self.pct)
