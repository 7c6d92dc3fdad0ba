import dataclasses
import math
import subprocess
import sys

import pytest
import shapely
from shapely.geometry import MultiPolygon, Polygon, box

from brenmil import config as C
from brenmil import pocket as pk
from brenmil import toolpath as tp
from brenmil.tapwriter import TapWriter

import pocket_reference as ref

SQUARE = [(0, 0), (10, 0), (10, 10), (0, 10), (0, 0)]


class Rec:
    """A writer that keeps every call and its position as the calls set it."""

    def __init__(self):
        self.calls = []
        self.x = self.y = self.z = None

    def move(self, code, **kw):
        self.calls.append((code, tuple(kw.items())))
        for k in ("x", "y", "z"):
            if k in kw:
                setattr(self, k, kw[k])


def blob(n=600, cx=50.0, cy=40.0, rx=45.0, ry=30.0, islands=True):
    """A densely sampled spline-like outline with two islands."""
    pts = [(cx + rx * math.cos(2 * math.pi * i / n) * (1 + 0.08 * math.sin(5 * 2 * math.pi * i / n)),
            cy + ry * math.sin(2 * math.pi * i / n)) for i in range(n)]
    holes = []
    if islands:
        holes = [box(cx - 25, cy - 6, cx - 12, cy + 6).exterior.coords,
                 shapely.Point(cx + 18, cy).buffer(7, quad_segs=8).exterior.coords]
    return Polygon(pts, holes)


def same_plan(got, want):
    assert len(got) == len(want)
    for (gc, gp), (wc, wp) in zip(got, want):
        assert shapely.equals_exact(gc, wc, 0)
        assert [(r, list(map(tuple, p))) for p, r in gp] == [(r, list(map(tuple, p))) for p, r in wp]


# -- Module and records -----------------------------------------------------------

def test_loading_binds_services_records_and_functions():
    for name in ("math", "bisect_left", "dataclass", "field", "shapely", "LineString", "Polygon", "prep",
                 "orient", "unary_union", "C", "Pocket", "PocketRemainder", "region_of", "selected_region",
                 "_parts", "quad_segs", "_thin", "rings", "line_chains", "plan", "_ramp_line", "levels_for",
                 "_walk", "_corner_slow", "write", "_perimeter", "ordered_regions", "unreached", "to_polygon",
                 "union"):
        assert hasattr(pk, name), name
    assert pk.C is C
    # Either module can be loaded first.
    for first in ("pocket", "toolpath"):
        code = f"import brenmil.{first}, brenmil.pocket, brenmil.toolpath"
        subprocess.run([sys.executable, "-c", code], check=True)


def test_pocket_record_defaults_copies_and_equality():
    p = pk.Pocket(box(0, 0, 1, 1), 3.0)
    assert [f.name for f in dataclasses.fields(pk.Pocket)][:4] == ["region", "depth", "tool", "tool_d"]
    assert len(dataclasses.fields(pk.Pocket)) == 20
    assert (p.tool, p.feed, p.f_wall, p.f_island, p.plunge, p.pass_count) == ("", 0, 0, 0, 0, 0)
    assert (p.start, p.allow, p.stepdown, p.stepover, p.angle, p.size_adjust) == (0.0,) * 6
    assert (p.strategy, p.pass_steps, p.tool_d, p.tol) == ("rings", (), C.TOOL_D, C.POCKET_TOL)
    q = pk.Pocket(box(0, 0, 1, 1), 3.0)
    p.uids.append(1)
    assert q.uids == [] and q.priorities == []
    assert repr(q).startswith("Pocket(region=<POLYGON") and "pass_steps=()" in repr(q)
    c = dataclasses.replace(p, region=box(0, 0, 1, 1))
    assert c.uids is p.uids and c.priorities is p.priorities and c == p
    c.depth = 4.0
    assert c != p
    with pytest.raises(TypeError):
        pk.Pocket(box(0, 0, 1, 1))
    with pytest.raises(TypeError):
        pk.Pocket(box(0, 0, 1, 1), 1.0, bogus=1)
    with pytest.raises(TypeError):
        {p: 1}


