"""Places along a ring and the entry point of a contour."""

import math

import pytest
from shapely.geometry import Point, Polygon, box

from brenmil import config as C
from brenmil import toolpath as tp

SQUARE_RING = [(0, 0), (10, 0), (10, 10), (0, 10), (0, 0)]
UNIT = [(0.0, 0.0), (1.0, 0.0), (1.0, 1.0), (0.0, 1.0)]  # open, counter-clockwise


# -- arc_pos, point_at ----------------------------------------------------------


@pytest.mark.parametrize(
    "pts, q, s",
    [
        (SQUARE_RING, (5, 5), 5.0),  # equally near all four sides: the first wins
        ([(0, 0), (10, 0), (10, 10)], (15, -1), 10.0),  # shared vertex: the earlier segment
        (SQUARE_RING, (0, 0), 0.0),  # the entry point, not the ring's length
        (SQUARE_RING, (10, 10), 20.0),
        (SQUARE_RING, (-1, 3), 37.0),
        ([(0, 0), (10, 0), (10, 0), (10, 10)], (11, 4), 14.0),  # a repeated point changes nothing
        ([[0, 0], [10, 0]], [4, 7], 4.0),
        ([(3, 4)], (0, 0), 0.0),
        ([], (0, 0), 0.0),
    ],
)
def test_arc_pos(pts, q, s):
    assert tp.arc_pos(pts, q) == s


@pytest.mark.parametrize(
    "pts, s, p",
    [
        (SQUARE_RING, 0.0, (0.0, 0.0)),
        (SQUARE_RING, 10.0, (10.0, 0.0)),  # exactly a segment left: its end
        (SQUARE_RING, 25.0, (5.0, 10.0)),
        (SQUARE_RING, 45.0, (0.0, 0.0)),  # beyond the end: the last point
        ([(0, 0), (10, 0), (10, 10)], -2.0, (-2.0, 0.0)),  # no clamp below zero
        ([(0, 0), (0, 1e-13), (5, 0)], 0.0, (0.0, 0.0)),  # a segment under 1e-12: its start
        ([[1, 2], [1, 7]], 2, (1.0, 4.0)),
    ],
)
def test_point_at(pts, s, p):
    got = tp.point_at(pts, s)
    assert got == p and type(got) is tuple and all(type(c) is float for c in got)


def test_point_at_a_ring_without_segments():
    only = [5, 6]
    assert tp.point_at([only], 3.0) is only
    with pytest.raises(IndexError):
        tp.point_at([], 0.0)


def test_point_at_the_arc_position_of_a_point_is_the_nearest_ring_point():
    ring = [(0, 0), (30, 0), (30, 20), (0, 20), (0, 0)]
    for q, nearest in [((12, -5), (12, 0)), ((40, 7), (30, 7)), ((3, 18), (3, 20))]:
        p = tp.point_at(ring, tp.arc_pos(ring, q))
        assert math.dist(p, nearest) < 1e-12


# -- start_at ---------------------------------------------------------------------


def test_start_at_keeps_the_callers_points():
    pts = [list(p) for p in UNIT]
    ring = tp.start_at(pts, None, 0.0, (1.0, 1.0))
    assert ring[0] is pts[2] and ring[-1] is pts[2]
    assert [p for p in ring[:-1]] == pts[2:] + pts[:2]
    assert pts == [list(p) for p in UNIT]  # the input is not changed


@pytest.mark.parametrize(
    "entry, ring",
    [
        ((1.0, 1.0), UNIT[2:] + UNIT[:2] + [UNIT[2]]),  # on a vertex
        ((0.0, 0.0), UNIT + [UNIT[0]]),  # on vertex 0: edge 0 wins over the closing edge
        ((3.0, -2.0), UNIT[1:] + UNIT[:1] + [UNIT[1]]),  # outside a convex corner
        ((1e-9, 0.0), UNIT + [UNIT[0]]),  # t <= 1e-9: the start vertex
        ((1e-8, 0.0), [(1e-8, 0.0)] + UNIT[1:] + UNIT[:1] + [(1e-8, 0.0)]),
        ((0.999999999, 0.0), UNIT[1:] + UNIT[:1] + [UNIT[1]]),  # t >= 0.999999999: the end vertex
        ((0.99999999, 0.0), [(0.99999999, 0.0)] + UNIT[1:] + UNIT[:1] + [(0.99999999, 0.0)]),
        ((-1.0, 0.25), [(0.0, 0.25)] + UNIT + [(0.0, 0.25)]),  # inside the closing edge
        ((0.5, 0.5), [(0.5, 0.0)] + UNIT[1:] + UNIT[:1] + [(0.5, 0.0)]),  # equally near: lowest edge
    ],
)
def test_start_at_a_requested_entry(entry, ring):
    assert tp.start_at(UNIT, None, 20.0, entry) == ring


