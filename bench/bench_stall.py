"""How long another Python thread of the host waits while generate runs on a
worker thread, for the sheets of 500 and 2,000 parts of bench_generate.

The other thread sleeps 1 ms in a loop and keeps the largest gap between two
of its wake-ups; a gap beyond the 1 ms asked for is time it could not run
because the interpreter lock was held. Figures, for a cold call (the contour
cache emptied first) and a warm one (the cache as the cold call left it):
1. the longest gap while generate runs (target at most 20 ms), beside the
   longest pass of the interpreter's collector meanwhile (which holds the
   lock itself), and how often the other thread woke against how often it
   asked to;
2. the call's wall time on the worker thread, against the same call alone on
   the calling thread;
3. the program, warnings, blockers, counters and log of the call beside the
   other thread are those of the call alone (checked, not timed);
4. for 500 parts, the warm call's wall time beside a thread that computes in
   Python without pause, against the call alone: every time the worker takes
   the lock back it waits for the busy thread to hand it over.
"""

import gc
import hashlib
import threading
import time

from brenmil import toolpath as tp

from bench_generate import make_job, make_sheet

SIZES = (500, 2000)
TICK = 0.001


class Ticker:
    """A thread that sleeps TICK at a time and keeps the gaps between its wake-ups."""

    def __init__(self):
        self.stop = threading.Event()
        self.longest = 0.0
        self.ticks = 0
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self):
        last = time.perf_counter()
        while not self.stop.is_set():
            time.sleep(TICK)
            now = time.perf_counter()
            self.longest = max(self.longest, now - last)
            self.ticks += 1
            last = now

    def __enter__(self):
        self.thread.start()
        time.sleep(0.05)  # running before the call begins
        self.longest, self.ticks = 0.0, 0
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()


def outcome(res, sheet):
    """A digest of what a call hands back, the tab zones and targets it leaves
    on the sheet included (a digest: a copy of it all would lengthen every
    pass of the interpreter's collector)."""
    rest = (res.warnings, res.blockers, res.counts, res.log, res.starts, res.park_start,
            [z.wkb for z in sheet.tabs], sheet.tab_targets)
    return hashlib.sha256(res.writer.text().encode() + repr(rest).encode()).hexdigest()


def on_worker(fn):
    """fn() on a worker thread: its result and wall time."""
    box = {}

    def work():
        t0 = time.perf_counter()
        box["res"] = fn()
        box["wall"] = time.perf_counter() - t0

    worker = threading.Thread(target=work)
    worker.start()
    worker.join()
    return box["res"], box["wall"]


class Collections:
    """The longest pass of the interpreter's cyclic collector meanwhile: it
    holds the lock itself, for a time that grows with every object the
    process keeps."""

    def __init__(self):
        self.longest = 0.0
        self.started = None

    def __call__(self, phase, info):
        if phase == "start":
            self.started = time.perf_counter()
        elif self.started is not None:
            self.longest = max(self.longest, time.perf_counter() - self.started)

    def __enter__(self):
        gc.callbacks.append(self)
        return self

    def __exit__(self, *exc):
        gc.callbacks.remove(self)


def beside_ticker(fn):
    """fn() on a worker thread beside a ticking thread: its result, the wall
    time, the longest gap of the ticker, its ticks and the longest pass of
    the collector."""
    with Ticker() as ticker, Collections() as collections:
        res, wall = on_worker(fn)
        longest, ticks = ticker.longest, ticker.ticks
    return res, wall, longest, ticks, collections.longest


def beside_busy(fn):
    """The wall time of fn() on a worker thread beside a thread that counts
    in Python without pause."""
    stop = threading.Event()

    def busy():
        n = 0
        while not stop.is_set():
            n += 1

    other = threading.Thread(target=busy, daemon=True)
    other.start()
    try:
        return on_worker(fn)[1]
    finally:
        stop.set()
        other.join()


def main():
    if not hasattr(tp, "generate"):
        print("   skipped: this build of toolpath has no generate")
        return
    for n in SIZES:
        sheet, stock = make_sheet(n)
        job = make_job(stock)
        fn = lambda: tp.generate(sheet, job)  # noqa: E731
        for label in ("cold", "warm"):
            # The cache is emptied before the call, not in it: that is the host's affair.
            if label == "cold":
                tp._LOOPS.clear()
            t0 = time.perf_counter()
            res = fn()
            t_alone = time.perf_counter() - t0
            alone = outcome(res, sheet)
            del res
            if label == "cold":
                tp._LOOPS.clear()
            res, wall, longest, ticks, collector = beside_ticker(fn)
            assert outcome(res, sheet) == alone, "the program beside another thread differs"
            woke = min(1.0, ticks * TICK / wall)
            print(f"   {n:5d} parts, {label}: longest stall {longest * 1e3:6.1f} ms (target <= 20; the "
                  f"collector's longest pass {collector * 1e3:.1f} ms), the other thread woke {woke * 100:3.0f}% as "
                  f"often as asked; generate {wall * 1e3:7.1f} ms on the worker, {t_alone * 1e3:7.1f} ms alone; "
                  f"program identical")
        if n != 500:
            continue
        t_busy = beside_busy(fn)
        print(f"   {n:5d} parts, warm beside a busy thread: generate {t_busy * 1e3:7.1f} ms "
              f"(x{t_busy / t_alone:.1f} the call alone)")
    tp._LOOPS.clear()
