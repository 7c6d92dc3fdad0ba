"""The contour cut loop: whole move sequences against a plain transcription,
the edge cases of the arc walk, the slow-down table, passes and lead-in,
the feed kinds a Python writer receives, and the contour cache."""

import math
import random

import pytest

from brenmil import config as C
from brenmil import toolpath as tp
from brenmil.tapwriter import TapWriter

from loop_reference import cut_loop_reference

RECT = [(0.0, 0.0), (40.0, 0.0), (40.0, 10.0), (0.0, 10.0), (0.0, 0.0)]  # per 100
SQUARE_10 = [(0.0, 0.0), (10.0, 0.0), (10.0, 10.0), (0.0, 10.0), (0.0, 0.0)]  # per 40


def job(**kw):
    st = kw.pop("settings", {})
    return tp.Job(**{"name": "t", "thickness": 18.0, "passes": 1, **kw}, settings=tp.CutSettings(**st))


def calls(pts, jb, mode="cut", slow_end=False, **kw):
    r = tp._Rec()
    tp._cut_loop(r, pts, jb, mode, slow_end, **kw)
    return [(args[0], kwargs) for _, args, kwargs in r.calls]


def g1(moves):
    return [kw for code, kw in moves if code == "G1" and len(kw) == 4]


def assert_same_calls(got, want, where=""):
    assert len(got) == len(want), where
    for i, ((n1, a1, k1), (n2, a2, k2)) in enumerate(zip(got, want)):
        assert (n1, a1, list(k1)) == (n2, a2, list(k2)), (where, i)
        for key in k1:
            u, v = k1[key], k2[key]
            assert u == v or (u != u and v != v), (where, i, key, u, v)
            if key == "f":
                assert type(u) is type(v), (where, i, u, v)


@pytest.fixture(autouse=True)
def empty_cache():
    tp._LOOPS.clear()
    yield
    tp._LOOPS.clear()


# -- whole sequences against the transcription ----------------------------------


def random_case(rnd):
    kind = rnd.choice(["poly", "circle", "rect", "tiny"])
    if kind == "circle":
        r, m = rnd.uniform(1, 30), rnd.randint(8, 64)
        pts = [(r * math.cos(2 * math.pi * i / m), r * math.sin(2 * math.pi * i / m)) for i in range(m)]
    elif kind == "rect":
        a, b = rnd.uniform(5, 200), rnd.uniform(5, 100)
        pts = [(0.0, 0.0), (a, 0.0), (a, b), (0.0, b)]
    elif kind == "tiny":
        pts = [(1.0, 1.0), (1.0 + rnd.choice([0.0, 1e-7, 0.3]), 1.0)]
    else:
        m = rnd.randint(3, 40)
        pts = []
        for i in range(m):
            ang, rr = 2 * math.pi * i / m + rnd.uniform(-0.1, 0.1), rnd.uniform(5, 60)
            pts.append((rr * math.cos(ang), rr * math.sin(ang)))
        if rnd.random() < 0.3:  # a repeated point: a segment of length 0
            pts.insert(rnd.randrange(len(pts)), pts[rnd.randrange(len(pts))])
    k = rnd.randrange(len(pts))
    pts = pts[k:] + pts[:k]
    pts.append(pts[0])
    st = dict(
        slow_corners=rnd.random() < 0.8, slow_small=rnd.random() < 0.8,
        corner_deg=rnd.choice([30.0, 45.0, 90.0, 5.0]), small_len=rnd.choice([2.0, 5.0, 10.0]),
        small_radius=rnd.choice([0.0, 20.0, 100.0]), slow_before=rnd.choice([0.0, 3.0, 10.0]),
        end_len=rnd.choice([0.0, 10.0, 50.0, 1000.0]), ramp_deg=rnd.choice([3.0, 8.0, 30.0]),
        tab_len=rnd.choice([4.0, 10.0]), tab_shape=rnd.choice(["flat", "ramp"]), tab_ramp=rnd.choice([0.0, 3.0]),
        f_corner=rnd.choice([0, 700]), f_end=rnd.choice([0, 1800, 2500]), corner_k=rnd.choice([0.5, 1.0, 1.3]),
    )
    jb = job(thickness=rnd.choice([6.0, 18.0]), passes=rnd.randint(1, 4), settings=st)
    per = sum(math.dist(pts[i], pts[i + 1]) for i in range(len(pts) - 1))
    tabs = rnd.choice([None, [], sorted(rnd.uniform(0, per) for _ in range(rnd.randint(1, 4)))])
    lead = rnd.choice([None, (pts[0][0] + rnd.uniform(-8, 8), pts[0][1] + rnd.uniform(-8, 8))])
    kw = dict(lead=lead, z_top=rnd.choice([0.0, -2.0]), levels=rnd.choice([None, [], [-3.0, -7.5]]),
              base=rnd.choice([None, 0, 1800, 1800.0, 1234.5, 600]), tabs=tabs)
    return pts, jb, rnd.choice(["cut", "hole", "slot", "other"]), rnd.random() < 0.6, kw


