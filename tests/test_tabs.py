"""Holding tabs: automatic and clicked positions, the entry moved away from
clicked tabs, and the tab zone."""

import math
import random
from types import SimpleNamespace

import pytest
import shapely
from shapely.geometry import Point

from brenmil import toolpath as tp

# Square of side 100, entry in the middle of the bottom side, counter-clockwise.
SQUARE_100 = [(50, 0), (100, 0), (100, 100), (0, 100), (0, 0), (50, 0)]
SQUARE_10 = [(5, 0), (10, 0), (10, 10), (0, 10), (0, 0), (5, 0)]


def settings(**kw):
    base = dict(tab_len=10.0, tab_shape="flat", tab_ramp=3.0, tab_spacing=0.0, tab_count=4, tab_from_start=20.0)
    return tp.CutSettings(**{**base, **kw})


def walk(points, step):
    """The polyline through the points with every side cut into pieces of about `step`."""
    out = []
    for a, b in zip(points, points[1:]):
        n = max(1, round(math.dist(a, b) / step))
        out += [(a[0] + (b[0] - a[0]) * i / n, a[1] + (b[1] - a[1]) * i / n) for i in range(n)]
    return out + [points[-1]]


# -- tab_positions --------------------------------------------------------------------


@pytest.mark.parametrize(
    "pts, kw, tabs",
    [
        (SQUARE_100, {}, [37.5, 100.0, 200.0, 300.0]),
        (SQUARE_100, dict(tab_spacing=150.0), [100.0, 200.0, 300.0]),
        (SQUARE_100, dict(tab_shape="ramp", tab_ramp=3.0, tab_count=3), [100.0, 200.0, 300.0]),
        (SQUARE_100, dict(tab_count=0), [200.0]),
        (SQUARE_100, dict(tab_count=-3), [200.0]),
        (SQUARE_10, dict(tab_len=6.0), [20.0]),  # one tab where four were asked for
        ([], {}, []),
        ([(1, 2)], {}, []),
        ([(0, 0), (1, 0), (0, 0)], {}, []),  # too short for any tab
    ],
)
def test_tab_positions(pts, kw, tabs):
    assert tp.tab_positions(pts, settings(**kw)) == tabs


def test_tab_count_from_spacing_has_no_slack():
    assert len(tp.tab_positions(SQUARE_100, settings(tab_spacing=100.0))) == 4
    assert len(tp.tab_positions(SQUARE_100, settings(tab_spacing=99.99999))) == 5


def test_probes_keep_off_the_corners():
    # No segment can carry a tab (every piece is 5 mm), so only the probes
    # place tabs; the corners lie at 87.5, 187.5, 287.5 and 387.5, where a
    # probe falls on each. Taken at 187.5 the first tab would be [..., 187.5].
    ring = walk([(12.5, 0.0), (100.0, 0.0), (100.0, 100.0), (0.0, 100.0), (0.0, 0.0), (12.5, 0.0)], 5.0)
    assert tp.tab_positions(ring, settings(tab_from_start=0.0)) == [62.5, 112.5, 212.5, 312.5]


def test_equal_gaps_go_to_the_earlier_candidate():
    # The second side is drawn in 5 mm pieces, so its middle at 150 is only a
    # probe, made after the segment candidates at 50, 250 and 350. It ties
    # with 250 for the farthest from the entry point; the segment candidate
    # comes first.
    ring = [(0.0, 0.0)] + walk([(100.0, 0.0), (100.0, 100.0)], 5.0) + [(0.0, 100.0), (0.0, 0.0)]
    assert tp.tab_positions(ring, settings(tab_count=1)) == [250.0]
    assert plain_tab_positions(ring, settings(tab_count=1)) == [250.0]


