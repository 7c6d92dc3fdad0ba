"""Tool-centre rings and entry points of a full sheet, beside shapely's own
vectorised buffer of the same outlines.

The sheet: 1000 part outlines (rectangles with rounded corners and L-shapes,
cut outside) and 1000 cut-outs (round holes and rounded slots, cut inside),
drawn as a CAD export draws them (arcs as chords). offset_rings builds the
rings the cutter centre follows; start_at closes each one at its entry. The
figure to watch is the ratio of offset_rings to shapely's buffer alone: what
the bridge and the ring extraction cost beyond GEOS itself.
"""

import random

import numpy as np
import shapely
from shapely.geometry import Polygon

from brenmil import config as C
from brenmil import toolpath as tp

from shapes import best_of, circle, l_shape, rounded_rect

R = 3.0  # 6 mm cutter


def sheet(seed=1):
    rnd = random.Random(seed)
    outlines, cutouts = [], []
    for i in range(1000):
        x, y = (i % 40) * 62.0, (i // 40) * 50.0
        if i % 3 == 2:
            outlines.append(l_shape(x, y, rnd.uniform(30, 55), rnd.uniform(30, 45), rnd.uniform(8, 15)))
        else:
            w, h = rnd.uniform(30, 55), rnd.uniform(25, 45)
            outlines.append(rounded_rect(x, y, w, h, rnd.uniform(2, 8)))
            # Its cut-out: a round hole or a slot.
            if i % 2:
                cutouts.append(circle(x + w / 2, y + h / 2, rnd.uniform(4, 9)))
            else:
                cutouts.append(rounded_rect(x + 8, y + 8, w - 16, 8.0, 3.5))
    while len(cutouts) < 1000:
        cutouts.append(circle(rnd.uniform(0, 2400), rnd.uniform(0, 1200), rnd.uniform(3, 6)))
    return outlines, cutouts


def main():
    outlines, cutouts = sheet()
    jobs = [(p, False) for p in outlines] + [(p, True) for p in cutouts]
    shells = np.array([Polygon(p.exterior) for p, _ in jobs], dtype=object)
    dist = np.array([-R if inside else R for _, inside in jobs])
    join = "round" if C.OUTER_JOIN == "round" else "mitre"

    def ours():
        return [tp.offset_rings(p, inside, R, True) for p, inside in jobs]

    def theirs():
        return shapely.buffer(shells, dist, quad_segs=C.QUAD_SEGS, join_style=join, mitre_limit=10)

    def theirs_as_lists():
        # The same buffer with the whole sheet's coordinates read out into
        # Python lists in one vectorised call: the least a Python caller pays
        # for what offset_rings returns.
        return shapely.get_coordinates(theirs()).tolist()

    def entries(rings):
        return [tp.start_at(ring, None, C.EDGE_MIN, None) for rs in rings for ring in rs]

    ours()  # warm up
    t_ours, rings = best_of(7, ours)
    t_theirs, _ = best_of(7, theirs)
    t_lists, _ = best_of(7, theirs_as_lists)
    t_start, closed = best_of(7, lambda: entries(rings))
    n = len(jobs)
    verts = sum(len(r) for rs in rings for r in rs)
    print(f"   {n} contours, {sum(len(rs) for rs in rings)} rings, {verts} ring vertices")
    print(f"   offset_rings      {t_ours * 1e3:8.1f} ms  ({t_ours / n * 1e6:.1f} µs per contour)")
    print(f"   shapely buffer    {t_theirs * 1e3:8.1f} ms  (vectorised, same outlines and distances)")
    print(f"   ratio             {t_ours / t_theirs:8.2f}")
    print(f"   shapely + lists   {t_lists * 1e3:8.1f} ms  (the buffer, then get_coordinates(...).tolist())")
    print(f"   ratio             {t_ours / t_lists:8.2f}  (target at most 1.00)")
    print(f"   start_at          {t_start * 1e3:8.1f} ms  ({len(closed)} rings)")


if __name__ == "__main__":
    main()