def test_whole_sequences_match_the_transcription():
    rnd = random.Random(8)
    for case in range(400):
        pts, jb, mode, slow_end, kw = random_case(rnd)
        want, got = tp._Rec(), tp._Rec()
        cut_loop_reference(want, pts, jb, mode, slow_end, **kw)
        tp._cut_loop(got, pts, jb, mode, slow_end, **kw)
        assert_same_calls(got.calls, want.calls, where=(case, mode, slow_end, kw))


# -- arc walk and emission --------------------------------------------------------


def test_a_ramp_over_two_and_a_half_laps_writes_one_move_per_side():
    # 45 degrees: a descent of 100 runs 100 mm, 2.5 laps of the 40 mm square.
    jb = job(settings=dict(ramp_deg=45.0))
    moves = calls(SQUARE_10, jb, "hole", levels=[-100.0])
    ramp = g1(moves)[:-4]  # the lap of a round hole: one move per side
    assert len(ramp) == 10
    assert [(m["x"], m["y"]) for m in ramp[:5]] == [(10.0, 0.0), (10.0, 10.0), (0.0, 10.0), (0.0, 0.0), (10.0, 0.0)]
    assert (ramp[-1]["x"], ramp[-1]["y"]) == (10.0, 10.0)


def test_pieces_shorter_than_a_micron_write_nothing():
    # A tab whose first mark lies 5e-7 after the vertex at 40: that piece is
    # dropped, and the next move runs on from the mark.
    half, rl = 2.0, 0.05
    t = 40.0 + 5e-7 + half + rl
    jb = job(settings=dict(tab_len=2 * half, tab_shape="flat", slow_corners=False, slow_small=False))
    lap = g1(calls(RECT, jb, "cut", levels=[-18.3], tabs=[t]))[-9:]
    ends = [(round(m["x"], 9), round(m["y"], 9)) for m in lap]
    assert (40.0, 0.0) in ends
    assert (40.0, round(5e-7, 9)) not in ends
    assert ends[ends.index((40.0, 0.0)) + 1] == (40.0, round(5e-7 + rl, 9))  # the plateau start


def test_tab_marks_and_plateau_wrap_across_the_entry_point():
    # A tab at 0.2 with half 1.0 and flank 0.05: marks at per - 0.85 and
    # per - 0.8, and the lap's last piece (ending at the entry) on the plateau.
    jb = job(settings=dict(tab_len=2.0, tab_shape="flat", slow_corners=False, slow_small=False))
    lap = g1(calls(RECT, jb, "hole", z_top=-18.3, levels=[-18.3], tabs=[0.2]))  # no ramp
    top = -jb.depth + jb.tab_h
    tail = lap[-3:]
    assert [(m["x"], round(m["y"], 9)) for m in tail] == [(0.0, 0.85), (0.0, 0.8), (0.0, 0.0)]
    assert tail[0]["z"] == pytest.approx(-18.3) and tail[1]["z"] == top and tail[2]["z"] == top


def test_a_lap_rises_over_a_tab_and_falls_back():
    jb = job(settings=dict(tab_len=6.0, tab_shape="ramp", tab_ramp=3.0, slow_corners=False, slow_small=False))
    lap = g1(calls(RECT, jb, "hole", z_top=-18.3, levels=[-18.3], tabs=[20.0]))
    top = -18.3 + 4.0
    xs = [(m["x"], m["z"]) for m in lap if m["y"] == 0.0]
    assert xs[:4] == [(14.0, -18.3), (17.0, top), (23.0, top), (26.0, -18.3)]


# -- slow-down feeds ---------------------------------------------------------------