def test_inserted_entry_is_one_new_point_at_both_ends():
    ring = tp.start_at(UNIT, entry=(0.5, -3))
    assert ring[0] is ring[-1] and ring[0] == (0.5, 0.0) and len(ring) == len(UNIT) + 2


RECT = [(0.0, 0.0), (100.0, 0.0), (100.0, 50.0), (0.0, 50.0)]


def test_start_at_the_middle_of_the_longest_edge_without_a_score():
    assert tp.start_at(RECT, None, 20.0) == [(50.0, 0.0)] + RECT[1:] + RECT[:1] + [(50.0, 0.0)]
    # Every edge shorter than edge_min: still the longest, the first of equals.
    assert tp.start_at(RECT, None, 1000.0)[0] == (50.0, 0.0)


def test_start_at_ranks_candidates_by_score_then_length():
    calls = []

    def score(p):
        calls.append(p)
        return 1.0 if p[1] > 0 else 0.0  # the upper half scores better

    ring = tp.start_at(RECT, score, 20.0)
    assert calls == [(50.0, 0.0), (100.0, 25.0), (50.0, 50.0), (0.0, 25.0)]
    assert all(type(c) is float for p in calls for c in p)
    assert ring[0] == (50.0, 50.0)  # the longer of the two that score 1.0
    assert tp.start_at(RECT, lambda p: 0, 20.0)[0] == (50.0, 0.0)  # equal scores and lengths: edge 0


def test_score_is_called_only_when_it_decides():
    seen = []
    tp.start_at(RECT, lambda p: seen.append(p) or 0, 1000.0)
    assert seen == [(50.0, 0.0)]  # the longest edge alone is still scored
    tp.start_at(RECT, lambda p: 1 / 0, 20.0, (5.0, 5.0))  # never called with an entry

    def fails(p):
        raise KeyError("score")

    with pytest.raises(KeyError):
        tp.start_at(RECT, fails, 20.0)


def test_start_at_degenerate_rings():
    p = (2.0, 3.0)
    assert tp.start_at([p], entry=(9, 9)) == [p, p]
    assert tp.start_at([p], None, 1.0) == [p, p, p]
    same = [(1.0, 1.0), (1.0, 1.0), (1.0, 1.0)]
    assert tp.start_at(same, entry=(5, 5)) == same + [same[0]]
    assert tp.start_at(same, None, 1.0) == [(1.0, 1.0)] + same[1:] + same[:1] + [(1.0, 1.0)]
    with pytest.raises(IndexError):
        tp.start_at([])


def test_start_at_default_edge_min_was_read_at_load(monkeypatch):
    ring = [(0.0, 0.0), (30.0, 0.0), (30.0, 1.0), (5.0, 1.0), (5.0, 25.0), (0.0, 25.0)]
    monkeypatch.setattr(C, "EDGE_MIN", 1000.0)
    # Both long edges qualify under the loaded EDGE_MIN (20): the score decides.
    assert tp.start_at(ring, lambda p: -p[0])[0] == (0.0, 12.5)


# -- straight_entry ----------------------------------------------------------------

# Three 40 mm sides: two at the bottom, one on a raised middle of the top.
COMB = [(0, 0), (40, 0), (40, 20), (60, 20), (60, 0), (100, 0),
        (100, 30), (70, 30), (70, 35), (30, 35), (30, 30), (0, 30)]


