"""The interpreter lock while the core works: the host's other threads run
meanwhile, and the results are those of a call made alone."""

import sys
import threading
import time
import types

import pytest
from shapely.geometry import box

from brenmil import pocket as pk
from brenmil import toolpath as tp
from brenmil.samples import drawn_circle, drawn_rounded
from brenmil.tapwriter import TapWriter


@pytest.fixture(autouse=True)
def fresh_cache():
    yield
    tp._LOOPS.clear()


def grid(n):
    """A sheet of n rounded parts in rows of eight, each with a hole and a
    slot, and a job whose blank holds them."""
    outer, inner = [], []
    for i in range(n):
        x, y = 20.0 + (i % 8) * 120.0, 20.0 + (i // 8) * 100.0
        outer.append(drawn_rounded(x, y, 90, 70, 8))
        inner += [drawn_circle(x + 25, y + 35, 8), drawn_rounded(x + 45, y + 30, 30, 10, 4.9)]
    sheet = types.SimpleNamespace(outer=outer, inner=inner, screws=[], warnings=[], blockers=[], manual_entries={},
                                  protected=[], priorities={}, parking_screws=[])
    stock = (0.0, 0.0, 1000.0, 20.0 + -(-n // 8) * 100.0)
    return sheet, tp.Job("Полка", 18.0, stock=stock, settings=tp.CutSettings(lead=True, tabs="all"))


def ran_beside(call, attempts=50):
    """call()'s result, and whether another thread ran while call() was
    inside the extension.

    With a switch interval longer than the test, the interpreter hands its
    lock to another thread only where the running thread lets it go. The
    other thread looks at the calling one whenever it gets to run: found with
    call itself as its innermost frame, that one was inside the extension with
    no Python code under way. Up to `attempts` calls are made (each result
    must be the first one)."""
    caller = threading.get_ident()
    seen, done = [], threading.Event()

    def watch():
        while not done.is_set():
            frame = sys._current_frames().get(caller)
            if frame is not None and frame.f_code is call.__code__:
                seen.append(True)
            del frame
            time.sleep(0.0002)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    watcher = threading.Thread(target=watch)
    results = []
    try:
        watcher.start()
        for _ in range(attempts):
            results.append(call())
            if seen:
                break
    finally:
        done.set()
        watcher.join()
        sys.setswitchinterval(interval)
    return results, bool(seen)


def text_and_log(res):
    return res.writer.text(), res.log, res.warnings, res.counts


def test_another_thread_runs_while_generate_works_in_the_core():
    sheet, job = grid(24)
    alone = text_and_log(tp.generate(sheet, job))

    def call():
        tp._LOOPS.clear()
        return tp.generate(sheet, job)

    results, ran = ran_beside(call)
    assert ran
    assert all(text_and_log(r) == alone for r in results)


def many_points(n):
    return [(float(i * 7919 % 1000), float(i * 104729 % 1000)) for i in range(n)]


# The standalone functions whose work is large enough to let the lock go for,
# each as a call of the function alone on arguments made beforehand.
def checks():
    sheet, job = grid(100)
    return lambda: tp.sheet_checks(sheet, job)


def narrow():
    sheet, job = grid(24)
    return lambda: tp.narrow_places(sheet, job)


def offset():
    poly = drawn_circle(0.0, 0.0, 50.0, n=8192)
    return lambda: tp.offset_rings(poly, True, 3.0)


def nearest():
    pts = many_points(2000)
    return lambda: tp.nn_order(pts, tuple, (0.0, 0.0))


def holes():
    sheet, _ = grid(100)
    return lambda: tp.assign_holes(sheet.outer, sheet.inner)


def pocket():
    _, job = grid(1)
    p = pk.Pocket(box(0, 0, 900, 600), 5.0)

    def call():
        w, log = TapWriter(), []
        n = pk.write(w, p, job, log)
        return n, w.text(), log

    return call


@pytest.mark.parametrize("make", [checks, narrow, offset, nearest, holes, pocket])
def test_another_thread_runs_while_a_standalone_function_works(make):
    call = make()
    alone = call()
    results, ran = ran_beside(call)
    assert ran
    assert all(r == alone for r in results)


def test_a_small_call_keeps_the_lock():
    # Letting the lock go for a few points would cost more than the work.
    pts = many_points(10)

    def call():
        return tp.nn_order(pts, tuple, (0.0, 0.0))

    results, ran = ran_beside(call)
    assert not ran
    assert all(r == results[0] for r in results)
