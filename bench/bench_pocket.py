"""Planning and writing one large pocket, beside the GEOS buffers the plan
needs timed alone.

The pocket: 700 x 550 mm, its outline a smooth closed spline sampled at
5,000 points (as a drawing exports it), with two islands, also splines.
A 6 mm cutter clears it by each strategy. The figures to watch: the number
of program lines of the rings strategy (at most 200,000) and the ratio of the
planning time to the time of shapely's buffers of the same areas (at most 2).
"""

import math
import time

import shapely
from shapely.geometry import Polygon

from brenmil import config as C
from brenmil import pocket as pk
from brenmil import toolpath as tp
from brenmil.tapwriter import TapWriter
from shapes import best_of

TOOL_D = 6.0
R = TOOL_D / 2
STEP = C.POCKET_STEPOVER * TOOL_D


def spline(cx, cy, rx, ry, n, waves, amp, phase=0.0):
    pts = []
    for i in range(n):
        t = 2 * math.pi * i / n
        k = 1 + amp * math.sin(waves * t + phase)
        pts.append((cx + rx * k * math.cos(t), cy + ry * k * math.sin(t)))
    return pts


def region():
    outer = spline(350, 275, 340, 265, 5000, 7, 0.03)
    holes = [spline(200, 300, 70, 55, 1500, 5, 0.08, 1.0), spline(500, 220, 60, 80, 1500, 4, 0.1, 2.0)]
    return Polygon(outer, holes)


def buffers_rings(g, qs):
    """The offsets of the ring plan alone: the cutter-centre area and each
    shrink of each component, on the areas the plan shrinks; and, apart, the
    simplifications of the shrunk areas that the plan also asks for."""
    total = simplify = 0.0
    t0 = time.perf_counter()
    centre = g.buffer(-R, quad_segs=qs)
    total += time.perf_counter() - t0
    for comp in pk._parts(centre):
        a = comp
        while not a.is_empty:
            t0 = time.perf_counter()
            b = a.buffer(-STEP, quad_segs=qs)
            total += time.perf_counter() - t0
            if shapely.get_num_coordinates(b) > 400:
                t0 = time.perf_counter()
                t = b.simplify(C.POCKET_THIN, preserve_topology=True)
                simplify += time.perf_counter() - t0
                if t.is_valid and abs(t.area - b.area) <= C.POCKET_THIN * b.length:
                    b = t
            a = b
    return total, simplify


def buffers_rows(g, qs):
    """The offsets of a row plan alone: the cutter-centre area and the grown
    link area of each of its parts."""
    t0 = time.perf_counter()
    centre = g.buffer(-R, quad_segs=qs)
    total = time.perf_counter() - t0
    for comp in pk._parts(centre):
        t0 = time.perf_counter()
        comp.buffer(0.001)
        total += time.perf_counter() - t0
    return total, 0.0


def main():
    g = region()
    qs = pk.quad_segs(R, C.POCKET_TOL)
    job = tp.Job("bench", 18.0, tool_d=TOOL_D)
    print(f"   region: {len(g.exterior.coords) - 1} outline points, 2 islands, quad_segs {qs}, step {STEP:.2f} mm")
    for strategy in ("rings", "raster", "zigzag"):
        buf, simp = min((buffers_rings if strategy == "rings" else buffers_rows)(g, qs) for _ in range(3))
        t_plan, plan = best_of(3, lambda: pk.plan(g, R, STEP, True, 0.0, C.POCKET_TOL, strategy, 0.0))
        passes = sum(len(p) for _, p in plan)
        points = sum(len(pts) for _, p in plan for pts, _ in p)
        pocket = pk.Pocket(g, 6.0, tool_d=TOOL_D, strategy=strategy, stepdown=3.0)

        def run():
            w = TapWriter()
            pk.write(w, pocket, job, [])
            return w

        t_write, w = best_of(3, run)
        lines = len(w.lines)
        print(f"   {strategy:6s}: plan {t_plan * 1e3:8.1f} ms  (GEOS buffers alone {buf * 1e3:7.1f} ms, "
              f"ratio {t_plan / buf:4.2f}, target <= 2)  {passes} passes, {points} points")
        if simp:
            print(f"   {'':6s}  GEOS simplifications of the shrunk areas alone {simp * 1e3:7.1f} ms, "
                  f"plan / (buffers + simplifications) {t_plan / (buf + simp):4.2f}")
        target = "  (target <= 200000)" if strategy == "rings" else ""
        print(f"   {'':6s}  write into TapWriter {t_write * 1e3:8.1f} ms  (2 levels)  {lines} lines{target}")