@pytest.mark.parametrize(
    "outline, edge_min, entry",
    [
        ([(0, 0), (100, 0), (100, 50), (0, 50)], 10, (50.0, 0.0)),
        ([(0, 50), (100, 50), (100, 0), (0, 0)], 10, (50.0, 0.0)),  # clockwise
        ([(100, 50), (0, 50), (0, 0), (100, 0)], 10, (50.0, 0.0)),  # another start
        (COMB, 10, (20.0, 0.0)),  # two longest sides at one height: the left one
        ([(0, 0), (100, 0), (100.00004, 50), (0, 50)], 10, (50.0, 0.0)),  # tie after rounding
        ([(0, 0), (100, 0), (100.0002, 50), (0, 50)], 10, (50.0001, 50.0)),
        ([(0, 0), (30, 0), (60, 0), (100, 0), (90, 50), (10, 50)], 10, (50.0, 0.0)),  # one side
        ([(0, 0), (100, 0.000001), (50, 80)], 10, (50.0, 5e-07)),
        ([(0, 0), (100, 0.0000011), (50, 80)], 10, None),
        ([(0, 0), (100, 0), (100, 50), (0, 50)], 100, (50.0, 0.0)),  # exactly edge_min
        ([(0, 0), (100, 0), (100, 50), (0, 50)], 100.0001, None),
        ([(50, 0), (100, 50), (50, 100), (0, 50)], 1, None),  # all oblique
        ([(0, 0), (0, 0), (100, 0), (100, 50), (0, 50)], 10, (50.0, 50.0)),  # repeated point
        ([(0, 0), (0, 0), (5, 5)], 0, (5.0, 5.0)),  # a single corner
    ],
)
def test_straight_entry(outline, edge_min, entry):
    assert tp.straight_entry(Polygon(outline), edge_min) == entry


def test_straight_entry_ignores_holes_and_empty_polygons():
    holed = Polygon([(0, 0), (50, 0), (50, 50), (0, 50)], [[(10, 10), (45, 10), (45, 45), (10, 45)]])
    assert tp.straight_entry(holed, 40) == (25.0, 0.0)
    assert tp.straight_entry(Polygon(), 10) is None


def test_straight_entry_compares_edge_min_only_with_a_measured_side():
    assert tp.straight_entry(Polygon([(50, 0), (100, 50), (50, 100), (0, 50)]), None) is None
    with pytest.raises(TypeError):
        tp.straight_entry(box(0, 0, 10, 10), None)


# -- _near_corner --------------------------------------------------------------


@pytest.mark.parametrize(
    "outline, e, deg, limit, dist",
    [
        ([(0, 0), (100, 0), (100, 100), (0, 100)], (50, 0), 30.0, 60.0, 50.0),
        ([(0, 0), (100, 0), (100, 100), (0, 100)], (50, 0), 30.0, 50.0, None),
        ([(0, 0), (100, 0), (100, 100), (0, 100)], (50, 0), 90.0, 60.0, 50.0),  # exactly 90 counts
        ([(0, 0), (100, 0), (100, 100), (0, 100)], (50, 0), 90.0000001, 1e9, None),
        ([(0, 0), (100, 0), (100, 50), (50, 50), (50, 80), (50, 50), (0, 50)], (50, 79), 170.0, 5.0, 1.0),
        ([(0, 0), (0, 0), (100, 0), (100, 100), (0, 100)], (10, 0), 30.0, 100.0, 90.0),  # repeated
        ([(0, 0), (50, 0), (100, 0), (100, 50), (0, 50)], (50, 1), 0.0, 5.0, 1.0),  # deg 0: every vertex
        ([(0, 0), (50, 0), (100, 0), (100, 50), (0, 50)], (50, 1), 30.0, 5.0, None),
    ],
)
def test_near_corner(monkeypatch, outline, e, deg, limit, dist):
    monkeypatch.setattr(C, "ENTRY_CORNER_MIN", limit)
    assert tp._near_corner(Polygon(outline), e, deg) == dist


def test_near_corner_reads_its_limit_only_at_a_sharp_vertex(monkeypatch):
    monkeypatch.delattr(C, "ENTRY_CORNER_MIN")
    circle = Point(0, 0).buffer(50, quad_segs=16)  # 5.625 degrees at every vertex
    assert tp._near_corner(circle, (50, 0)) is None
    assert tp._near_corner(Polygon(), None) is None
    with pytest.raises(AttributeError):
        tp._near_corner(box(0, 0, 10, 10), (0, 0))