def test_defaults_are_read_once_at_load():
    code = ("from brenmil import config as C; C.TOOL_D = 8.0; C.POCKET_TOL = 0.05\n"
            "from brenmil import pocket as pk\n"
            "C.TOOL_D = 1.0; C.POCKET_TOL = 1.0\n"
            "p = pk.Pocket(None, 1.0); import inspect\n"
            "assert (p.tool_d, p.tol) == (8.0, 0.05), (p.tool_d, p.tol)\n"
            "assert 'tol=0.05' in str(inspect.signature(pk.rings))\n")
    subprocess.run([sys.executable, "-c", code], check=True)


def test_remainder_is_a_message_string():
    m = pk.PocketRemainder("выборка у (1.0, 2.0)")
    assert m == "выборка у (1.0, 2.0)" and str(m) == m and len(m) == 20
    assert isinstance(m, str) and isinstance(m, pk.PocketRemainder)
    assert pk.PocketRemainder.__doc__.startswith("Ошибка проверки реза.")


# -- Small services ---------------------------------------------------------------

@pytest.mark.parametrize("r, tol, n", [(3, 0.01, 20), (3, 0.05, 9), (6, 0.01, 28), (0.05, 0.01, 4), (0, 0, 36),
                                       (100, 0, 64), (1, 2, 4), (float("nan"), 0.01, 64), (3, float("nan"), 64)])
def test_quad_segs(r, tol, n):
    assert pk.quad_segs(r, tol) == n == ref.quad_segs(r, tol)


@pytest.mark.parametrize("depth, pass_max", [(6, 2), (21.3, 7.1), (6.0000000005, 2), (6.00001, 2), (1.5, 2),
                                             (0.0, 2), (-6, 2), (6, -2), (-6, -2), (17.9, 3.3)])
def test_levels_for(depth, pass_max):
    got = pk.levels_for(depth, pass_max)
    assert got == ref.levels_for(depth, pass_max)
    assert all(type(z) is float for z in got)


def test_levels_for_edge_values_and_errors():
    assert pk.levels_for(21.3, 7.1) == [-7.1000000000000005, -14.200000000000001, -21.3]
    assert math.copysign(1, pk.levels_for(0.0, 2)[0]) == -1
    assert len(pk.levels_for(6.00001, 2)) == 4
    with pytest.raises(ZeroDivisionError):
        pk.levels_for(6, 0)
    with pytest.raises(ValueError):
        pk.levels_for(float("nan"), 2)
    with pytest.raises(OverflowError):
        pk.levels_for(float("inf"), 2)


@pytest.mark.parametrize("b, z0, z, tan", [((10, 0), 0, -1, 0.04), ((10, 0), 0, -1, 0.1), ((10, 0), 0, -1, 1.0),
                                           ((10, 0), -1, -1, 0.1), ((10, 0), -2, -1, 0.1), ((0, 0), 0, -1, 0.1),
                                           ((0.01, 0), 0, -0.2, 0.04), ((3, 4), 0.5, -2.25, 0.0875)])
def test_ramp_line_legs(b, z0, z, tan):
    got, want = Rec(), Rec()
    pk._ramp_line(got, (0, 0), b, z0, z, tan, 1000)
    ref.ramp_line(want, (0, 0), b, z0, z, tan, 1000)
    assert got.calls == want.calls


def test_ramp_line_examples():
    w = TapWriter()
    pk._ramp_line(w, (0, 0), (10, 0), 0, -1, 0.04, 1000)
    assert w.lines == ["G1X10Y0Z-0.25F1000", "G1X0Z-0.5", "G1X10Z-0.75", "G1X0Z-1"]
    w = Rec()
    pk._ramp_line(w, (0, 0), (0.01, 0), 0, -0.2, 0.04, 700)
    assert len(w.calls) == 500 and w.calls[-1][1][-1] == ("f", 700)
    w = Rec()
    pk._ramp_line(w, (5, 5), (5, 5), 0, -1, 0.1, 700)
    assert w.calls == [("G1", (("z", -1.0), ("f", 700)))]
    with pytest.raises(ZeroDivisionError):
        pk._ramp_line(Rec(), (0, 0), (1, 0), 0, -1, 0.0, 700)