def test_corner_at_the_entry_vertex_slows_both_ends_of_the_contour():
    # Corners of 90 degrees, slowed 3 mm before and 0.5 mm after.
    jb = job(settings=dict(slow_small=False, slow_before=3.0, corner_k=0.5, f_cut=1800))
    lap = g1(calls(RECT, jb, "cut", z_top=-18.3, levels=[-18.3]))
    assert (lap[0]["x"], lap[0]["y"], lap[0]["f"]) == (0.5, 0.0, 900)
    assert (lap[1]["x"], lap[1]["f"]) == (37.0, 1800)
    assert [(m["x"], m["y"], m["f"]) for m in lap[-2:]] == [(0.0, 3.0, 1800), (0.0, 0.0, 900)]


@pytest.mark.parametrize(
    "mode, base, unslowed, slowed",
    [
        ("cut", 1800.0, 1800, 900),      # a whole table entry becomes an integer
        ("cut", 1234.5, 1234.5, 900),    # a fractional one stays as it is
        ("hole", 1800.0, 1800.0, None),  # no table: the base passes through as given
        ("cut", None, 1800, 900),
    ],
)
def test_feed_kinds_of_the_table(mode, base, unslowed, slowed):
    jb = job(settings=dict(slow_small=False, corner_k=0.5, f_cut=1800, f_hole=1800))
    feeds = {m["f"] for m in g1(calls(RECT, jb, mode, levels=[-18.3], base=base))}
    assert {(type(f), f) for f in feeds} == {(type(v), v) for v in (unslowed, slowed) if v is not None}


def test_a_short_segment_on_a_straight_run_is_slowed_only_without_a_radius_limit():
    pts = [(0.0, 0.0), (20.0, 0.0), (21.0, 0.0), (40.0, 0.0), (40.0, 10.0), (0.0, 10.0), (0.0, 0.0)]
    for radius, slowed in ((0.0, True), (10.0, False)):
        jb = job(settings=dict(slow_corners=False, small_len=2.0, small_radius=radius, small_k=0.5, slow_before=3.0))
        lap = g1(calls(pts, jb, "cut", levels=[-18.3]))
        assert any(m["f"] == 900 for m in lap) is slowed


# -- passes and lead-in ----------------------------------------------------------


def test_later_ramps_start_where_the_previous_ramp_ended():
    jb = job(settings=dict(ramp_deg=45.0))
    moves = g1(calls(RECT, jb, "hole", levels=[-5.0, -12.0, -20.0]))
    # Ramp lengths 5, 7 and 8 on a 100 mm ring: the ramps start at 0, 105
    # and 212, so the levels are reached at 5, 12 and 20 along the bottom side.
    reached = [m for i, m in enumerate(moves) if m["z"] in (-5.0, -12.0, -20.0)
               and (i == 0 or moves[i - 1]["z"] != m["z"])]
    assert [(m["x"], m["y"]) for m in reached] == [(pytest.approx(x, abs=1e-12), 0.0) for x in (5.0, 12.0, 20.0)]
    assert (moves[-1]["x"], moves[-1]["y"]) == (pytest.approx(20.0, abs=1e-12), 0.0)


def test_a_false_base_takes_the_feed_of_the_mode():
    jb = job(settings=dict(f_hole=700))
    for base in (None, 0, 0.0, False, ""):
        assert {m["f"] for m in g1(calls(RECT, jb, "hole", levels=[-6.0], base=base))} == {700}
    with pytest.raises(TypeError):
        calls(RECT, jb, "hole", base="fast")


def test_plunge_moves_and_z_top():
    jb = job()
    head = calls(RECT, jb, "cut", z_top=-4.0, levels=[-10.0])[:4]
    assert head == [("G0", {"z": jb.zs}), ("G0", {"x": 0.0, "y": 0.0}), ("G1", {"z": 0.0, "f": 500}),
                    ("G1", {"z": -4.0, "f": 500})]
    assert calls(RECT, jb, "cut", levels=[-10.0])[3][1]["z"] != 0.0  # no second plunge at z_top 0


def test_a_lead_shorter_than_the_ramp_reaches_the_level_at_the_entry():
    jb = job(settings=dict(ramp_deg=8.0))
    moves = calls(RECT, jb, "cut", True, lead=(-3.0, -4.0), levels=[-6.0, -12.0], base=1800.0)
    diag, entry = moves[3], moves[4]
    assert diag == ("G1", {"x": 0.0, "y": 0.0, "z": -6.0, "f": 1800.0}) and entry == diag
    assert type(diag[1]["f"]) is float
    back = [kw for code, kw in moves if kw.get("x") == -3.0 and code == "G1"]
    assert [kw["f"] for kw in back] == [1800.0, min(jb.settings.speed("end"), 1800.0)]


