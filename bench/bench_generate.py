"""Whole programs through generate, for synthetic sheets of 100, 500 and
2,000 parts.

Each part sits in its own cell of a grid with room for a lead-in between
the cells: rectangles with a round hole and a rounded slot, rounded
rectangles with a hole, L-shapes with a window, and larger panels with two
holes. The rectangles and the panels carry clicked tabs (a skin is left, so
automatic tabs are off), every 20th cell has a screw hole in its corner and
every 50th a loose cut-out beside it; lead-ins are on.

Figures, all measured in one run, in processor time of the calling thread
(generate runs on it alone):
1. cold: the contour cache emptied before every call; the growth from one
   size to the next, given per doubling of the parts (target at most 2.3);
2. against the GEOS work of the same sheet alone, done with shapely's
   vectorised calls: the buffers of every contour by the tool radius with
   the job's joins and the queries of which part holds which cut-out
   (target at most 1.5); and the same with the rest of the geometry the
   driver needs, the lead-in obstacles (every outline and screw united and
   grown) and every outline grown once for the entry score of the parts
   after it;
3. warm: the same call again with the cache full, against cold (target at
   least 5 times faster).
"""

import math
import time

import numpy as np
import shapely
from shapely.geometry import Point, box

from brenmil import toolpath as tp
from brenmil.sheet import Sheet

from shapes import best_of, circle, l_shape, rounded_rect

SIZES = (100, 500, 2000)
CELL_W, CELL_H = 170.0, 150.0  # a part of at most 110 x 90 and 60 mm of waste round it


def make_sheet(n):
    cols = max(1, round(math.sqrt(n * 1.5)))
    outer, inner, screws, tabs = [], [], [], []
    for i in range(n):
        x, y = 30.0 + (i % cols) * CELL_W, 30.0 + (i // cols) * CELL_H
        kind = i % 4
        if kind == 0:
            part = box(x, y, x + 100, y + 70)
            inner += [circle(x + 25, y + 35, 10), rounded_rect(x + 50, y + 31, 36, 8, 3.9)]
            tabs.append((part, [(x + 25, y), (x + 75, y + 70)]))
        elif kind == 1:
            part = rounded_rect(x, y, 90, 80, 10)
            inner.append(circle(x + 45, y + 40, 12))
        elif kind == 2:
            part = l_shape(x, y, 100, 90, 40)
            inner.append(rounded_rect(x + 10, y + 10, 25, 20, 4))
        else:
            part = rounded_rect(x, y, 110, 90, 6)
            inner += [circle(x + 25, y + 45, 8), circle(x + 85, y + 45, 8)]
            tabs.append((part, [(x + 30, y), (x + 80, y), (x + 55, y + 90)]))
        outer.append(part)
        if i % 20 == 7:
            screws.append(Point(x - 15, y - 15).buffer(4.0, quad_segs=8))
        if i % 50 == 11:
            inner.append(circle(x + 140, y + 45, 10))  # in the waste between two parts
    rows = (n + cols - 1) // cols
    stock = (0.0, 0.0, 30.0 + cols * CELL_W, 30.0 + rows * CELL_H)
    return Sheet(outer=outer, inner=inner, screws=screws, manual_tabs=tabs), stock


def make_job(stock):
    st = tp.CutSettings(skin=True, skin_t=0.5, lead=True, ramp_deg=20.0, slow_slots=True)
    return tp.Job("bench", 18.0, stock=stock, settings=st)


def geos_work(sheet, job):
    """The buffers of every contour by the tool radius and the containment
    queries of the cut-outs in the parts, vectorised."""
    st = job.settings
    join = "round" if st.outer_join == "round" else "mitre"
    outer = np.array(sheet.outer, dtype=object)
    inner = np.array(sheet.inner + sheet.screws, dtype=object)
    shapely.buffer(outer, job.r, quad_segs=16, join_style=join)
    shapely.buffer(inner, -job.r, quad_segs=16)
    tree = shapely.STRtree(outer)
    tree.query(shapely.point_on_surface(inner), predicate="within")
    tree.query(inner, predicate="covered_by")


def geos_rest(sheet, job):
    """The lead-in obstacles and the outlines grown for the entry score."""
    outer = np.array(sheet.outer, dtype=object)
    shapely.buffer(shapely.union_all(np.concatenate([outer, np.array(sheet.screws, dtype=object)])), 0.99 * job.r)
    shapely.buffer(outer, job.r, quad_segs=16)


def cold(sheet, job):
    tp._LOOPS.clear()
    return tp.generate(sheet, job)


def main():
    if not hasattr(tp, "generate"):
        print("   skipped: this build of toolpath has no generate")
        return
    rows = []
    clock = time.thread_time
    for n in SIZES:
        sheet, stock = make_sheet(n)
        job = make_job(stock)
        runs = 3 if n <= 500 else 1
        t_cold, res = best_of(runs, lambda: cold(sheet, job), clock)
        t_warm, again = best_of(runs, lambda: tp.generate(sheet, job), clock)
        assert again.writer.text() == res.writer.text()
        t_geos, _ = best_of(runs, lambda: geos_work(sheet, job), clock)
        t_rest, _ = best_of(runs, lambda: geos_rest(sheet, job), clock)
        rows.append((n, t_cold))
        c = res.counts
        print(f"   {n:5d} parts: cold {t_cold * 1e3:8.1f} ms, warm {t_warm * 1e3:8.1f} ms "
              f"(x{t_cold / t_warm:.1f} faster, target >= 5); {len(res.writer.lines)} lines, "
              f"{c['детали']} parts, {c['вырезы']} cut-outs, {c['саморезы']} screws, "
              f"{c.get('мостики', 0)} tabs, {c['через отход']} lead-ins, {len(res.blockers)} blockers")
        print(f"          GEOS alone: buffers and containment {t_geos * 1e3:7.1f} ms (cold x{t_cold / t_geos:.2f}, "
              f"target <= 1.5), with obstacles and score growth {(t_geos + t_rest) * 1e3:7.1f} ms "
              f"(cold x{t_cold / (t_geos + t_rest):.2f})")
    for (n0, t0), (n1, t1) in zip(rows, rows[1:]):
        per_doubling = (t1 / t0) ** (1 / math.log2(n1 / n0))
        print(f"   growth {n0} -> {n1}: x{t1 / t0:.2f}, x{per_doubling:.2f} per doubling (target <= 2.3)")
    tp._LOOPS.clear()