WALKS = [(SQUARE, 0, 40), (SQUARE, 5, 95), (SQUARE, 45, 85), (SQUARE, 12, 12), (SQUARE, 30, 5),
         (SQUARE, -5, 3), (SQUARE, 10 + 5e-10, 20), ([(0, 0), (10, 0), (10, 0), (10, 10), (0, 0)], 0, 15),
         ([(0, 0), (10, 0)], 0, 25), ([(0.1, 0.2), (3.3, 0.7), (2.9, 4.4), (0.1, 0.2)], 1.7, 31.9)]


@pytest.mark.parametrize("pts, s0, s1", WALKS)
def test_walk_matches_model(pts, s0, s1):
    assert pk._walk(pts, s0, s1) == ref.walk(pts, s0, s1)


def test_walk_examples_and_limits():
    marks, per = pk._walk(SQUARE, 5, 95)
    assert per == 40 and len(marks) == 11 and marks[-1] == (95, (10, 5)) and marks[5] == (50, (10, 0))
    assert pk._walk(SQUARE, 30, 5)[0] == [(5, (5, 0)), (30, (0, 10))]
    assert pk._walk([(3, 4), (3, 4)], 7, 9) == ([(7, (3, 4))], 0.0)
    assert pk._walk(SQUARE, 0, 10 + 5e-10)[0][-1] == (10 + 5e-10, (10.0000000005, 0))
    with pytest.raises(IndexError):
        pk._walk([], 0, 1)
    with pytest.raises(ValueError):
        pk._walk(SQUARE, float("nan"), 1)
    with pytest.raises(ValueError):
        pk._walk(SQUARE, 0, float("inf"))


def test_perimeter():
    assert pk._perimeter([(0, 0), (3, 4)]) == 5.0
    assert pk._perimeter(SQUARE) == 40 and pk._perimeter([(0, 0), (10, 0), (10, 10)]) == 20
    assert pk._perimeter([]) == 0 and type(pk._perimeter([(1, 1)])) is int
    pts = [(math.cos(i / 7.0) * 3.1, math.sin(i / 5.0) * 2.3) for i in range(200)]
    assert pk._perimeter(pts) == ref.perimeter(pts)


def settings(**kw):
    return tp.CutSettings(**{"corner_deg": 45, "slow_before": 2, "f_corner": 500, **kw})


def test_corner_slow_square():
    pts, feeds = pk._corner_slow(SQUARE, 1000, settings())
    assert pts == [(0, 0), (0.5, 0), (8, 0), (10, 0), (10, 0.5), (10, 8), (10, 10), (9.5, 10), (2, 10), (0, 10),
                   (0, 9.5), (0, 2), (0, 0)]
    assert feeds == [500, 1000, 500, 500, 1000, 500, 500, 1000, 500, 500, 1000, 500]


def test_corner_slow_unchanged_cases():
    for st, ring in [(settings(slow_corners=False), SQUARE), (settings(), SQUARE[:3] + [SQUARE[0]][:0]),
                     (settings(f_corner=1000), SQUARE), (settings(f_corner=1200), SQUARE)]:
        pts, feeds = pk._corner_slow(ring, 1000, st)
        assert pts is ring and feeds == [1000] * (len(ring) - 1)
    assert pk._corner_slow([], 1000, settings()) == ([], [])
    # No sharp vertex: the vertices again, all at the ring's feed.
    pts, feeds = pk._corner_slow(SQUARE, 1000, settings(corner_deg=90))
    assert pts == SQUARE and feeds == [1000] * 4


@pytest.mark.parametrize("kw, feed", [({}, 1000), ({"slow_before": 45}, 1000), ({"slow_before": -1}, 900),
                                      ({"corner_deg": 10, "slow_before": 0.7}, 1000), ({"corner_deg": -1}, 1000)])
def test_corner_slow_matches_model(kw, feed):
    ring = list(blob(40, islands=False).exterior.coords)
    ring += []
    for r in (SQUARE, ring, [(0, 0), (4, 0), (4, 0), (4, 3), (0, 0)]):
        assert pk._corner_slow(r, feed, settings(**kw)) == ref.corner_slow(r, feed, settings(**kw))


# -- Pass plans ---------------------------------------------------------------------