def test_degenerate_rings_write_nothing_and_a_lead_on_the_entry_is_refused():
    jb = job()
    for pts in ([], [(1.0, 1.0)], [(1.0, 1.0), (1.0, 1.0)], [(1.0, 1.0), (1.0 + 4e-7, 1.0), (1.0, 1.0)]):
        assert calls(pts, jb) == []
    w = tp._Rec()
    with pytest.raises(ZeroDivisionError):
        tp.cut_loop(w, RECT, jb, "cut", False, lead=(0.0, 0.0))
    assert w.calls == [] and len(tp._LOOPS) == 0


# -- the writer sees the kinds -------------------------------------------------------


def test_a_python_writer_and_a_tapwriter_get_the_same_cut():
    jb = job(passes=3, settings=dict(tab_len=6.0))
    kw = dict(tabs=[10.0, 60.0], base=1800.0)
    rec = tp._Rec()
    tp.cut_loop(rec, RECT, jb, "cut", True, **kw)
    direct, via = TapWriter(), TapWriter()
    tp.cut_loop(direct, RECT, jb, "cut", True, **kw)  # a hit, written straight in
    for name, args, kwargs in rec.calls:
        getattr(via, name)(*args, **kwargs)
    assert direct.lines == via.lines and len(direct.lines) > 20
    fresh = TapWriter()
    tp._cut_loop(fresh, RECT, jb, "cut", True, **kw)
    assert fresh.lines == direct.lines


# -- the cache ----------------------------------------------------------------------


def entry():
    (value,) = tp._LOOPS.values()
    return value


def test_a_hit_writes_the_calls_of_the_miss_and_does_not_plan_again():
    jb = job(settings=dict(tab_len=6.0))
    first, second = tp._Rec(), tp._Rec()
    tp.cut_loop(first, RECT, jb, "cut", True, tabs=[30.0], base=1800.0)
    stored = entry()
    tp.cut_loop(second, RECT, jb, "cut", True, tabs=[30.0], base=1800.0)
    assert entry() is stored and len(tp._LOOPS) == 1
    assert_same_calls(second.calls, first.calls)
    planned = tp._Rec()
    tp._cut_loop(planned, RECT, jb, "cut", True, tabs=[30.0], base=1800.0)
    assert_same_calls(first.calls, planned.calls)
    assert_same_calls(stored.calls, planned.calls)


def test_keys_by_value():
    jb = job()
    as_lists = [list(p) for p in RECT]
    ints = [(int(x), int(y)) for x, y in RECT]
    same = [
        dict(pts=RECT), dict(pts=as_lists), dict(pts=ints), dict(pts=tuple(RECT)),
        dict(pts=RECT, z_top=0), dict(pts=RECT, z_top=-0.0),
    ]
    for kw in same:
        tp.cut_loop(tp._Rec(), kw.pop("pts"), jb, "cut", False, **kw)
    assert len(tp._LOOPS) == 1
    for kw in (dict(levels=[]), dict(levels=None), dict(tabs=[]), dict(base=0), dict(base=0.0), dict(lead=None)):
        tp.cut_loop(tp._Rec(), RECT, jb, "cut", False, **kw)
    # [] against None for levels and for tabs, and 0 against None for base.
    assert len(tp._LOOPS) == 4
    tp.cut_loop(tp._Rec(), RECT, job(name="other"), "cut", False)
    tp.cut_loop(tp._Rec(), RECT, job(z_now=7.0), "cut", False)
    tp.cut_loop(tp._Rec(), RECT, jb, "slot", False)
    assert len(tp._LOOPS) == 7


def test_an_empty_recording_is_a_hit():
    jb = job()
    tp.cut_loop(tp._Rec(), [(1.0, 1.0), (1.0, 1.0)], jb, "cut", False)
    stored = entry()
    assert len(stored) == 0
    w = tp._Rec()
    tp.cut_loop(w, [(1.0, 1.0), (1.0, 1.0)], jb, "cut", False)
    assert w.calls == [] and entry() is stored


def test_more_than_5000_entries_are_emptied_before_the_next_miss_only():
    jb = job()
    tp.cut_loop(tp._Rec(), RECT, jb, "cut", False)
    tp._LOOPS.update((i, None) for i in range(5000))
    assert len(tp._LOOPS) == 5001
    tp.cut_loop(tp._Rec(), RECT, jb, "cut", False)  # a hit
    assert len(tp._LOOPS) == 5001
    loops = tp._LOOPS
    tp.cut_loop(tp._Rec(), SQUARE_10, jb, "cut", False)
    assert tp._LOOPS is loops and len(loops) == 1