def test_tab_positions_read_only_the_settings_they_use():
    spaced = SimpleNamespace(tab_len=10.0, tab_shape="flat", tab_spacing=150.0, tab_from_start=20.0)
    assert tp.tab_positions(SQUARE_100, spaced) == [100.0, 200.0, 300.0]  # no tab_ramp, no tab_count
    with pytest.raises(TypeError):
        tp.tab_positions(SQUARE_100, settings(tab_len="10"))


def test_settings_with_no_room_for_a_tab_place_none():
    assert tp.tab_positions(SQUARE_100, settings(tab_len=-5.0)) == []


def test_tab_count_is_bounded():
    # Refused before any work: a million probes more would hold the caller
    # for minutes.
    for kw in (dict(tab_count=10**6 + 1), dict(tab_count=2**70), dict(tab_spacing=400.0 / (10**6 + 0.5))):
        with pytest.raises(OverflowError):
            tp.tab_positions(SQUARE_100, settings(**kw))
    assert tp.tab_positions(SQUARE_100, settings(tab_spacing=400e-6)) == tp.tab_positions(
        SQUARE_100, settings(tab_count=10**6))
    # A perimeter that overflows has no arc positions to give.
    with pytest.raises(OverflowError):
        tp.tab_positions([(0.0, 0.0), (1.5e308, 0.0), (0.0, 0.0)], settings())


def plain_tab_positions(pts, st):
    """The placement step by step, every scan written out, as the host would run it."""
    n = len(pts) - 1
    if n < 1:
        return []
    L = [math.hypot(pts[i + 1][0] - pts[i][0], pts[i + 1][1] - pts[i][1]) for i in range(n)]
    cum = [0.0]
    for x in L:
        cum.append(cum[-1] + x)
    per = cum[n]
    span = st.tab_len + 2 * (st.tab_ramp if st.tab_shape == "ramp" else 0.05)
    k = max(1, math.ceil(per / st.tab_spacing)) if st.tab_spacing > 0 else max(1, int(st.tab_count))
    lo = min(st.tab_from_start, per / 4) + span / 2
    hi = per - lo
    cands = []
    for i in range(n):
        if L[i] < span + 1.0:
            continue
        m = max(1, math.ceil(L[i] / (per / k) - 1e-9))
        for j in range(m):
            q = cum[i] + (L[i] * (j + 0.5)) / m
            if lo <= q <= hi:
                cands.append(q)
    turn = []
    for v in range(1, n + 1):
        a, b = pts[v - 1], pts[v % n]
        c = pts[(v + 1) % n] if v < n else pts[1]
        t1 = math.atan2(b[1] - a[1], b[0] - a[0])
        t2 = math.atan2(c[1] - b[1], c[0] - b[0])
        turn.append((cum[v] if v < n else per, abs((math.degrees(t2 - t1) + 180) % 360 - 180)))
    for i in range(4 * k):
        q = ((i + 0.5) * per) / (4 * k)
        if not lo <= q <= hi or any(abs(q - c) < 1.0 for c in cands):
            continue
        if sum(d for p, d in turn if abs(p - q) <= span / 2) < 30.0:
            cands.append(q)

    def gap(q, chosen):
        return min([q, per - q] + [min(abs(q - o), per - abs(q - o)) for o in chosen])

    out = []
    while cands and len(out) < k:
        q = max(cands, key=lambda x: gap(x, out))
        if gap(q, out) < span + 2:
            break
        out.append(q)
        cands.remove(q)
    return sorted(out)


