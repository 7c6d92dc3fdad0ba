"""The cutting order of whole sheets of 250 to 4,000 parts.

Each sheet holds parts on a grid (rounded rectangles drawn with chords), each
with two to five cut-outs (round holes and slots); every fifth part has a
large opening with a small part of its own inside, which has a hole too. For
every size: assign_holes, order_parts in its three modes, and
nearby_profile_events, the best of a few runs each, and the growth of each
from one size to the next (time ratio for twice the parts).

assign_holes should grow no faster than n log n: at most 2.3 times the time
for twice the parts. The part orders are quadratic within one nesting depth,
and the nearest ready contour order is quadratic in the number of contours;
their ratios are reported. path_through is timed at 300 items (the most it
improves) and at 301 (plain nearest neighbour).
"""

import math
import random
import time


from brenmil import config as C
from brenmil import toolpath as tp

from shapes import CHORDS, best_of, circle, rounded_rect

SIZES = (250, 500, 1000, 2000, 4000)


def sheet(n, seed=1):
    rnd = random.Random(seed)
    cols = max(1, int(math.sqrt(n * 1.5)))
    outer, inner = [], []
    for i in range(n):
        x, y = (i % cols) * 130.0, (i // cols) * 100.0
        w, h = rnd.uniform(100, 120), rnd.uniform(75, 90)
        outer.append(rounded_rect(x, y, w, h, rnd.uniform(3, 8)))
        holes = rnd.randint(2, 5)
        if i % 5 == 0:
            # An opening with a small part inside; that part has a hole.
            inner.append(rounded_rect(x + 10, y + 10, 50, 50, 5))
            outer.append(rounded_rect(x + 15, y + 15, 40, 40, 4))
            inner.append(circle(x + 35, y + 35, 6, 4 * CHORDS))
            holes -= 1
        for k in range(holes):
            hx, hy = x + 70 + 12 * (k % 2), y + 15 + 15 * (k // 2)
            if rnd.random() < 0.5:
                inner.append(circle(hx, hy, rnd.uniform(2, 4), 4 * CHORDS))
            else:
                inner.append(rounded_rect(hx - 4, hy - 2, 8, 4, 1.5))
    return outer, inner


def timed(runs, fn):
    # Processor time: the machine is shared, and waiting for it is not ours.
    return best_of(runs, fn, time.process_time)


def main():
    rows = []
    for n in SIZES:
        outer, inner = sheet(n)
        runs = 7 if n <= 1000 else 5
        t_assign, (parts, nest, loose) = timed(runs, lambda: tp.assign_holes(outer, inner))
        row = {"assign_holes": t_assign}
        for mode in ("balanced", "nearest", "small_first"):
            row[f"order_parts {mode}"], _ = timed(runs, lambda: tp.order_parts(parts, nest, (0.0, 0.0), mode))
        row["nearby_profile_events"], ev = timed(3, lambda: tp.nearby_profile_events(outer, inner, {}, (0.0, 0.0)))
        assert len(ev) == len(outer) + len(inner) and not loose
        rows.append((n, len(outer), len(inner), row))

    names = list(rows[0][3])
    print("   parts  outlines  cut-outs  " + "  ".join(f"{k:>22}" for k in names))
    for n, no, ni, row in rows:
        print(f"   {n:5d}  {no:8d}  {ni:8d}  " + "  ".join(f"{row[k] * 1e3:19.1f} ms" for k in names))
    print("   growth for twice the parts:")
    for (n0, _, _, r0), (n1, _, _, r1) in zip(rows, rows[1:]):
        print(f"   {n0:5d}→{n1:<5d}  " + "  ".join(f"{r1[k] / r0[k]:22.2f}" for k in names))
    worst = max(r1["assign_holes"] / r0["assign_holes"] for (_, _, _, r0), (_, _, _, r1) in zip(rows, rows[1:]))
    print(f"   assign_holes worst ratio {worst:.2f} (target at most 2.30)")

    rnd = random.Random(3)
    for m in (300, 301):
        pts = [(rnd.uniform(0, 2000), rnd.uniform(0, 1500)) for _ in range(m)]
        t, _ = timed(3, lambda: tp.path_through(pts, lambda p: p, (0.0, 0.0), (2000.0, 1500.0)))
        print(f"   path_through of {m} items  {t * 1e3:8.1f} ms")
    print(f"   (C.ORDER_SIZE_K = {C.ORDER_SIZE_K}, C.PART_AREA_BUCKET = {C.PART_AREA_BUCKET})")


if __name__ == "__main__":
    main()