def test_parts_and_thin():
    a, b = box(0, 0, 1, 1), box(2, 2, 3, 3)
    assert pk._parts(MultiPolygon([a, b])) == [a, b]
    assert pk._parts(a)[0] is a
    assert pk._parts(Polygon()) == [] and pk._parts(shapely.LineString([(0, 0), (1, 1)])) == []
    assert pk._parts(shapely.GeometryCollection([a, shapely.LineString([(0, 0), (1, 1)])])) == [a]
    ring400 = shapely.Point(0, 0).buffer(10, quad_segs=100).exterior  # 401 coordinates
    small = Polygon([(math.cos(t) * 10, math.sin(t) * 10) for t in [i * 2 * math.pi / 399 for i in range(399)]])
    assert len(small.exterior.coords) == 400 and pk._thin(small.exterior) == list(small.exterior.coords)
    assert pk._thin(ring400) == ref.thin(ring400) and len(pk._thin(ring400)) < 401


def test_rings_square_roles_and_order():
    plan = pk.rings(box(0, 0, 20, 20), 3, 3)
    assert len(plan) == 1 and plan[0][0].equals(box(3, 3, 17, 17))
    sides = [(Polygon(p).bounds, r, len(p), shapely.LinearRing(p).is_ccw) for p, r in plan[0][1]]
    assert sides == [((9, 9, 11, 11), "clear", 5, True), ((6, 6, 14, 14), "clear", 5, True),
                     ((3, 3, 17, 17), "wall", 5, True)]
    allow = pk.rings(box(0, 0, 20, 20), 3, 3, True, 0.5)[0][1]
    assert [(Polygon(p).bounds, r) for p, r in allow] == [
        ((9.5, 9.5, 10.5, 10.5), "clear"), ((6.5, 6.5, 13.5, 13.5), "clear"), ((3.5, 3.5, 16.5, 16.5), "clear"),
        ((3, 3, 17, 17), "wall")]
    assert pk.rings(box(0, 0, 20, 20), 3, 3, allow=8)[0][1] == []
    assert pk.rings(box(0, 0, 5, 5), 3, 1) == []
    assert len(pk.rings(MultiPolygon([box(0, 0, 20, 20), box(30, 0, 50, 20)]), 3, 3)) == 2


def test_rings_with_island_and_direction():
    region = box(0, 0, 40, 40).difference(box(15, 15, 25, 25))
    for climb in (True, False):
        passes = pk.rings(region, 3, 3, climb)[0][1]
        roles = [r for _, r in passes]
        assert roles[-2:] == ["wall", "island"] and set(roles[:-2]) == {"clear"}
        # Every offset area is a ring round the island: its exterior, then its hole.
        for i, (p, r) in enumerate(passes):
            assert shapely.LinearRing(p).is_ccw == (climb if i % 2 == 0 else not climb)


@pytest.mark.parametrize("step", [0, -1, float("nan"), float("inf")])
def test_rings_and_plan_refuse_a_bad_step(step):
    for strategy in ("rings", "zigzag"):
        with pytest.raises(ValueError, match="Шаг выборки в сторону должен быть больше нуля."):
            pk.plan(box(0, 0, 20, 20), 3, step, True, 0.0, 0.01, strategy)
    with pytest.raises(ValueError, match="Шаг выборки"):
        pk.rings(box(0, 0, 20, 20), 3, step)


@pytest.mark.parametrize("climb, allow, tol", [(True, 0.0, 0.01), (False, 0.4, 0.05), (True, 0.6, 0.002)])
def test_rings_match_model(climb, allow, tol):
    region = MultiPolygon([blob(), box(120, 0, 160, 30)])
    same_plan(pk.rings(region, 3.1, 2.7, climb, allow, tol), ref.rings(region, 3.1, 2.7, climb, allow, tol))


def test_line_chains_examples():
    sq = box(0, 0, 10, 10)
    assert pk.line_chains(sq, 3, 0, False) == [[(0, y), (10, y)] for y in (1.25, 3.75, 6.25, 8.75)]
    assert pk.line_chains(sq, 3) == [[(0, 1.25), (10, 1.25), (10, 3.75), (0, 3.75), (0, 6.25), (10, 6.25),
                                      (10, 8.75), (0, 8.75)]]
    assert [c[0][1] for c in pk.line_chains(box(0, 0, 9, 9), 3, 0, False)] == [1.5, 4.5, 7.5]
    assert len(pk.line_chains(box(0, 0, 9, 9), 2.999, 0, False)) == 4
    assert pk.line_chains(box(0, 0, 10, 2), 3) == [[(0, 1), (10, 1)]]
    assert len(pk.line_chains(box(0, 0, 10, 10), 0, 0, False)) == 10000
    rows = pk.line_chains(box(0, 0, 4, 10), 1, 90, False)
    assert rows[0] == [(3.5, 0), (3.5, 10)] and len(rows) == 4


