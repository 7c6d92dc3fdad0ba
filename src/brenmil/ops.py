"""Операции пользователя кроме выборок: гравировка, V-резьба и сверление.

A small stand-in for the host's operation module: the three record types
and their writers. Each writer writes only through the program writer it is
given, appends one log record per operation and returns how much it made
(0: nothing could be built).
"""

import math
from dataclasses import dataclass, field

from . import config as C


@dataclass
class Engrave:
    """Гравировка по линиям: paths — пары (точки линии, подпись)."""

    paths: list = field(default_factory=list)
    depth: float = 1.0
    tool: str | None = None
    feed: int = 0


@dataclass
class Drill:
    """Сверление в точках на глубину depth (None: насквозь, на глубину реза)."""

    points: list = field(default_factory=list)
    depth: float | None = None
    tool: str | None = None


@dataclass
class VCarve:
    """V-резьба области конической фрезой: обход контура на глубине depth."""

    region: object = None
    depth: float = 2.0
    angle: float = 90.0
    tool: str | None = None
    feed: int = 0


def _feed(op, job):
    return op.feed or job.settings.f_cut


def _dist(a, b):
    return math.hypot(a[0] - b[0], a[1] - b[1])


def _line(w, pts, z, feed, job):
    """Один проход по линии: подъём, подход, врезание, линия, подъём."""
    x0, y0 = pts[0]
    w.move("G0", z=job.zs)
    w.move("G0", x=x0, y=y0)
    w.move("G1", z=z, f=job.settings.f_plunge or C.F_PLUNGE)
    for x, y in pts[1:]:
        w.move("G1", x=x, y=y, f=feed)
    w.move("G0", z=job.zs)


def write_engrave(w, op, job, log):
    """Гравировка: каждая линия из двух и более точек одним проходом."""
    made = 0
    length = 0.0
    for pts, _label in op.paths:
        pts = [tuple(p) for p in pts]
        if len(pts) < 2:
            continue
        _line(w, pts, -abs(op.depth), _feed(op, job), job)
        length += sum(_dist(a, b) for a, b in zip(pts, pts[1:]))
        made += 1
    log.append({"что": "гравировка", "линий": made, "длина, мм": round(length, 1), "глубина": op.depth})
    return made


def write_vcarve(w, op, job, log):
    """V-резьба одной области: обход её внешнего контура на глубине резьбы."""
    region = op.region
    if region is None or region.is_empty or not hasattr(region, "exterior"):
        return 0
    pts = [tuple(p) for p in region.exterior.coords]
    if len(pts) < 3:
        return 0
    _line(w, pts, -abs(op.depth), _feed(op, job), job)
    log.append({"что": "V-резьба", "длина, мм": round(region.exterior.length, 1), "глубина": op.depth})
    return 1


def write_drill(w, op, job, log, pos):
    """Сверление точек ближайшим соседом от pos."""
    left = [tuple(p) for p in op.points]
    at = tuple(pos)
    levels = job.levels() if op.depth is None else [-abs(op.depth)]
    made = 0
    while left:
        i = min(range(len(left)), key=lambda k: _dist(at, left[k]))
        p = left.pop(i)
        w.move("G0", z=job.zs)
        w.move("G0", x=p[0], y=p[1])
        w.move("G1", z=0.0, f=job.settings.f_plunge)
        for z in levels:
            w.move("G1", x=p[0], y=p[1], z=z, f=job.settings.f_hole)
        w.move("G0", z=job.zs)
        at = p
        made += 1
    log.append({"что": "сверление", "точек": made})
    return made
