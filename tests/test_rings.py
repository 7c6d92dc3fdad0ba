"""Tool-centre rings, ring orientation and the round-hole tests."""

import math
from types import SimpleNamespace

import pytest
import shapely
from shapely.geometry import Point, Polygon, box

from brenmil import config as C
from brenmil import toolpath as tp

SQUARE = box(0, 0, 100, 100)
# A cut-out whose inward offset rounds the inner (reflex) corner at (40, 40).
L_SHAPE = Polygon([(0, 0), (100, 0), (100, 40), (40, 40), (40, 100), (0, 100)])


def closed(ring):
    return ring + ring[:1]


def outside_distance(p, x0, y0, x1, y1):
    """Distance from a point outside an axis-parallel rectangle to it."""
    dx = max(x0 - p[0], 0.0, p[0] - x1)
    dy = max(y0 - p[1], 0.0, p[1] - y1)
    return math.hypot(dx, dy)


def shoelace(ring):
    return sum(x1 * y2 - x2 * y1 for (x1, y1), (x2, y2) in zip(closed(ring), closed(ring)[1:])) / 2


# -- offset_rings ---------------------------------------------------------------


@pytest.mark.parametrize(
    "inside, climb, ccw",
    [(True, True, True), (True, False, False), (False, True, False), (False, False, True)],
)
def test_orientation_follows_side_and_direction(inside, climb, ccw):
    (ring,) = tp.offset_rings(SQUARE, inside, 3, climb)
    assert tp._ccw(closed(ring)) is ccw
    assert ring[0] != ring[-1]  # open: no closing point
    assert all(type(p) is tuple and len(p) == 2 and all(type(c) is float for c in p) for p in ring)


def test_inward_square_has_sharp_corners():
    (ring,) = tp.offset_rings(SQUARE, True, 3, True)
    assert sorted(ring) == [(3.0, 3.0), (3.0, 97.0), (97.0, 3.0), (97.0, 97.0)]


def test_outward_round_join_draws_quarter_circles_at_the_corners(monkeypatch):
    (ring,) = tp.offset_rings(SQUARE, False, 3, True, "round")
    # Four corners of QUAD_SEGS segments each, their ends joined by the sides.
    assert len(ring) == 4 * C.QUAD_SEGS + 4
    assert all(abs(outside_distance(p, 0, 0, 100, 100) - 3) < 1e-9 for p in ring)
    # QUAD_SEGS is read at every call.
    monkeypatch.setattr(C, "QUAD_SEGS", 4)
    (coarse,) = tp.offset_rings(SQUARE, False, 3, True, "round")
    assert len(coarse) == 4 * 4 + 4


@pytest.mark.parametrize("join", ["mitre", None, "Round", 0])
def test_outward_other_joins_are_mitred(join):
    (ring,) = tp.offset_rings(SQUARE, False, 3, True, join)
    assert sorted(ring) == [(-3.0, -3.0), (-3.0, 103.0), (103.0, -3.0), (103.0, 103.0)]


@pytest.mark.parametrize("quad_segs", [2**31, -2**31 - 1, 2**63, math.nan, math.inf, None, [8]])
def test_segment_counts_shapely_refuses_fail_as_there(monkeypatch, quad_segs):
    # The same call of shapely's buffer fails with the same error and text.
    with pytest.raises(Exception) as want:
        shapely.buffer(SQUARE, 3.0, quad_segs=quad_segs, join_style="round")
    monkeypatch.setattr(C, "QUAD_SEGS", quad_segs)
    with pytest.raises(type(want.value)) as got:
        tp.offset_rings(SQUARE, False, 3.0, True, "round")
    assert str(got.value) == str(want.value)


def test_segment_counts_shapely_takes(monkeypatch):
    for quad_segs, want in [("4", 4), (4.9, 4), (True, 1)]:
        monkeypatch.setattr(C, "QUAD_SEGS", quad_segs)
        (ring,) = tp.offset_rings(SQUARE, False, 3.0, True, "round")
        assert len(ring) == 4 * want + 4