def test_line_chains_snake_round_an_island():
    g = box(0, 0, 10, 10).difference(box(4, 4, 6, 6))
    chains = pk.line_chains(g, 1)
    assert len(chains) == 2
    first, second = chains
    assert second == [(6, 4.5), (10, 4.5), (10, 5.5), (6, 5.5)]
    assert first[:2] == [(0, 0.5), (10, 0.5)] and (0, 4.5) in first and (4, 5.5) in first
    assert first[-1] in [(0, 9.5), (10, 9.5)] and len(first) == 20
    # A link across the gap between two parts is never taken.
    u = box(0, 0, 10, 10).difference(box(4, 0, 6, 8))
    for c in pk.line_chains(u, 1):
        for a, b in zip(c, c[1:]):
            assert u.buffer(0.001).covers(shapely.LineString([a, b]))


@pytest.mark.parametrize("angle, zigzag", [(0.0, True), (0.0, False), (30.0, True), (90.0, True), (-47.5, False),
                                           (123.0, True)])
def test_line_chains_match_model(angle, zigzag):
    g = blob().buffer(-3.0, quad_segs=20)
    assert pk.line_chains(g, 2.4, angle, zigzag) == ref.line_chains(g, 2.4, angle, zigzag)


@pytest.mark.parametrize("strategy, allow, angle", [("raster", 0.0, 0.0), ("zigzag", 0.0, 15.0),
                                                    ("zigzag", 0.5, 90.0), ("raster", 0.5, -30.0),
                                                    ("Zigzag", 0.0, 0.0), (None, 0.0, 0.0)])
def test_plan_matches_model(strategy, allow, angle):
    region = MultiPolygon([blob(), box(120, 0, 160, 30)])
    for climb in (True, False):
        same_plan(pk.plan(region, 3.0, 2.5, climb, allow, 0.01, strategy, angle),
                  ref.plan(region, 3.0, 2.5, climb, allow, 0.01, strategy, angle))


def test_plan_roles():
    sq = box(0, 0, 20, 20)
    roles = [r for _, r in pk.plan(sq, 3, 3, True, 0.0, 0.01, "raster")[0][1]]
    assert roles == ["line"] * 5 + ["wall"]
    isl = sq.difference(box(8, 8, 12, 12))
    roles = [r for _, r in pk.plan(isl, 1, 3, True, 0.5, 0.01, "zigzag")[0][1]]
    assert roles[-4:] == ["clear", "clear", "wall", "island"] and set(roles[:-4]) == {"line"}
    assert pk.plan(sq, 3, 3, True, 8.0, 0.01, "raster")[0][1] == []
    assert pk.plan(box(0, 0, 4, 4), 3, 3, True, 0.0, 0.01, "zigzag") == []


# -- Writing one pocket ----------------------------------------------------------------

def job(**kw):
    return tp.Job("t", 18.0, **kw)


def write_both(pocket, j, writer=Rec):
    got, want = writer(), writer()
    glog, wlog = [], []
    n = pk.write(got, pocket, j, glog)
    m = ref.write(want, pocket, j, wlog, C)
    return got, want, n, m, glog, wlog


@pytest.mark.parametrize("strategy, allow, angle", [("rings", 0.0, 0.0), ("rings", 0.5, 0.0), ("raster", 0.0, 0.0),
                                                    ("zigzag", 0.0, 20.0), ("zigzag", 0.4, 90.0)])
def test_write_matches_model(strategy, allow, angle):
    region = MultiPolygon([blob(), box(120, 0, 160, 30).difference(box(135, 10, 145, 20))])
    p = pk.Pocket(region, 5.0, strategy=strategy, allow=allow, angle=angle, start=0.5, f_wall=900, f_island=700,
                  stepdown=2.5)
    got, want, n, m, glog, wlog = write_both(p, job(settings=tp.CutSettings(f_corner=600)))
    assert n == m and n > 0 and got.calls == want.calls
    assert [r["колец"] for r in glog] == wlog
    t1, t2 = TapWriter(), TapWriter()
    pk.write(t1, p, job(), [])
    ref.write(t2, p, job(), [], C)
    assert t1.text() == t2.text()


