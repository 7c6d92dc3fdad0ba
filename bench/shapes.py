"""The sample parts the benchmarks draw (arcs as chords, as a CAD export
draws them) and the timing helper they share."""

import time

from brenmil.samples import CHORDS, drawn_circle as circle, drawn_rounded as rounded_rect, l_part as l_shape  # noqa: F401


def best_of(runs, fn, clock=time.perf_counter):
    """The shortest of the runs and the last result; freeing a result is not timed.
    With clock=time.process_time, the time spent waiting for a shared machine
    does not count."""
    times = []
    out = None
    for _ in range(runs):
        out = None
        t0 = clock()
        out = fn()
        times.append(clock() - t0)
    return min(times), out
