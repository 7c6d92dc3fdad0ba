"""The sheet checks over synthetic sheets of 500, 1,000 and 2,000 parts.

Each part sits in its own cell of a grid: rectangles, rounded rectangles and
L-shapes, most with cut-outs (rounded slots, round holes, a narrow slot the
cutter cannot enter, a cut-out with a channel narrower than the cutter), some with screw
holes, some with a cut-out close enough to the edge to leave a thin web and
some with a notch in the outline narrower than the cutter; every 25th part
is pushed closer to its neighbour than the bridge allows.

Figures: the time of sheet_checks and of narrow_places per size, the growth
from one size to the next (n log n doubles to about 2.2), and narrow_places
against the same buffers and differences done with shapely's vectorised
functions in the same run.
"""

import math
import random
from types import SimpleNamespace

import numpy as np
import shapely
from shapely.geometry import Polygon, box

from brenmil import config as C
from brenmil import toolpath as tp

from shapes import best_of, circle, l_shape, rounded_rect

SIZES = (500, 1000, 2000)


def notched(x, y, w, h, notch):
    """A rectangle with a slot of width `notch` cut 12 mm into its top edge."""
    m = x + w / 2
    return Polygon([(x, y), (x + w, y), (x + w, y + h), (m + notch / 2, y + h), (m + notch / 2, y + h - 12),
                    (m - notch / 2, y + h - 12), (m - notch / 2, y + h), (x, y + h)])


def make_sheet(n, seed=1):
    """A sheet of n parts on a grid of 44 x 44 mm cells, and its blank."""
    rnd = random.Random(seed)
    cols = max(1, round(math.sqrt(n * 2)))
    outer, inner, screws = [], [], []
    for i in range(n):
        x, y = (i % cols) * 44.0, (i // cols) * 44.0
        if i % 25 == 24:
            x -= 6.0  # closer to its left neighbour than tool and bridge
        kind = i % 5
        w, h = rnd.uniform(30, 33), rnd.uniform(30, 33)
        if kind == 0:
            outer.append(box(x, y, x + w, y + h))
            inner.append(rounded_rect(x + 6, y + 6, w - 12, 9, 4))
            screws.append(circle(x + w / 2, y + h - 7, 1.5))
        elif kind == 1:
            outer.append(rounded_rect(x, y, w, h, rnd.uniform(2, 6)))
            inner.append(circle(x + w / 2, y + h / 2, rnd.uniform(4, 7)))
        elif kind == 2:
            outer.append(l_shape(x, y, w, h, 14))
            inner.append(box(x + 4, y + 4, x + 4 + 4.5, y + 9))  # narrower than the cutter
            inner.append(l_shape(x + 16, y + 3, 12, 8, 5))
            # A room the cutter enters and a dead-end channel it cannot.
            inner.append(Polygon([(x + 3, y + 13), (x + 11, y + 13), (x + 11, y + 20), (x + 9, y + 20),
                                  (x + 9, y + 28), (x + 5, y + 28), (x + 5, y + 20), (x + 3, y + 20)]))
        elif kind == 3:
            outer.append(box(x, y, x + w, y + h))
            inner.append(box(x + 2, y + 6, x + w - 6, y + h - 6))  # a thin web along the left
        else:
            outer.append(notched(x, y, w, h, 4.0))  # a notch the cutter cannot enter
    rows = (n + cols - 1) // cols
    stock = (0.0, 0.0, cols * 44.0 + 10, rows * 44.0 + 10)
    return SimpleNamespace(outer=outer, inner=inner, screws=screws, warnings=[], blockers=[]), stock


def shapely_narrow(sheet, job):
    """The buffers and differences of narrow_places, vectorised."""
    r, web = job.r, C.THIN_WEB
    inner = np.array(sheet.inner, dtype=object)
    outer = np.array(sheet.outer, dtype=object)
    op = shapely.buffer(shapely.buffer(inner, -r, quad_segs=16), r, quad_segs=16)
    shapely.difference(inner, shapely.buffer(op, 0.02, quad_segs=16))
    cl = shapely.buffer(shapely.buffer(outer, r, quad_segs=16), -r, quad_segs=16)
    shapely.difference(cl, shapely.buffer(outer, 0.02, quad_segs=16))
    holes = np.array(sheet.inner + sheet.screws, dtype=object)
    tree = shapely.STRtree(shapely.point_on_surface(holes))
    part, hole = tree.query(outer, predicate="contains")
    body = outer.copy()
    for p, h in zip(part, hole):
        body[p] = shapely.difference(body[p], holes[h])
    op = shapely.buffer(shapely.buffer(body, -web / 2, quad_segs=8), web / 2, quad_segs=8)
    shapely.difference(body, shapely.buffer(op, 0.02, quad_segs=16))


def main():
    rows = []
    for n in SIZES:
        sheet, stock = make_sheet(n)
        job = tp.Job("bench", 18.0, stock=stock)
        checks = tp.sheet_checks(sheet, job)
        block, warn = tp.narrow_places(sheet, job)
        t_checks, _ = best_of(7, lambda: tp.sheet_checks(sheet, job))
        t_narrow, _ = best_of(5, lambda: tp.narrow_places(sheet, job))
        t_shapely, _ = best_of(5, lambda: shapely_narrow(sheet, job))
        rows.append((n, t_checks, t_narrow, t_shapely))
        print(f"   {n:5d} parts: sheet_checks {t_checks * 1e3:7.1f} ms ({len(checks)} messages), "
              f"narrow_places {t_narrow * 1e3:7.1f} ms ({len(block)} + {len(warn)} messages), "
              f"shapely {t_shapely * 1e3:7.1f} ms, ratio {t_narrow / t_shapely:.2f} (target <= 2)")
    for (n0, c0, w0, _), (n1, c1, w1, _) in zip(rows, rows[1:]):
        print(f"   growth {n0} -> {n1}: sheet_checks x{c1 / c0:.2f}, narrow_places x{w1 / w0:.2f} (target <= 2.3)")