def test_write_links_second_ring_and_island_in_the_way():
    # Two rings on one level: the second is linked by one straight cut.
    p = pk.Pocket(box(0, 0, 20, 20), 2.0, tool_d=6.0, stepover=3.0)
    w = Rec()
    assert pk.write(w, p, job(), []) == 3
    codes = [c for c, _ in w.calls]
    assert codes.count("G0") == 3  # retract and travel once, then the final retract
    # An island between the end of one ring and the start of the next forces an entry from above.
    region = box(0, 0, 60, 20).difference(box(28, 4, 32, 16))
    w = Rec()
    pk.write(w, pk.Pocket(region, 2.0, stepover=3.0), job(), [])
    assert [c for c, _ in w.calls].count("G0") > 3


def test_write_raster_never_links_and_zigzag_does():
    sq = box(0, 0, 30, 20)
    w = Rec()
    pk.write(w, pk.Pocket(sq, 2.0, strategy="raster", stepover=3.0), job(), [])
    rows = len(pk.plan(sq, 3.0, 3.0, True, 0.0, 0.01, "raster")[0][1]) - 1
    travels = [kw for c, kw in w.calls if c == "G0" and len(kw) == 3]
    assert len(travels) == rows  # every row from above; the edge ring is linked from the last row
    w = Rec()
    pk.write(w, pk.Pocket(sq, 2.0, strategy="zigzag", stepover=3.0), job(), [])
    assert len([kw for c, kw in w.calls if c == "G0" and len(kw) == 3]) == 1


def test_write_settings_feeds_radius_and_levels():
    log = []
    st = tp.CutSettings(f_cut=1200, wear=0.2)
    p = pk.Pocket(box(0, 0, 30, 30), 6.0, start=1.0, stepdown=2.5, f_island=700, tool="6x22")
    n = pk.write(Rec(), p, job(settings=st, tool_label="lbl"), log)
    (rec,) = log
    assert list(rec) == ["контур", "центр", "глубина", "стратегия", "проходы", "колец", "фреза", "подача", "начало",
                         "припуск", "точность", "почему здесь"]
    assert rec["проходы"] == [-3.5, -6.0] and rec["начало"] == 1.0 and rec["глубина"] == 6.0
    assert rec["подача"] == {"clear": 1200, "wall": 1200, "island": 700}
    assert rec["стратегия"] == "кольцами" and rec["фреза"] == "6x22" and rec["центр"] == [15.0, 15.0]
    assert rec["почему здесь"] == "вход наклоном по кольцу у центра выборки" and n == 2 * rec["колец"]
    # Wear applies only to the job's own cutter: r 2.9, then 4.0.
    c6 = pk.plan(p.region, 2.9, 2.7, True, 0.0, 0.01)[0][0]
    c8 = pk.plan(p.region, 4.0, 3.6, True, 0.0, 0.01)[0][0]
    log = []
    pk.write(Rec(), dataclasses.replace(p, tool="", strategy="spiral"), job(settings=st), log)
    assert log[0]["фреза"] is None and log[0]["стратегия"] == "spiral"
    assert log[0]["центр"] == [round(c6.centroid.x, 1), round(c6.centroid.y, 1)]
    pk.write(Rec(), dataclasses.replace(p, tool_d=8.0), job(settings=st), log)
    assert log[1]["колец"] == len(pk.plan(p.region, 4.0, 0.45 * 8.0, True, 0.0, 0.01)[0][1])
    assert c8.bounds == (4.0, 4.0, 26.0, 26.0)


def test_write_manual_pass_count_loads_pass_levels():
    log = []
    p = pk.Pocket(box(0, 0, 30, 30), 6.0, pass_count=2, pass_steps=(2.5, 3.5))
    pk.write(Rec(), p, job(), log)
    assert log[0]["проходы"] == [-2.5, -6.0]
    w = Rec()
    with pytest.raises(ValueError, match="Сумма толщин проходов должна быть 6.0000 мм."):
        pk.write(w, dataclasses.replace(p, pass_steps=(2.5, 3.0)), job(), log)
    assert w.calls == [] and len(log) == 1


