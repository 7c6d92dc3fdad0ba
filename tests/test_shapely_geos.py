"""The core runs the very GEOS library that shapely runs: same results to the
last bit, no second copy in the process, shapely's errors for numbers that
are not finite, and no buffer of such numbers (GEOS's buffer code can crash
on them)."""

import math
import random

import numpy as np
import pytest
import shapely
from shapely.geometry import LineString, Point, Polygon, box
from shapely.ops import substring

from brenmil import config as C
from brenmil import toolpath as tp

INF, NAN = math.inf, math.nan


def mapped_files():
    with open("/proc/self/maps") as maps:
        return {line.split(None, 5)[5].strip() for line in maps if len(line.split(None, 5)) == 6}


def test_one_geos_library_is_mapped():
    tp.offset_rings(box(0, 0, 10, 10), True, 1.0)
    names = [p.rsplit("/", 1)[-1] for p in mapped_files()]
    # The C API and the C++ library under it, shapely's copies only.
    assert len([n for n in names if n.startswith("libgeos_c")]) == 1
    assert len([n for n in names if n.startswith("libgeos") and not n.startswith("libgeos_c")]) == 1


# -- Tool-centre rings against shapely's buffer --------------------------------


def shapely_rings(poly, inside, r, climb, outer_join):
    """The rings taken from shapely's buffer of the contour, in the same style."""
    join = "round" if inside or outer_join == "round" else "mitre"
    buf = Polygon(poly.exterior).buffer(-r if inside else r, quad_segs=C.QUAD_SEGS, join_style=join,
                                        mitre_limit=10)
    if buf.is_empty:
        return []
    want = climb if inside else not climb
    out = []
    for piece in getattr(buf, "geoms", [buf]):
        if piece.geom_type != "Polygon" or piece.area < 1e-6:
            continue
        ring = list(piece.exterior.coords)[:-1]
        if Polygon(ring).exterior.is_ccw != want:
            ring.reverse()
        out.append(ring)
    return out


def circle(cx, cy, rad, n):
    return Polygon([(cx + rad * math.cos(2 * math.pi * i / n), cy + rad * math.sin(2 * math.pi * i / n))
                    for i in range(n)])


def contours(rnd):
    """Random and awkward contours, each with the tool radius to offset it by."""
    for _ in range(120):  # random star shapes, convex or not
        n = rnd.randint(3, 40)
        angles = sorted(rnd.uniform(0, 2 * math.pi) for _ in range(n))
        cx, cy = rnd.uniform(-500, 500), rnd.uniform(-500, 500)
        pts = [(cx + q * math.cos(a), cy + q * math.sin(a))
               for q, a in zip((rnd.uniform(5, 60) for _ in range(n)), angles)]
        poly = Polygon(pts)
        if poly.is_valid and poly.area > 1:
            yield poly, rnd.choice([0.5, 3.0, 3.175, 4.0])
    for _ in range(40):  # circles just larger than the cutter
        r = rnd.choice([1.5, 3.0, 3.175])
        yield circle(rnd.uniform(0, 900), rnd.uniform(0, 900), r * (1 + rnd.uniform(1e-9, 0.05)),
                     rnd.choice([32, 64, 72])), r
    for _ in range(40):  # acute spikes and slivers
        tip = rnd.uniform(0.2, 20.0)  # opening angle, degrees
        length = rnd.uniform(10, 200)
        a = math.radians(tip) / 2
        yield Polygon([(0, 0), (length * math.cos(a), length * math.sin(a)), (length * 0.7, 0),
                       (length * math.cos(a), -length * math.sin(a))]), rnd.choice([0.5, 3.0])
    for _ in range(30):  # slots and dumbbells that fall apart inward
        w = rnd.uniform(2, 12)
        yield Polygon([(0, 0), (30, 0), (30, 20 - w / 2), (60, 20 - w / 2), (60, 0), (90, 0), (90, 40),
                       (60, 40), (60, 20 + w / 2), (30, 20 + w / 2), (30, 40), (0, 40)]), 3.0


def test_offset_rings_are_shapelys_to_the_last_bit():
    for poly, r in contours(random.Random(7)):
        for inside, climb, join in [(True, True, "round"), (False, False, "round"), (False, True, "mitre")]:
            assert tp.offset_rings(poly, inside, r, climb, join) == shapely_rings(poly, inside, r, climb, join)


def test_tab_zone_has_shapelys_area():
    pts = [(3, 3), (2, 2), (1, 1), (0, 0), (3, 3)]
    zone = tp._tab_zone(pts, 10.27, 30.64, 8.337)
    line = LineString(pts)
    theirs = substring(line, max(10.27 - 15.32, 0.0), min(10.27 + 15.32, line.length)).buffer(8.337 + 0.3)
    assert zone.equals_exact(theirs, 0.0)
    assert round(zone.area, 1) == 307.3


# -- Numbers that are not finite -------------------------------------------------


def outcome(fn):
    """What a call gives: its result or its error type and text."""
    try:
        return ("ok", fn())
    except Exception as e:  # noqa: BLE001 - the type and text are compared
        return (type(e), str(e))


