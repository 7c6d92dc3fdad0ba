"""The user's extra operations on a sheet: engraving, V-carving and drilling.

A small operation module of our own for the host's: the three records the
generation driver tells apart by type, and one writer per kind. Every writer
moves only through the program writer it is given, lifts to the job's safe
height before any move in X and Y, enters the material with a plunge at the
plunge feed and ends at the safe height again. Each returns how much it
built (paths, rings or holes); 0 means nothing could be built.
"""

import dataclasses
import math
from typing import Any, Sequence

__all__ = ["Engrave", "Drill", "VCarve", "write_engrave", "write_vcarve", "write_drill",
           "ENGRAVE_DEPTH", "VCARVE_DEPTH"]

ENGRAVE_DEPTH = 0.5  # mm: a line scored into the face, well within any sheet
VCARVE_DEPTH = 1.0   # mm: with a 90° cutter the groove is twice as wide as deep


@dataclasses.dataclass
class Engrave:
    """Lines scored into the sheet: `paths` is a sequence of (points, label)
    pairs, the points (x, y) of one open path each; the label is the host's."""

    paths: Sequence[tuple[Sequence[tuple[float, float]], Any]]
    tool: str | None = None


@dataclasses.dataclass
class Drill:
    """Holes drilled at `points`, each (x, y), through the job's depth."""

    points: Sequence[tuple[float, float]]
    tool: str | None = None


@dataclasses.dataclass
class VCarve:
    """An area carved with a V cutter: `region` is a polygon or a multi-polygon."""

    region: Any
    tool: str | None = None


def _groove(w, pts, job, depth):
    """One closed or open path scored at `depth`: lift, fly to its start,
    plunge, follow it and lift again."""
    st = job.settings
    x0, y0 = (float(v) for v in pts[0])
    w.move("G0", z=job.zs)
    w.move("G0", x=x0, y=y0)
    w.move("G1", z=-depth, f=st.f_plunge)
    for p in pts[1:]:
        w.move("G1", x=float(p[0]), y=float(p[1]), f=st.f_cut)
    w.move("G0", z=job.zs)


def write_engrave(w, op, job, log):
    """Scores every path of at least two points; returns the number of paths."""
    n = 0
    for points, _label in op.paths:
        if len(points) >= 2:
            _groove(w, list(points), job, ENGRAVE_DEPTH)
            n += 1
    log.append({"что": "гравировка", "путей": n, "глубина, мм": ENGRAVE_DEPTH})
    return n


def write_vcarve(w, op, job, log):
    """Carves the outline of the region moved inward by the groove's half
    width, so the groove stays inside the drawn area; every ring of the
    offset (outer and around holes) is one groove. Returns the number of
    rings, 0 when the region is too narrow for the groove."""
    inset = op.region.buffer(-VCARVE_DEPTH)
    polygons = getattr(inset, "geoms", [inset])
    n = 0
    for poly in polygons:
        if poly.is_empty:
            continue
        for ring in (poly.exterior, *poly.interiors):
            _groove(w, list(ring.coords), job, VCARVE_DEPTH)
            n += 1
    log.append({"что": "V-резьба", "колец": n, "глубина, мм": VCARVE_DEPTH})
    return n


def write_drill(w, op, job, log, pos):
    """Drills every point through the job's pass levels, always going to the
    nearest point not yet drilled, starting from `pos`. Returns the number
    of holes."""
    st = job.settings
    left = [(float(x), float(y)) for x, y in op.points]
    here = (float(pos[0]), float(pos[1]))
    n = 0
    while left:
        k = min(range(len(left)), key=lambda i: math.dist(here, left[i]))
        here = left.pop(k)
        w.move("G0", z=job.zs)
        w.move("G0", x=here[0], y=here[1])
        for z in job.levels():
            w.move("G1", z=z, f=st.f_plunge)
        w.move("G0", z=job.zs)
        n += 1
    log.append({"что": "сверление", "отверстий": n})
    return n