@pytest.mark.parametrize("kw", [{"stepover": -1}, {"stepover": float("inf")}, {"stepover": float("nan")}])
def test_write_refuses_a_bad_side_step_before_output(kw):
    w, log = TapWriter(), []
    with pytest.raises(ValueError, match="^Шаг выборки в сторону должен быть больше нуля.$"):
        pk.write(w, pk.Pocket(box(0, 0, 30, 30), 3.0, **kw), job(), log)
    assert w.lines == [] and log == []


@pytest.mark.parametrize("depth, start", [(3.0, 3.0), (2.0, 3.0), (float("nan"), 0.0)])
def test_write_refuses_a_depth_not_below_the_start(depth, start):
    w, log = Rec(), []
    with pytest.raises(ValueError, match="Укажите число проходов и конечную глубину ниже начальной."):
        pk.write(w, pk.Pocket(box(0, 0, 30, 30), depth, start=start), job(), log)
    assert w.calls == [] and log == []


@pytest.mark.parametrize("stepdown", [-2.0, float("nan"), float("inf"), 0.0, None])
def test_write_non_positive_stepdown_takes_the_configured_pass(stepdown):
    log = []
    pk.write(Rec(), pk.Pocket(box(0, 0, 30, 30), 7.0, stepdown=stepdown), job(), log)
    assert log[0]["проходы"] == [round(z, 3) for z in pk.levels_for(7.0, C.POCKET_PASS)]


def test_write_cutter_too_wide_and_ramp_along_ring():
    w, log = Rec(), []
    assert pk.write(w, pk.Pocket(box(0, 0, 5, 5), 3.0), job(), log) == 0 and w.calls == [] and log == []
    # One ring of 40 mm; a ramp of 20 mm reaches the level half way round.
    w = Rec()
    p = pk.Pocket(box(0, 0, 16, 16), 2.0, tool_d=6.0, stepover=20.0, stepdown=2.0)
    old = C.POCKET_RAMP_DEG
    C.POCKET_RAMP_DEG = math.degrees(math.atan(0.1))
    try:
        pk.write(w, p, job(settings=tp.CutSettings(slow_corners=False)), [])
    finally:
        C.POCKET_RAMP_DEG = old
    start = [dict(kw) for c, kw in w.calls if c == "G0" and len(kw) == 3][0]
    moves = [dict(kw) for c, kw in w.calls if c == "G1" and "x" in dict(kw)]
    assert [round(m["z"], 9) for m in moves[:2]] == [-1.0, -2.0]
    assert math.dist((start["x"], start["y"]), (moves[1]["x"], moves[1]["y"])) == pytest.approx(10 * math.sqrt(2))
    assert len(moves) == 6 and all(m["z"] == -2.0 for m in moves[2:])
    assert (moves[-1]["x"], moves[-1]["y"]) == (moves[1]["x"], moves[1]["y"])


def test_write_with_a_python_writer_and_record_without_strategy():
    @dataclasses.dataclass
    class HostPocket:
        region: object
        depth: float
        tool: str = ""
        tool_d: float = 6.0
        feed: int = 0
        start: float = 0.0
        allow: float = 0.0
        tol: float = 0.01
        f_wall: int = 0
        f_island: int = 0
        plunge: int = 0
        stepdown: float = 0.0
        stepover: float = 0.0
        pass_count: int = 0
        pass_steps: tuple = ()

    hp = HostPocket(box(0, 0, 30, 20), 4.0)
    got, want = Rec(), Rec()
    assert pk.write(got, hp, job(), []) == pk.write(want, pk.Pocket(box(0, 0, 30, 20), 4.0), job(), [])
    assert got.calls == want.calls
    assert all(type(dict(kw).get("f", 0)) is int for _, kw in got.calls)


# -- Reach, order and regions -------------------------------------------------------

def test_unreached():
    assert pk.unreached(pk.Pocket(box(0, 0, 100, 50), 3.0), 6) == []
    assert pk.unreached(pk.Pocket(Polygon(), 3.0), 6) == []
    assert pk.unreached(pk.Pocket(box(0, 0, 100, 50), 3.0), 0) == []
    slot = box(0, 0, 50, 4)
    (piece,) = pk.unreached(pk.Pocket(slot, 3.0), 6)
    assert piece.equals(slot)
    notch = box(0, 0, 60, 60).union(box(60, 28, 80, 32))
    (piece,) = pk.unreached(pk.Pocket(notch, 3.0), 6)
    assert piece.within(box(59, 27, 80, 33))