def test_inward_offset_rounds_its_corners_whatever_the_join():
    (rounded,) = tp.offset_rings(L_SHAPE, True, 3, True, "round")
    (mitred,) = tp.offset_rings(L_SHAPE, True, 3, True, "mitre")
    assert rounded == mitred
    arc = [p for p in rounded if abs(math.dist(p, (40, 40)) - 3) < 1e-9]
    assert len(arc) == C.QUAD_SEGS + 1


def test_default_join_was_read_at_load(monkeypatch):
    monkeypatch.setattr(C, "OUTER_JOIN", "mitre")
    (ring,) = tp.offset_rings(SQUARE, False, 3)
    assert len(ring) == 4 * C.QUAD_SEGS + 4


def test_cutter_wider_than_the_slot_gives_nothing():
    assert tp.offset_rings(box(0, 0, 5.9, 200), True, 3) == []


def test_dumbbell_falls_apart_into_two_rings_of_one_direction():
    # Two 40 mm squares joined by a 4 mm neck: the 6 mm cutter passes neither
    # way through the neck.
    dumbbell = box(0, 0, 40, 40).union(box(40, 18, 60, 22)).union(box(60, 0, 100, 40))
    rings = tp.offset_rings(dumbbell, True, 3, False)
    assert len(rings) == 2
    assert sorted(max(x for x, _ in r) < 50 for r in rings) == [False, True]
    for ring in rings:
        assert tp._ccw(closed(ring)) is False
        assert 34 * 34 <= abs(shoelace(ring)) < 34 * 34 + 1


def test_c_shaped_part_gets_one_path_round_its_outside():
    # A 60 mm bay reached through a 4 mm mouth: the outward offset closes the
    # mouth and the bay gets no path.
    c_part = box(0, 0, 100, 100).difference(box(20, 20, 80, 80)).difference(box(48, 79, 52, 101))
    assert c_part.geom_type == "Polygon"
    (ring,) = tp.offset_rings(c_part, False, 3, True, "round")
    # Every vertex lies outside the part, 3 mm from its outline, or over the
    # mouth 3 mm from the mouth's corners (up to the chord of an arc segment
    # where the two arcs meet).
    assert all(outside_distance(p, 0, 0, 100, 100) > 2 for p in ring)
    sagitta = 3 * (1 - math.cos(math.pi / 4 / C.QUAD_SEGS))
    for p in ring:
        if 48 < p[0] < 52:
            assert -sagitta <= min(math.dist(p, (48, 100)), math.dist(p, (52, 100))) - 3 < 1e-9
        else:
            assert abs(outside_distance(p, 0, 0, 100, 100) - 3) < 1e-9


def test_holes_of_a_part_are_ignored():
    with_hole = Polygon(SQUARE.exterior.coords, [box(30, 30, 70, 70).exterior.coords])
    assert tp.offset_rings(with_hole, False, 3) == tp.offset_rings(SQUARE, False, 3)


@pytest.mark.parametrize("side, kept", [(6.0011, True), (6.0009, False)])
def test_slivers_below_a_square_micron_are_dropped(side, kept):
    # The inward offset of a square of side 6 + e is a square of side e.
    rings = tp.offset_rings(box(0, 0, side, side), True, 3)
    assert len(rings) == (1 if kept else 0)


def test_empty_polygon_gives_no_ring():
    assert tp.offset_rings(Polygon(), True, 3) == []


def test_arguments_by_keyword_and_the_library_errors():
    ring = tp.offset_rings(poly=SQUARE, inside=True, r=3, climb=True, outer_join="round")
    assert len(ring) == 1
    with pytest.raises(AttributeError):
        tp.offset_rings(SQUARE.union(box(200, 0, 300, 100)), True, 3)  # no single exterior
    with pytest.raises(TypeError):
        tp.offset_rings(SQUARE, True, "3")


def test_offset_rings_documentation():
    assert tp.offset_rings.__doc__ == (
        "Траектории центра фрезы: внутри контура (пазы, отверстия) или снаружи (деталь). Узкий паз может\n"
        "    распасться на несколько кусков, тогда режется каждый. Пусто = фреза не помещается."
    )


