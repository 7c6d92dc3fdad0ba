"""generate over synthetic sheets of 100, 500 and 2,000 parts.

Each part sits in its own cell of a grid: rectangles, rounded rectangles and
L-shapes, each with a round hole and a rounded slot; every fourth part has
tab points clicked on it; lead-ins are on and a skin is left under every
contour, so the program is written in two stages. Four screws hold the
sheet.

Figures, all from one run: the time of a call with the contour cache
emptied first (cold) per size, the growth from one size to the next (n log n
doubles to about 2.2, so at most 2.3 per doubling), the cold call against
the geometry work it needs done alone with shapely's vectorised functions
(the tool-centre offsets of every contour, the lead-in obstacles and each
outline grown for the entry score of the parts after it), and a second
call with the cache warm against the cold one.
"""

import math
import random
from types import SimpleNamespace

import numpy as np
import shapely
from shapely.geometry import Point, box

from brenmil import toolpath as tp

from shapes import best_of, circle, l_shape, rounded_rect

SIZES = (100, 500, 2000)
CELL = 70.0


def make_sheet(n, seed=3):
    rnd = random.Random(seed)
    cols = max(1, round(math.sqrt(n * 2)))
    rows = math.ceil(n / cols)
    outer, inner, manual_tabs = [], [], []
    for i in range(n):
        x, y = 20 + (i % cols) * CELL, 20 + (i // cols) * CELL
        w, h = rnd.uniform(48, 55), rnd.uniform(48, 55)
        kind = i % 3
        if kind == 0:
            part = box(x, y, x + w, y + h)
        elif kind == 1:
            part = rounded_rect(x, y, w, h, rnd.uniform(3, 8))
        else:
            part = l_shape(x, y, w, h, 30)
        outer.append(part)
        inner.append(circle(x + 14, y + 14, rnd.uniform(5, 7)))
        inner.append(rounded_rect(x + 6, y + h - 14, 18, 9, 3) if kind != 2 else
                     rounded_rect(x + 4, y + 20, 20, 8, 3))
        if i % 4 == 0:
            manual_tabs.append((part, [(x + w / 2, y - 3), (x + w / 2, y + h + 3)]))
    width, height = 40 + cols * CELL, 40 + rows * CELL
    screws = [Point(px, py).buffer(5) for px, py in ((8, 8), (width - 8, 8), (8, height - 8), (width - 8, height - 8))]
    sheet = SimpleNamespace(outer=outer, inner=inner, screws=screws, warnings=[], blockers=[], manual_entries={},
                            protected=[], priorities={}, parking_screws=[], manual_tabs=manual_tabs)
    st = tp.CutSettings(skin=True, skin_t=0.5, lead=True)
    job = tp.Job("Тест", 18.0, stock=(0.0, 0.0, width, height), settings=st, tool_reach=22.0)
    return sheet, job


def geometry_alone(sheet, job):
    """The geometry the driver needs, done with shapely's vectorised calls."""
    r = job.r
    outer, inner = np.array(sheet.outer, dtype=object), np.array(sheet.inner, dtype=object)
    shells = shapely.polygons(shapely.get_exterior_ring(outer))
    holes = shapely.polygons(shapely.get_exterior_ring(inner))
    shapely.buffer(shells, r, quad_segs=16)
    shapely.buffer(holes, -r, quad_segs=16)
    shapely.buffer(shapely.union_all(np.concatenate([outer, np.array(sheet.screws, dtype=object)])), 0.99 * r)
    # Every outline grown once for the entry score of the parts after it.
    shapely.buffer(outer, r, quad_segs=16)


def main():
    cold = {}
    for n in SIZES:
        sheet, job = make_sheet(n)

        def run():
            tp._LOOPS.clear()
            return tp.generate(sheet, job)

        t, res = best_of(3 if n < 2000 else 1, run)
        warm, res2 = best_of(3 if n < 2000 else 1, lambda: tp.generate(sheet, job))
        assert res2.writer.text() == res.writer.text()
        geo, _ = best_of(1, lambda: geometry_alone(sheet, job))
        cold[n] = t
        print(f"{n:5d} частей: {t * 1e3:9.1f} мс холодный, {warm * 1e3:8.1f} мс с кэшем ({t / warm:.1f}x), "
              f"геометрия отдельно {geo * 1e3:9.1f} мс (целое / геометрия {t / geo:.2f}), "
              f"{len(res.writer.lines)} строк, {res.counts['детали']} деталей")
    for a, b in zip(SIZES, SIZES[1:]):
        per_doubling = (cold[b] / cold[a]) ** (1 / math.log2(b / a))
        print(f"рост {a} -> {b}: {cold[b] / cold[a]:.2f}x, на удвоение {per_doubling:.2f}")
    tp._LOOPS.clear()