def test_a_failing_planner_leaves_the_cache_and_the_writer_alone():
    tp.cut_loop(tp._Rec(), RECT, job(), "cut", False)
    before = dict(tp._LOOPS)
    w = tp._Rec()
    with pytest.raises(ValueError):
        tp.cut_loop(w, RECT, job(settings=dict(ramp_deg=0.0)), "cut", False)
    assert w.calls == [] and tp._LOOPS == before


def test_a_planner_failing_midway_leaves_a_tapwriter_as_it_was():
    # A lead-in at the entry point itself fails on its division after the
    # approach moves: none of them may stay in the program.
    w = TapWriter()
    w.move("G0", x=7.0, y=8.0, z=9.0)
    lines = list(w.lines)
    with pytest.raises(ZeroDivisionError):
        tp.cut_loop(w, RECT, job(), "cut", False, lead=RECT[0])
    assert list(w.lines) == lines and (w.x, w.y, w.z) == (7.0, 8.0, 9.0) and not tp._LOOPS
    w.move("G0", x=7.0, y=8.0, z=9.0)  # the modal words are those written before
    assert list(w.lines) == lines


def test_a_move_the_tapwriter_refuses_stops_the_cut_as_a_replay_does():
    # The planner gets through a lead-in point that is no number; the writer
    # refuses its first move with it. The cut is stored, and the program
    # holds the moves before that one, on the miss and on the hit alike.
    jb = job()
    got = []
    for _ in range(2):
        w = TapWriter()
        with pytest.raises(ValueError):
            tp.cut_loop(w, RECT, jb, "cut", False, lead=(math.nan, 0.0))
        got.append(list(w.lines))
    (stored,) = tp._LOOPS.values()
    replayed = TapWriter()
    with pytest.raises(ValueError):
        stored.write(replayed)
    assert got[0] == got[1] == list(replayed.lines) == [got[0][0]] and got[0][0].startswith("G0Z")


def test_a_changed_configuration_misses_the_cache(monkeypatch):
    jb = job()
    first, second = TapWriter(), TapWriter()
    tp.cut_loop(first, RECT, jb, "cut", False)
    assert "Z-18.3" in first.text()
    monkeypatch.setattr(C, "OVERCUT", 0.5)
    tp.cut_loop(second, RECT, jb, "cut", False)
    assert "Z-18.5" in second.text() and "Z-18.3" not in second.text()
    assert len(tp._LOOPS) == 2
    # The curvature window of short segments counts too.
    pts = [(0.0, 0.0), (20.0, 0.0), (21.0, 0.3), (40.0, 0.0), (40.0, 10.0), (0.0, 10.0), (0.0, 0.0)]
    tp.cut_loop(tp._Rec(), pts, jb, "cut", False)
    monkeypatch.setattr(C, "SMALL_WINDOW", C.SMALL_WINDOW + 1.0)
    tp.cut_loop(tp._Rec(), pts, jb, "cut", False)
    assert len(tp._LOOPS) == 4


def test_the_recorder_keeps_any_call():
    r = tp._Rec()
    assert r.calls == [] and not hasattr(r, "x")
    r.move("G1", 1, x=2.0, f=3)
    kw = {"x": 2.0, "f": 3}
    assert r.calls == [("move", ("G1", 1), kw)]
    assert type(tp._Rec).__name__ == "type" and tp._Rec.__bases__ == (object,)


@pytest.mark.parametrize(
    "kw, error",
    [
        (dict(levels=[math.nan]), ValueError),       # no lap number, as the host's int() refuses
        (dict(z_top=math.nan), ValueError),
        (dict(levels=[-1e300]), OverflowError),      # a ramp beyond any lap count is refused, not walked
        (dict(tabs=[math.nan]), None),
        (dict(settings=dict(slow_before=math.nan)), None),
        (dict(settings=dict(tab_shape="ramp", tab_ramp=-3.0), tabs=[5.0]), None),
    ],
)
def test_numbers_that_are_no_lengths_end_in_an_error_or_a_cut(kw, error):
    kw = dict(kw)
    jb = job(settings=kw.pop("settings", {}))
    if error:
        with pytest.raises(error):
            calls(RECT, jb, "cut", True, **kw)
    else:
        assert g1(calls(RECT, jb, "cut", True, **kw))