# -- _ccw ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "pts, ccw",
    [
        ([], False),
        ([(1, 2)], False),
        ([(0, 0), (10, 0), (10, 10), (0, 10), (0, 0)], True),
        ([(0, 0), (0, 10), (10, 10), (10, 0), (0, 0)], False),
        ([(0, 0), (1, 1), (2, 2), (0, 0)], False),  # collinear: sum 0
        ([(-3, -3), (-2, -3), (-3, -2)], False),  # open: sum -2
        ([(-3, -3), (-2, -3), (-3, -2), (-3, -3)], True),  # closed: sum 1
        ([[0, 0], [10, 0], [10, 10], [0, 0]], True),
    ],
)
def test_ccw(pts, ccw):
    assert tp._ccw(pts) is ccw


@pytest.mark.parametrize("bad", [(0, 0, 0), (0,)])
def test_ccw_points_unpack_into_two_coordinates(bad):
    with pytest.raises(ValueError, match="values to unpack"):
        tp._ccw([(0, 0), bad])


# -- is_circle, is_round --------------------------------------------------------

CIRCLE_10 = Point(0, 0).buffer(5, quad_segs=16)  # deviation 0.0004, equivalent diameter 9.992


def deviation(poly):
    d = 2 * math.sqrt(poly.area / math.pi)
    return d, abs(poly.length / (math.pi * d) - 1)


@pytest.mark.parametrize(
    "poly, tol, max_d, circle, round_",
    [
        (Polygon(), 10.0, 1e9, False, False),
        (Polygon([(0, 0), (1, 1), (2, 2)]), 10.0, 1e9, False, False),
        (CIRCLE_10, 0.0005, 10.0, True, True),
        (CIRCLE_10, 0.0003, 10.0, False, False),
        (CIRCLE_10, 0.0005, 9.99, True, False),
        (box(0, 0, 10, 10), 0.13, 1e9, True, True),
        (box(0, 0, 10, 10), 0.128, 1e9, False, False),
        (Point(0, 0).buffer(10).difference(Point(0, 0).buffer(5)), 0.73, 1e9, False, False),
        (Point(0, 0).buffer(100), 0.02, 40.0, True, False),
    ],
)
def test_circle_tests(monkeypatch, poly, tol, max_d, circle, round_):
    monkeypatch.setattr(C, "ROUND_TOL", tol)
    monkeypatch.setattr(C, "HOLE_MAX_D", max_d)
    assert tp.is_circle(poly) is circle
    assert tp.is_round(poly) is round_


def test_circle_limits_are_strict(monkeypatch):
    d, dev = deviation(CIRCLE_10)
    monkeypatch.setattr(C, "ROUND_TOL", dev)
    monkeypatch.setattr(C, "HOLE_MAX_D", 1e9)
    assert not tp.is_circle(CIRCLE_10) and not tp.is_round(CIRCLE_10)
    monkeypatch.setattr(C, "ROUND_TOL", math.nextafter(dev, 1.0))
    assert tp.is_circle(CIRCLE_10) and tp.is_round(CIRCLE_10)
    monkeypatch.setattr(C, "HOLE_MAX_D", d)
    assert not tp.is_round(CIRCLE_10)
    monkeypatch.setattr(C, "HOLE_MAX_D", math.nextafter(d, 1e9))
    assert tp.is_round(CIRCLE_10)


def test_round_test_looks_no_further_than_it_must(monkeypatch):
    class Shape:
        area = 100.0**2 * math.pi / 4  # diameter 100

        @property
        def length(self):
            raise AssertionError("perimeter read")

    monkeypatch.delattr(C, "ROUND_TOL")
    assert tp.is_round(Shape()) is False  # too large: neither perimeter nor tolerance read
    assert tp.is_circle(SimpleNamespace(area=0.0, length=None)) is False


def test_circle_documentation():
    assert tp.is_circle.__doc__ == ("Круг любого размера: периметр как у круга той же площади.")
    assert tp.is_round.__doc__ == (
        "Круглое отверстие: периметр как у круга той же площади и диаметр меньше HOLE_MAX_D."
    )