def test_ordered_regions():
    a, b, c = box(0, 0, 10, 10), box(20, 0, 30, 10), box(40, 0, 50, 10)
    mp = MultiPolygon([a, b, c])
    p = pk.Pocket(mp, 3.0)
    assert pk.ordered_regions(p)[0] is p
    single = pk.Pocket(a, 3.0, priorities=[(1, a)])
    assert pk.ordered_regions(single) == [single] and pk.ordered_regions(single)[0] is single
    p = pk.Pocket(mp, 3.0, priorities=[(5, a), (3, c.buffer(1)), (2, a.buffer(-1)), (1, b.exterior)])
    out = pk.ordered_regions(p)
    assert [q.region for q in out] == [a, c, b]
    assert all(type(q) is pk.Pocket and q.priorities is p.priorities and q.depth == 3.0 for q in out)
    one = pk.ordered_regions(pk.Pocket(MultiPolygon([a]), 3.0, priorities=[(1, a)]))
    assert one[0].region.geom_type == "Polygon"
    assert pk.ordered_regions(pk.Pocket(MultiPolygon(), 3.0, priorities=[(1, a)])) == []
    with pytest.raises(ValueError, match="not enough values to unpack"):
        pk.ordered_regions(pk.Pocket(mp, 3.0, priorities=[(1,)]))


def test_region_of_and_selected_region():
    outer, inner, core = box(0, 0, 30, 30), box(5, 5, 25, 25), box(10, 10, 20, 20)
    assert pk.region_of([]) is None and pk.region_of([outer]) is outer
    assert pk.region_of([outer, inner]).equals(outer.difference(inner))
    assert pk.region_of([outer, inner, core]).area == 900 - 400 + 100
    bow = Polygon([(0, 0), (10, 10), (10, 0), (0, 10)])
    assert pk.region_of([bow]).is_valid
    a, b = box(0, 0, 10, 10), box(5, 0, 15, 10)
    assert pk.region_of([a, b]).equals(a.symmetric_difference(b))
    for mode in ("islands", "groups", None):
        assert pk.selected_region([], mode).is_empty
    assert pk.selected_region([outer, inner], "islands").equals(outer.difference(inner))
    far = box(50, 0, 60, 10)
    assert pk.selected_region([a, far], "x").equals(a.union(far))
    assert pk.selected_region([a, b], "x").equals(a.intersection(b))
    touch = box(10, 0, 20, 10)
    assert pk.selected_region([a, touch], "x").area == 200
    chain = [box(0, 0, 10, 10), box(8, 0, 18, 10), box(16, 0, 26, 10), box(100, 0, 110, 10)]
    assert pk.selected_region(chain, "x").is_empty
    tiny = box(10 - 1e-5, 0, 20, 1e-3 / 1)  # overlap of 1e-8 mm²
    assert pk.selected_region([a, tiny], "x").area == pytest.approx(100 + tiny.area - 1e-8)


def test_to_polygon_and_union():
    pts = [(0, 0), (10, 0), (10, 10), (0, 10)]
    assert pk.to_polygon(pts).equals(Polygon(pts))
    fixed = pk.to_polygon([(0, 0), (10, 10), (10, 0), (0, 10)])
    assert fixed.is_valid and fixed.area > 0
    assert pk.union([]) is None
    a, b = box(0, 0, 10, 10), box(5, 0, 15, 10)
    assert pk.union([pk.Pocket(a, 1.0)]).equals(a)
    assert pk.union([pk.Pocket(a, 1.0), pk.Pocket(b, 1.0)]).area == 150


def test_log_rounds_the_exact_values():
    log = []
    pk.write(Rec(), pk.Pocket(box(0, 0, 24.5, 24.5), 2.0005, stepdown=3.0), job(), log)
    # 12.25 is exact: the tie goes to the even digit; -2.0005 lies just below -2.0005 in binary.
    assert log[0]["центр"] == [12.2, 12.2] and log[0]["проходы"] == [-2.001]