def random_ring(rng):
    """A closed ring of one of the shapes that stress the placement: grid
    polygons (exact ties between gaps), circles sampled densely (many
    vertices within one tab), bends that add up to about 30 degrees, and
    repeated points."""
    kind = rng.randrange(4)
    if kind == 0:
        corners = [(rng.randrange(0, 200, 10), rng.randrange(0, 200, 10)) for _ in range(rng.randrange(3, 8))]
        corners = [tuple(map(float, p)) for p in corners]
        # Some sides drawn in short pieces: there only probes stand, so a
        # probe can tie with a segment candidate across the ring.
        pts = []
        for a, b in zip(corners, corners[1:] + corners[:1]):
            pts += walk([a, b], 5.0)[:-1] if rng.random() < 0.4 else [a]
    elif kind == 1:
        r, c = rng.uniform(5, 80), rng.randrange(8, 400)
        pts = [(r * math.cos(2 * math.pi * i / c), r * math.sin(2 * math.pi * i / c)) for i in range(c)]
        pts = walk(pts + pts[:1], rng.uniform(0.3, 6))[:-1]
    elif kind == 2:
        pts, x, y, heading = [], 0.0, 0.0, 0.0
        for _ in range(rng.randrange(4, 40)):
            bend = rng.choice([rng.uniform(0, 30), 10.0, 20.0, 19.9, 15.0, 30.0, 90.0])
            heading += math.radians(bend * rng.choice([1, -1]))
            step = rng.choice([rng.uniform(0.5, 8), 5.05, 3.0, 40.0])
            x, y = x + step * math.cos(heading), y + step * math.sin(heading)
            pts.append((x, y))
    else:
        pts = [(rng.uniform(0, 150), rng.uniform(0, 150)) for _ in range(rng.randrange(3, 12))]
        for _ in range(rng.randrange(3)):
            i = rng.randrange(len(pts))
            pts.insert(i, pts[i])
    s = rng.randrange(len(pts))
    pts = pts[s:] + pts[:s]
    return pts + pts[:1]


def random_settings(rng):
    spacing = rng.choice([0.0, 0.0, rng.uniform(15, 120), 50.0])
    return settings(
        tab_len=rng.choice([rng.uniform(0, 15), 6.0, 10.0, 0.0, -0.5]),
        tab_shape=rng.choice(["flat", "ramp"]),
        tab_ramp=rng.choice([rng.uniform(0, 5), 3.0]),
        tab_spacing=spacing,
        tab_count=rng.choice([rng.randrange(-1, 12), 4, 40]),
        tab_from_start=rng.choice([rng.uniform(-20, 40), 0.0, 20.0, 30.0]),
    )


def test_tab_positions_choose_as_the_plain_loop():
    rng = random.Random(7)
    for case in range(600):
        pts, st = random_ring(rng), random_settings(rng)
        assert tp.tab_positions(pts, st) == plain_tab_positions(pts, st), (case, pts, st)


# -- manual_tabs ------------------------------------------------------------------------

RING_400 = [(0, 0), (100, 0), (100, 100), (0, 100), (0, 0)]


@pytest.mark.parametrize(
    "qs, tabs",
    [
        ([], []),
        ([(0, 0), (-5, -5)], []),  # nearest to the entry point
        ([(0, 1e-7)], []),  # rounds to the perimeter
        ([(0, 1e-6)], [399.999999]),
        ([(30, 5), (30.0000001, -2), (30, 0)], [30.0]),  # equal to 6 decimals: one tab
        ([(101, 50), [20, -1], (50, 99)], [20.0, 150.0, 250.0]),  # ascending whatever the order
    ],
)
def test_manual_tabs(qs, tabs):
    assert tp.manual_tabs(RING_400, qs, None) == tabs
    assert tp.manual_tabs(RING_400, iter(qs), settings()) == tabs


# -- entry_away_from_tabs -------------------------------------------------------------

RING_100 = [(0, 0), (25, 0), (25, 25), (0, 25), (0, 0)]  # perimeter 100


def at(s):
    return tp.point_at(RING_100, s)