def same(a, b):
    """Equal outcomes, NaN equal to NaN."""
    if a[0] != "ok" or b[0] != "ok" or a[1] is None or b[1] is None:
        return a == b
    return all(x == y or (math.isnan(x) and math.isnan(y)) for x, y in zip(a[1], b[1]))


def finite_buffer(geom, distance):
    """shapely's buffer, refused where GEOS's buffer is not safe: a coordinate
    that is not finite."""
    if not np.isfinite(shapely.get_coordinates(geom)).all():
        raise ValueError("buffer coordinates must be finite")
    return geom.buffer(distance)


def shapely_lead(pts, inside, ring_poly, length, obstacles):
    """The lead-in point computed with shapely's own calls."""
    (qx, qy), (nx_, ny_) = pts[0], pts[1]
    tx, ty = nx_ - qx, ny_ - qy
    tl = math.hypot(tx, ty)
    if tl < 1e-9:
        return None
    nx, ny = -ty / tl, tx / tl
    if ring_poly.contains(Point(qx + 0.5 * nx, qy + 0.5 * ny)) != inside:
        nx, ny = -nx, -ny
    lp = (qx + nx * length, qy + ny * length)
    seg = LineString([(qx, qy), lp])
    if inside:
        return lp if finite_buffer(ring_poly, 1e-6).contains(seg) else None
    return None if obstacles is not None and obstacles.intersects(seg) else lp


SQUARE = box(0, 0, 100, 100)


@pytest.mark.filterwarnings("ignore:invalid value encountered:RuntimeWarning")  # shapely's, on NaN
@pytest.mark.parametrize(
    "call",
    [
        lambda: tp.offset_rings(Polygon([(0, 0), (INF, 0), (0, 100)]), True, 3.0),
        lambda: tp.offset_rings(Polygon([(0, 0), (NAN, 0), (0, 100)]), False, 3.0),
        lambda: tp._tab_zone([(0.0, 0.0), (10.0, NAN)], 5.0, 2.0, 1.0),
        lambda: tp.lead_point([(50.0, 0.0), (100.0, 0.0)], True, Polygon([(0, 0), (INF, 0), (0, 100)]), 20.0,
                              None),
    ],
)
def test_no_buffer_is_made_of_coordinates_that_are_not_finite(call):
    with pytest.raises(ValueError, match="^buffer coordinates must be finite$"):
        call()


@pytest.mark.parametrize("r", [NAN, INF, -INF])
def test_a_non_finite_offset_is_shapelys_value_error(r):
    with pytest.raises(ValueError, match="^buffer distance must be finite$"):
        tp.offset_rings(SQUARE, True, r)
    with pytest.raises(ValueError, match="^buffer distance must be finite$"):
        tp._tab_zone([(0.0, 0.0), (10.0, 0.0)], 5.0, 2.0, r)
    with pytest.raises(ValueError, match="^buffer distance must be finite$"):
        SQUARE.buffer(r)


@pytest.mark.filterwarnings("ignore:invalid value encountered:RuntimeWarning")  # shapely's, on NaN
@pytest.mark.parametrize(
    "pts, inside, ring_poly, length, obstacles",
    [
        ([(INF, 0.0), (100.0, 0.0)], True, SQUARE, 20.0, None),
        ([(INF, 0.0), (100.0, 0.0)], False, SQUARE, 20.0, SQUARE),
        ([(50.0, 0.0), (INF, 0.0)], True, SQUARE, 20.0, None),
        ([(50.0, 0.0), (50.0, INF)], True, SQUARE, 20.0, None),
        ([(50.0, 0.0), (50.0, -INF)], False, SQUARE, 20.0, box(0, -50, 100, -10)),
        ([(50.0, INF), (50.0, 0.0)], False, SQUARE, 20.0, box(0, -50, 100, -10)),
        ([(50.0, 0.0), (NAN, 0.0)], True, SQUARE, 20.0, None),
        ([(50.0, 0.0), (100.0, 0.0)], True, SQUARE, INF, None),
        ([(50.0, 0.0), (100.0, 0.0)], True, SQUARE, NAN, None),
        ([(50.0, 0.0), (100.0, 0.0)], False, SQUARE, -INF, box(0, -50, 100, -10)),
        ([(50.0, 0.0), (100.0, 0.0)], True, Polygon([(0, 0), (INF, 0), (0, 100)]), 20.0, None),
        ([(50.0, 0.0), (100.0, 0.0)], False, SQUARE, 20.0, Polygon([(0, 0), (0, -INF), (50, -50)])),
    ],
)
def test_lead_point_with_non_finite_numbers_is_shapelys(pts, inside, ring_poly, length, obstacles):
    ours = outcome(lambda: tp.lead_point(pts, inside, ring_poly, length, obstacles))
    theirs = outcome(lambda: shapely_lead(pts, inside, ring_poly, length, obstacles))
    assert same(ours, theirs), (ours, theirs)
