"""Parts as a CAD export draws them (arcs as chords), and the timing helper
the benchmarks share."""

import math
import time

from shapely.geometry import Polygon

CHORDS = 8  # segments per quarter arc of a drawn fillet or hole


def rounded_rect(x, y, w, h, rad):
    pts = []
    corners = [(x + w - rad, y + rad, -90), (x + w - rad, y + h - rad, 0), (x + rad, y + h - rad, 90),
               (x + rad, y + rad, 180)]
    for cx, cy, a0 in corners:
        for i in range(CHORDS + 1):
            a = math.radians(a0 + 90 * i / CHORDS)
            pts.append((cx + rad * math.cos(a), cy + rad * math.sin(a)))
    return Polygon(pts)


def circle(cx, cy, rad, n=8 * CHORDS):
    """A hole drawn with n chords."""
    return Polygon([(cx + rad * math.cos(2 * math.pi * i / n), cy + rad * math.sin(2 * math.pi * i / n))
                    for i in range(n)])


def l_shape(x, y, w, h, t):
    return Polygon([(x, y), (x + w, y), (x + w, y + t), (x + t, y + t), (x + t, y + h), (x, y + h)])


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