@pytest.mark.parametrize(
    "clicks, kw, entry",
    [
        ([], dict(manual=True, clearance=20.0), None),
        ([at(1), at(99)], dict(manual=True), None),  # a chosen entry with no clearance stays
        ([at(10)], dict(manual=True, clearance=20.0), (15.0, 25.0)),  # the point at 60
        ([at(10), at(60)], dict(manual=True, clearance=20.0), (0.0, 15.0)),  # at 85: the later gap
        ([at(30), at(70)], dict(manual=True, clearance=30.0), None),  # exactly the clearance away
        # Two clicks at one position are one tab: the entry goes half way
        # round from the pair, not onto the other tab at 60.
        ([at(10), at(10), at(60)], dict(manual=True, clearance=20.0), (0.0, 15.0)),
        ([at(10), at(10)], dict(manual=True, clearance=20.0), (15.0, 25.0)),
        # Automatic entry, tab_len 4 and tab_from_start 30: lo = 2 + 25 = 27.
        ([at(26)], dict(), (0.0, 24.0)),  # the point at 76
        ([at(27)], dict(), None),
        ([at(35)], dict(clearance=40.0), (0.0, 15.0)),  # the point at 85
        ([at(40)], dict(clearance=40.0), None),
    ],
)
def test_entry_away_from_tabs(clicks, kw, entry):
    st = settings(tab_len=4.0, tab_from_start=30.0)
    assert tp.entry_away_from_tabs(RING_100, clicks, st, **kw) == entry


def test_entry_away_from_tabs_arguments():
    # A chosen entry reads no settings.
    assert tp.entry_away_from_tabs(RING_100, [at(10)], None, clearance=20.0, manual=True) == (15.0, 25.0)
    with pytest.raises(TypeError):
        tp.entry_away_from_tabs(RING_100, [at(10)], None, 20.0)  # clearance only by name
    # A ring of no length has nothing to share out between tabs.
    assert tp.entry_away_from_tabs([(1, 1), (1, 1)], [(0, 0)], None, clearance=5.0, manual=True) is None


# -- _tab_zone --------------------------------------------------------------------------

R = 3.0
W = R + 0.3


def bounds_close(geom, expected):
    return all(abs(a - b) < 1e-9 for a, b in zip(geom.bounds, expected))


@pytest.mark.parametrize(
    "s, length, bounds",
    [
        (50.0, 10.0, (45 - W, -W, 55 + W, W)),  # the middle of a side
        (0.0, 10.0, (-W, -W, 5 + W, W)),  # on the entry point: nothing from the end of the ring
        (399.0, 10.0, (-W, -W, W, 6 + W)),  # before the end: nothing from the start
        (100.0, 10.0, (95 - W, -W, 100 + W, 5 + W)),  # round a corner
    ],
)
def test_tab_zone_covers_the_stretch_of_path(s, length, bounds):
    zone = tp._tab_zone(RING_400, s, length, R)
    assert zone.geom_type == "Polygon"
    assert bounds_close(zone, bounds)


def test_tab_zone_is_a_band_as_wide_as_the_cutter():
    zone = tp._tab_zone(RING_400, 50.0, 10.0, R)
    # Exactly r + 0.3 either side of a straight stretch: the band's edges
    # come through unrounded.
    assert zone.bounds[1] == -W and zone.bounds[3] == W
    ends = 16 * 4 * 0.5 * W * W * math.sin(math.pi / 32)  # two half discs of 16 segments per quarter
    assert abs(zone.area - (10 * 2 * W + ends)) < 1e-9


def test_tab_zone_follows_a_corner_with_a_rounded_join():
    zone = tp._tab_zone(RING_400, 100.0, 10.0, R)
    assert zone.contains(Point(102.3, -2.3))  # 3.25 from the corner
    assert not zone.contains(Point(100 + W - 0.1, -W + 0.1))  # the outer corner is rounded off


def test_tab_zone_of_zero_length_is_a_disc():
    zone = tp._tab_zone(RING_400, 150.0, 0.0, R)
    assert bounds_close(zone, (100 - W, 50 - W, 100 + W, 50 + W))
    assert abs(zone.area - 64 * 0.5 * W * W * math.sin(math.pi / 32)) < 1e-9


def test_tab_zone_of_a_ring_without_segments_is_empty():
    assert tp._tab_zone([(1, 1)], 0.0, 6.0, R).is_empty


