"""generate held against its plain transcription (`generate_reference`): on
random sheets that reach every branch of the driver (manual entries and
clicks, manual numbers, contours cut as drawn or falling apart, protected
shapes, cut-outs around parts, the user's operations, every switch of the
job), and on small sheets whose result pins one rule each.

`python tests/test_generate_reference.py N [FIRST]` compares N seeds from FIRST.
"""

import dataclasses
import inspect
import math
import random
import sys

import pytest
from shapely.geometry import LineString, MultiPolygon, Point, Polygon, box
from shapely.ops import unary_union

from brenmil import config as C
from brenmil import ops
from brenmil import pocket as pk
from brenmil import toolpath as tp
from brenmil.sheet import Sheet
from brenmil.tapwriter import TapWriter
from brenmil.verify import parse_tap

import test_program_safety as safety
from generate_reference import COUNTERS, RIGID_WHY, SKIN_HEAD, generate_reference
from loop_reference import cut_loop_reference


@pytest.fixture(autouse=True)
def fresh_cache():
    """Contours recorded here are not left for other tests to find."""
    tp._LOOPS.clear()
    yield
    tp._LOOPS.clear()


# -- comparison -----------------------------------------------------------------------


def differences(got, want, where="", out=None):
    """Where two results differ, value and type (an int is no float, a
    SkinBlocker no plain message, geometry compared by its exact bytes)."""
    out = [] if out is None else out
    if type(got) is not type(want):
        out.append(f"{where}: {type(got).__name__} {got!r:.200} against {type(want).__name__} {want!r:.200}")
    elif isinstance(got, dict):
        if list(got) != list(want):
            out.append(f"{where}: keys {list(got)} against {list(want)}")
        else:
            for k in got:
                differences(got[k], want[k], f"{where}[{k!r}]", out)
    elif isinstance(got, (list, tuple)):
        if len(got) != len(want):
            out.append(f"{where}: {len(got)} items against {len(want)}: {got!r:.300} / {want!r:.300}")
        else:
            for i, (a, b) in enumerate(zip(got, want)):
                differences(a, b, f"{where}[{i}]", out)
    elif hasattr(got, "wkb"):
        if got.wkb != want.wkb:
            out.append(f"{where}: {got.wkt:.120} against {want.wkt:.120}")
    elif got != want and not (got != got and want != want):
        out.append(f"{where}: {got!r} against {want!r}")
    return out


def assert_as_reference(make_sheet, job, optimize=False, loop=None):
    """generate and the reference on two copies of one sheet: the same
    program, results and sheet write-backs. Returns generate's result."""
    ours, theirs = make_sheet(), make_sheet()
    got = tp.generate(ours, job, optimize_profiles=optimize)
    assert job.z_now is None
    want = generate_reference(theirs, job, optimize, loop=loop)
    got_lines, want_lines = got.writer.text().splitlines(), want.writer.text().splitlines()
    if got_lines != want_lines:
        n = next((i for i, (a, b) in enumerate(zip(got_lines, want_lines)) if a != b),
                 min(len(got_lines), len(want_lines)))
        pytest.fail(f"program line {n + 1}: {got_lines[n:n + 3]} against {want_lines[n:n + 3]}")
    found = []
    for name in ("counts", "warnings", "blockers", "starts", "log", "park_start"):
        differences(getattr(got, name), getattr(want, name), name, found)
    differences(ours.tabs, theirs.tabs, "sheet.tabs", found)
    differences(ours.tab_targets, theirs.tab_targets, "sheet.tab_targets", found)
    assert not found, "\n".join(found[:5])
    return got


# -- random sheets ----------------------------------------------------------------------


def random_sheet(seed):
    """The safety test's sheet and job of `seed`, with what the driver reads
    besides: entries, numbers, forced and narrow contours, protected shapes,
    cut-outs around parts, user operations and the rest of the switches.
    Returns (make_sheet, job, optimize_profiles); every sheet made holds the
    same polygon objects, so its mappings keep their keys."""
    make_base, job = safety.random_case(seed)
    base = make_base()
    rng = random.Random(seed * 7919 + 17)
    r, tool_d = job.r, job.tool_d
    outer, inner, screws = list(base.outer), list(base.inner), list(base.screws)
    clicked = list(base.manual_tabs)
    extra = {}

    def inside_part(make):
        parts = [o for o in outer if o.area > 3000]
        for _ in range(30):
            if not parts:
                return None
            part = rng.choice(parts)
            x0, y0, x1, y1 = part.bounds
            shape = make(rng.uniform(x0, x1), rng.uniform(y0, y1))
            if part.buffer(-(2 * tool_d + 4)).contains(shape) and all(shape.buffer(tool_d + 3).disjoint(h)
                                                                        for h in inner):
                return shape
        return None

    # Cut-outs narrower than the cutter (cut as drawn when forced, else
    # skipped) and dumbbells whose tool path falls apart.
    forced = []
    for _ in range(rng.choice([0, 0, 1, 2])):
        w, ln = rng.uniform(0.4, 0.95) * tool_d, rng.choice([rng.uniform(0.5, 3), rng.uniform(2, 30)])
        a = rng.uniform(0, math.pi)
        kind = rng.choice(["line", "box", "arc"])
        if kind == "arc":  # its centroid lies off the material
            ln = rng.uniform(8, 20)

        def narrow_at(x, y):
            if kind == "box":
                return box(x, y, x + ln, y + w)
            if kind == "line":
                line = [(x, y), (x + ln * math.cos(a), y + ln * math.sin(a))]
            else:
                line = [(x + ln * math.cos(t / 10), y + ln * math.sin(t / 10)) for t in range(48)]
            return LineString(line).buffer(w / 2, cap_style="flat")
        narrow = inside_part(narrow_at)
        if narrow is not None:
            inner.append(narrow)
            if rng.random() < 0.7:
                forced.append(narrow)
    if rng.random() < 0.2:
        neck = rng.uniform(0.3, 0.9) * tool_d
        bell = inside_part(lambda x, y: unary_union([box(x, y, x + 20, y + 20), box(x + 35, y, x + 55, y + 20),
                                                     box(x + 20, y + 10 - neck / 2, x + 35, y + 10 + neck / 2)]))
        if bell is not None:
            inner.append(bell)
            if rng.random() < 0.3:
                forced.append(bell)

    # An empty cell gets a loose cut-out around a part, or a part in the
    # window of a larger one.
    for cx, cy in [(10.0, 10.0), (280.0, 10.0), (550.0, 10.0), (10.0, 280.0), (280.0, 280.0), (550.0, 280.0)]:
        cell = box(cx, cy, cx + 260, cy + 260)
        if any(not cell.disjoint(g) for g in outer + inner) or rng.random() < 0.3:
            continue
        if rng.random() < 0.5:
            inner.append(box(cx + 30, cy + 30, cx + 230, cy + 230))
            outer.append(box(cx + 80, cy + 80, cx + 150, cy + 170))
        else:
            outer.append(box(cx + 20, cy + 20, cx + 240, cy + 240))
            inner.append(box(cx + 50, cy + 50, cx + 210, cy + 210))
            if rng.random() < 0.5:
                outer.append(safety.rounded(cx + 90, cy + 90, 70, 80, 5))
            else:  # sides turning by 30 degrees: corners for the entry warning
                outer.append(Point(cx + 125, cy + 130).buffer(40, quad_segs=3))
            # A cut-out in the waste of the window, inside the same part.
            inner.append(box(cx + 60, cy + 60, cx + 80, cy + 75))

    if rng.random() < 0.4:  # a part too short for a tab, in the waste at the bottom
        size = rng.uniform(2, 4)
        outer.append(box(120, 598, 120 + size, 598 + size))
    if rng.random() < 0.05:
        inner.append(Polygon())
    if rng.random() < 0.05:
        screws.append(Polygon([(400, 590), (401, 591), (402, 592)]))

    contours = outer + inner + screws

    def near(g, spread):
        p = g.exterior.interpolate(rng.uniform(0, g.exterior.length))
        a = rng.uniform(0, 2 * math.pi)
        d = rng.uniform(0, spread)
        return (p.x + d * math.cos(a), p.y + d * math.sin(a))

    entries = [g for g in contours if not g.is_empty]
    manual = {g: near(g, 1.0) for g in entries if rng.random() < 0.1}
    if manual and rng.random() < 0.1:
        manual[rng.choice(list(manual))] = None
    for g, qs in clicked:
        if rng.random() < 0.3:  # an entry beside a clicked tab: moved, or refused when it lies on one
            manual[g] = (qs[0][0] + rng.uniform(-8, 8), qs[0][1] + rng.uniform(-2, 2))
    if rng.random() < 0.3:
        extra["entries"] = [near(rng.choice(entries), r + 6) for _ in range(rng.randint(1, 4))] + [(-500.0, -500.0)]
    elif rng.random() < 0.1:
        extra["entries"] = None
    for o in outer:
        roll = rng.random()
        if roll < 0.05:
            clicked.append((o, []))  # the tabs taken away by hand
        elif roll < 0.15:
            copy = Polygon(o.exterior.coords)  # an equal polygon, not the same object
            clicked.append((copy, [near(o, 0.5) for _ in range(rng.randint(1, 3))]))
    priorities = {}
    if rng.random() < 0.3:
        priorities = {g: rng.randint(1, 5) for g in entries if rng.random() < 0.4}
        if not priorities and entries:
            priorities[entries[0]] = 1
    protected = []
    if rng.random() < 0.15:
        protected = [o.buffer(rng.choice([0.0, 2.0])) for o in outer if rng.random() < 0.7]
        protected.append(box(300, 545, 340, 560))
    user = []
    if rng.random() < 0.5:
        for kind in rng.sample(["engrave", "drill", "pocket", "vcarve"], rng.randint(1, 4)):
            tool = rng.choice([None, "", "6x22", "6x22", "3x12"])
            x = rng.uniform(20, 700)
            if kind == "engrave":
                y = rng.choice([600.0, 600.0, 615.0, 640.0])
                user.append(ops.Engrave(paths=[([(x, y), (x + 60, y + 5)], "а"), ([(x, y)], "б")], tool=tool))
            elif kind == "drill":
                user.append(ops.Drill(points=[(x, 600.0), (x + 40, rng.choice([605.0, 700.0]))], tool=tool))
            elif kind == "pocket":
                width = rng.choice([4.0, 25.0])
                user.append(pk.Pocket(region=box(x, 590, x + 40, 590 + width), depth=rng.choice([2.0, 5.0]),
                                      tool=tool or ""))
            else:
                user.append(ops.VCarve(region=MultiPolygon([box(x, 595, x + 20, 612), box(x + 30, 595, x + 32, 597)]),
                                       tool=tool))
        extra["user"] = user
    parking = [screws[0]] if screws and rng.random() < 0.2 else []
    host_warnings = ["чертёж: разомкнутый контур"] if rng.random() < 0.1 else []
    host_blockers = host_warnings[:1] if host_warnings and rng.random() < 0.5 else []
    if forced or rng.random() < 0.05:
        extra["forced"] = forced if rng.random() < 0.95 else None

    def make_sheet():
        kw = {k: (list(v) if isinstance(v, list) else v) for k, v in extra.items()}
        return Sheet(outer=list(outer), inner=list(inner), screws=list(screws), manual_tabs=list(clicked),
                     manual_entries=dict(manual), priorities=dict(priorities), protected=list(protected),
                     parking_screws=list(parking), warnings=list(host_warnings), blockers=list(host_blockers), **kw)

    st = job.settings
    over = {}
    if rng.random() < 0.3:
        over["consistent_entry"] = True
    if rng.random() < 0.2:
        over[rng.choice(["finish_inner", "finish_outer"])] = False
    if rng.random() < 0.15:
        over["round_holes"] = False
    if st.tabs == "off" and rng.random() < 0.2:
        over.update(tabs="small", tab_area=rng.choice([5000.0, 20000.0, 60000.0]))
    if rng.random() < 0.15:
        over["tab_spacing"] = rng.uniform(80, 300)
    over["order"] = rng.choice(["balanced", "balanced", "nearest", "size"])
    over["lead_len"] = rng.choice([3.0, 5.0, 5.0, 20.0, 60.0])
    over["edge_min"] = rng.choice([10.0, 20.0, 20.0, 60.0])
    over["tab_from_start"] = rng.choice([30.0, 30.0, 10.0])
    over["slot_width"] = rng.choice([8.0, 8.0, 14.0])
    if rng.random() < 0.2:
        over.update(f_outer=1500, f_inner=1200)
    if rng.random() < 0.2:
        over["f_finish"] = 1000
    over["finish_allow"] = rng.choice([0.3, 0.3, 1.0, 3.0])
    over["park_z"] = rng.choice([0.0, 0.0, 30.0])
    over["park_x"] = rng.choice([None, None, 400.0])
    roll = rng.random()
    if roll < 0.08:
        over.update(tab_h=30.0, tabs=rng.choice(["all", st.tabs]))  # no tab can be that high
    elif roll < 0.12:
        over["skin_t"] = 30.0  # nor a skin that thick
    job_over = {"settings": dataclasses.replace(st, **over),
                "tool_reach": rng.choice([None, None, None, None, 0, 10.0, 22.0, 40.0])}
    roll = rng.random()
    if roll < 0.1:
        job_over["depth_override"] = job.thickness
    elif roll < 0.15:
        job_over["depth_override"] = job.thickness - 2.0
    if rng.random() < 0.5:
        job_over["tool_label"] = "6x22"
    if rng.random() < 0.1:
        job_over["spindle"] = 12000.7
    job = dataclasses.replace(job, **job_over)
    if rng.random() < 0.1:  # a cutter that reaches the whole depth exactly
        job = dataclasses.replace(job, tool_reach=job.depth)
    return make_sheet, job, rng.random() < 0.2


SEEDS = list(range(40))
_COMPARED = {}  # seed -> the result compared, for the coverage test below


@pytest.mark.parametrize("seed", SEEDS)
def test_random_sheets_as_the_reference(seed):
    _COMPARED[seed] = assert_as_reference(*random_sheet(seed))


def test_random_sheets_cover_the_driver():
    """The seeds of the suite reach the outcomes the comparison is there for."""
    reasons, messages, counted, kinds = set(), [], set(), set()
    for seed in SEEDS:
        make_sheet, job, optimize = random_sheet(seed)
        res = _COMPARED.get(seed) or generate_reference(make_sheet(), job, optimize)
        for rec in res.log:
            reasons |= {rec.get("почему здесь"), rec.get("подвод"), rec.get("режим")}
        messages += res.warnings
        counted |= {k for k, v in res.counts.items() if v or k not in COUNTERS}
        if optimize:
            kinds.add("optimize")
        if SKIN_HEAD in res.writer.text():
            kinds.add("skin")
    assert {"вход между мостиками", "точка задана вручную", "единая точка на прямой стороне", RIGID_WHY,
            "контур уже фрезы, выбран рез как есть", "в отход снаружи детали", "в отход внутри выреза",
            "задевает соседнюю деталь: наклон по контуру", "не помещается в вырез: наклон по контуру",
            "круглое отверстие: спираль", "паз (медленно)", "как есть: сверление", "как есть: по осевой"} <= reasons
    assert {"мостики", "пропущено", "пазы", "через отход", "выборки", "гравировка", "сверление",
            "V-резьба"} <= counted
    text = "\n".join(messages)
    for part in ("Ручной вход у", "режется как есть", "распался на", "пропущен\n", "от угла", "вход пересекает мостик",
                 "Мостик высотой", "вырезов не лежат", "Контур операции", "не достанет полосу"):
        assert part in text, part
    assert kinds == {"optimize", "skin"}


# -- one rule each -----------------------------------------------------------------------

PART = box(100, 100, 400, 300)
STOCK = (0.0, 0.0, 1000.0, 600.0)


def job(thickness=18.0, **kw):
    st = tp.CutSettings(**kw.pop("settings", {}))
    kw.setdefault("stock", STOCK)
    return tp.Job("Полка", thickness, settings=st, **kw)


def sheet_of(**kw):
    return lambda: Sheet(**{k: (list(v) if isinstance(v, list) else dict(v) if isinstance(v, dict) else v)
                            for k, v in kw.items()})


def ramp_of(length):
    """The ramp angle that makes one 6.1 mm pass (18.3 mm in 3) `length` long."""
    return math.degrees(math.atan(6.1 / length))


def first_approach(res):
    return next((mv.x, mv.y) for mv in parse_tap(res.writer.text()).moves if mv.x is not None)


@pytest.mark.parametrize("lead_len, length", [(3.0, 11.0), (20.0, 20.0)])
def test_lead_in_is_a_ramp_and_a_millimetre_long_at_least(lead_len, length):
    jb = job(settings=dict(lead=True, lead_len=lead_len, ramp_deg=ramp_of(10.0)))
    res = assert_as_reference(sheet_of(outer=[PART]), jb, loop=cut_loop_reference)
    (rec,) = res.log
    assert rec["подвод"] == "в отход снаружи детали" and res.counts["через отход"] == 1
    # The first approach goes to the lead point, not to the ring's start.
    lead = first_approach(res)
    assert math.dist(lead, res.starts[0][:2]) == pytest.approx(length, abs=2e-3)


@pytest.mark.parametrize("gap, why", [(2.0, "задевает соседнюю деталь: наклон по контуру"),
                                      (3.2, "в отход снаружи детали")])
@pytest.mark.parametrize("what", ["protected", "screws"])
def test_lead_in_keeps_0_99_of_the_radius_from_protected_shapes_and_screws(gap, why, what):
    # Entry in the middle of the bottom side; the lead runs 20 mm straight
    # down from (250, 97), beside a shape or screw hole `gap` mm to its right.
    jb = job(settings=dict(lead=True, lead_len=20.0, ramp_deg=45.0))
    shape = box(250 + gap, 60, 290, 90) if what == "protected" else Point(254 + gap, 80).buffer(4, quad_segs=64)
    res = assert_as_reference(sheet_of(outer=[PART], manual_entries={PART: (250.0, 97.0)}, **{what: [shape]}), jb)
    rec = res.log[-1]
    assert rec["врезание"] == [250.0, 97.0] and rec["подвод"] == why


def test_a_changed_tab_height_is_not_replayed_from_the_cache(monkeypatch):
    # 12 mm sheets take the configured tab height.
    jb = job(thickness=12.0, settings=dict(tabs="all"))
    make = sheet_of(outer=[PART])
    tops = []
    for h in (3.0, 2.0):
        monkeypatch.setattr(C, "TAB_H", h)
        res = assert_as_reference(make, jb)
        (rec,) = res.log
        assert rec["мостики"]["высота"] == h
        tops.append(rec["мостики"]["Z"])
        assert any(f"Z{tp.num(tops[-1])}" in ln for ln in res.writer.text().splitlines() if ln.startswith("G1"))
    assert tops == [-9.3, -10.3]
    assert not any(f"Z{tp.num(tops[0])}" in ln for ln in res.writer.text().splitlines())


@pytest.mark.parametrize("change", ["slow_end", "z_top", "tabs"])
def test_a_cut_recorded_with_other_arguments_is_not_replayed(change):
    # Every cut of the program recorded beforehand with one argument
    # changed: the program is the one planned from nothing.
    jb = job(settings=dict(skin=True, finish=True))
    make = sheet_of(outer=[PART, box(500, 100, 700, 300)], inner=[box(150, 150, 200, 250)],
                    manual_tabs=[(PART, [(200.0, 97.0), (300.0, 303.0)])])
    calls = []

    def spy(w, *args, **kw):
        calls.append(inspect.signature(tp.cut_loop).bind(w, *args, **kw).arguments)
        tp._cut_loop(w, *args, **kw)

    generate_reference(make(), jb, loop=spy)
    assert len({c.get("z_top", 0.0) for c in calls}) == 2 and any(c["slow_end"] for c in calls)
    assert any(c.get("tabs") for c in calls)
    for c in calls:
        c = dict(c, w=TapWriter())
        if change == "slow_end":
            c["slow_end"] = not c["slow_end"]
        elif change == "z_top":
            c["z_top"] = -1.0 if c.get("z_top", 0.0) == 0.0 else 0.0
        else:
            c["tabs"] = [t + 1.0 for t in c["tabs"]] if c.get("tabs") else [5.0]
        tp.cut_loop(**c)
    assert_as_reference(make, jb)


@pytest.mark.parametrize("where", ["loose", "part"])
@pytest.mark.parametrize("depth, through", [(None, True), (18.0, True), (18.0 - 1e-9, True), (18.0 - 2e-9, False),
                                            (10.0, False)])
def test_a_cut_out_inside_another_is_cut_first_of_two_when_the_cut_goes_through(where, depth, through):
    # The nearest-neighbour order takes the large cut-out first: its centre
    # is nearer to the park point. Where nothing comes loose, it stays so.
    big, small = box(150, 150, 350, 350), box(270, 270, 320, 320)
    kw = dict(inner=[big, small])
    if where == "part":
        kw["outer"] = [box(100, 100, 400, 400)]
    res = assert_as_reference(sheet_of(**kw), job(depth_override=depth))
    order = [[295.0, 295.0], [250.0, 250.0]]
    assert [r["центр"] for r in res.log[:2]] == (order if through else order[::-1])


def test_a_clicked_tab_keeps_half_its_length_and_the_radius_from_a_hand_set_entry():
    # The clicked tab lies 4.55 mm along the ring from the entry: more than
    # half the tab and its flank (3.05 mm), less than that and the radius.
    make = sheet_of(outer=[PART], manual_entries={PART: (250.0, 97.0)}, manual_tabs=[(PART, [(254.55, 97.0)])])
    res = assert_as_reference(make, job(settings=dict(tab_len=6.0, tab_shape="flat")))
    (rec,) = res.log
    assert "Ручной вход у (250.0, 97.0) перемещён, чтобы сохранить мостик." in res.warnings
    assert rec["почему здесь"] == "вход между мостиками" and rec["врезание"] != [250.0, 97.0]
    assert rec["мостики"]["шт"] == 1 and res.blockers == []


def test_a_clicked_tab_round_a_corner_from_the_entry_refuses_the_part():
    # 6.9 mm along the ring from the entry, too far to move it; 5.9 mm in a
    # straight line, within half the tab, its flank and the radius.
    make = sheet_of(outer=[PART], manual_entries={PART: (398.0, 97.0)}, manual_tabs=[(PART, [(403.0, 100.2)])])
    res = assert_as_reference(make, job(settings=dict(tab_len=6.0, tab_shape="flat")))
    assert res.log == [] and res.counts["детали"] == 0
    assert res.blockers == ["У детали (250.0, 200.0) вход пересекает мостик. Разнесите точку входа и мостики или "
                            "уменьшите их длину."]
    assert type(res.blockers[0]) is tp.SkinBlocker and res.warnings[0].startswith("точка входа у (398.0, 97.0)")


@pytest.mark.parametrize("tab_area, tabs", [(60000.0, False), (60000.01, True)])
def test_small_parts_get_tabs_below_the_area(tab_area, tabs):
    res = assert_as_reference(sheet_of(outer=[PART]), job(settings=dict(tabs="small", tab_area=tab_area)))
    assert (res.log[0]["мостики"] is not None) is tabs


def test_a_cut_out_cut_as_drawn_is_wider_by_at_most_the_cutter_less_its_diameter():
    # A narrow arc: its centroid lies 12 mm off the material, farther than
    # the radius, so the cut is wider than the drawing by the wear's half.
    arc = LineString([(250 + 20 * math.cos(t / 10), 200 + 20 * math.sin(t / 10)) for t in range(48)]).buffer(
        2.0, cap_style="flat")
    res = assert_as_reference(sheet_of(outer=[PART], inner=[arc], forced=[arc]), job(settings=dict(wear=0.2)))
    (msg,) = [m for m in res.warnings if "режется как есть" in m]
    assert msg.endswith("шире чертежа примерно на 0.1 мм с каждой стороны")


def test_a_part_too_short_for_automatic_tabs_is_cut_without_them():
    tiny = box(500, 500, 503, 503)
    make = sheet_of(outer=[PART, tiny])
    res = assert_as_reference(make, job(settings=dict(tabs="all")))
    assert "деталь у (501.5, 501.5): мостики не помещаются (короткий контур)" in res.warnings
    by_centre = {tuple(r["центр"]): r for r in res.log}
    assert by_centre[(501.5, 501.5)]["мостики"] is None and by_centre[(250.0, 200.0)]["мостики"]["шт"] == 4
    assert res.counts["детали"] == 2 and res.counts["мостики"] == 4


def test_the_entry_of_a_part_is_drawn_towards_the_screws():
    # A square: four equal sides, the screw beside the right one.
    square = box(100, 100, 300, 300)
    res = assert_as_reference(sheet_of(outer=[square], screws=[Point(340, 200).buffer(4)]), job())
    rec = res.log[-1]
    assert rec["почему здесь"] == "жёсткое место: подальше от вырезанного, ближе к саморезу, на длинной прямой"
    assert rec["врезание"] == [303.0, 200.0]


@pytest.mark.parametrize("tab_h, depth, top", [("depth", None, 0.0), (0.3, None, None), (1e-4, 10.0, None)])
def test_a_tab_top_at_the_surface_holds_and_at_the_bottom_of_the_sheet_or_the_cut_not(tab_h, depth, top):
    # 0.3 mm: the tab top at the bottom of the sheet; 0.0001 mm on a cut
    # that stops in the sheet: written as the bottom of the cut.
    jb = job(depth_override=depth)
    jb = job(depth_override=depth, settings=dict(tabs="all", tab_h=jb.depth if tab_h == "depth" else tab_h))
    res = assert_as_reference(sheet_of(outer=[PART]), jb)
    if top is None:
        assert res.log == [] and [type(m) for m in res.blockers] == [tp.SkinBlocker]
        assert res.blockers[0].startswith("Мостик высотой")
    else:
        (rec,) = res.log
        assert rec["мостики"]["Z"] == top and res.blockers == []


def test_a_finishing_ring_under_a_skin_is_cut_to_the_skin_in_one_pass_and_through_once():
    jb = job(settings=dict(skin=True, finish=True))
    res = assert_as_reference(sheet_of(outer=[PART]), jb, loop=cut_loop_reference)
    rough, finish, again = res.starts
    assert again[:2] == finish[:2] != rough[:2]
    # The rough ring (3.3 mm off the part) passes every skin level; the
    # finishing ring (3 mm off) goes to the skin in one ramp, and only it
    # is cut through.
    first = tp._skin_levels(jb)[0]
    head = res.writer.text().splitlines().index(SKIN_HEAD) + 1
    moves = [mv for mv in parse_tap(res.writer.text()).moves if mv.x is not None and mv.z is not None]
    off = {round(PART.exterior.distance(Point(mv.x, mv.y)), 2) for mv in moves
           if mv.line < head and abs(mv.z - first) < 1e-3}
    assert off == {3.3}
    assert {round(PART.exterior.distance(Point(mv.x, mv.y)), 2) for mv in moves
            if mv.line > head and mv.z < 0} == {3.0}


@pytest.mark.parametrize("cap, entry", [(2000.0, [603.0, 150.0]), (5.0, [497.0, 150.0])])
def test_the_entry_score_counts_the_distance_from_the_parts_cut_up_to_a_cap(cap, entry, monkeypatch):
    # The second part by number: its far side is best unless every side is
    # farther from the first part than the cap; then the screw beside it decides.
    monkeypatch.setattr(C, "RIGID_CUT_MAX", cap)
    parts = [box(100, 100, 200, 200), box(500, 100, 600, 200)]
    make = sheet_of(outer=parts, screws=[Point(470, 150).buffer(4)], priorities={parts[0]: 1, parts[1]: 2})
    res = assert_as_reference(make, job())
    assert res.log[-1]["центр"] == [550.0, 150.0] and res.log[-1]["врезание"] == entry


def test_screws_farther_than_a_metre_count_as_a_metre():
    # Every side is over 1000 mm from the screw: the longest side wins, as
    # with equal scores, not the side nearest to the screw.
    part = box(1500, 100, 1700, 250)
    jb = job(stock=(0.0, 0.0, 2500.0, 1250.0))
    res = assert_as_reference(sheet_of(outer=[part], screws=[Point(100, 1200).buffer(4)]), jb)
    assert res.log[-1]["врезание"] in ([1600.0, 97.0], [1600.0, 253.0])


@pytest.mark.parametrize("tool, pause", [(None, True), ("3x12", False)])
def test_screws_with_only_user_operations_pause_and_park_as_a_full_program(tool, pause):
    # Operations of this cutter follow the screws: the pause, and the footer
    # parks at the park point; another cutter's only: none, and the park
    # point keeps clear of the screws.
    screws = [Point(12, 12).buffer(5), Point(950, 550).buffer(5)]  # one on the park point
    jb = job()
    res = assert_as_reference(sheet_of(screws=screws, user=[ops.Drill(points=[(500.0, 300.0)], tool=tool)]), jb)
    lines = res.writer.text().splitlines()
    assert ("M0" in lines) is pause
    x, y = jb.park if pause else tp.screw_pause_xy(jb, screws)
    assert f"X{tp.num(x)}Y{tp.num(y)}" in lines[-3]


@pytest.mark.parametrize("user, label, head", [
    ([], None, "(Операции фрезой 6.0: )"),
    ([ops.Engrave(paths=[([(10, 10), (50, 50)], "а")]), pk.Pocket(region=box(500, 100, 600, 200), depth=3.0),
      ops.Engrave(paths=[([(60, 60), (90, 60)], "б")], tool="6x22 (Б)\n")], "6x22 (Б)\n",
     "(Операции фрезой 6x22 [Б] : гравировка 2, выборки 1)"),
])
def test_a_sheet_without_through_cuts_names_its_operations_in_the_header(user, label, head):
    res = assert_as_reference(sheet_of(user=user), job(tool_label=label))
    assert res.writer.text().splitlines()[3] == head


@pytest.mark.parametrize("reach, warned", [(6.1, False), (6.1 - 2e-9, True)])
def test_the_reach_warning_allows_a_nanometre(reach, warned):
    res = assert_as_reference(sheet_of(outer=[PART]), job(tool_reach=reach))
    assert res.warnings == (["проход 6.1 мм длиннее рабочей части фрезы 6.1 мм: добавьте проходов"] if warned else [])


@pytest.mark.parametrize("dx, used", [(0.0, False), (0.01, True)])
def test_a_click_reaches_the_radius_and_3_mm(dx, used):
    # r = 3: the click lies exactly 6 mm below the part, or a little less.
    res = assert_as_reference(sheet_of(outer=[PART], entries=[(200.0, 94.0 + dx)]), job())
    (rec,) = res.log
    assert (rec["почему здесь"] == "точка задана вручную") is used
    assert (rec["врезание"] == [200.0, 97.0]) is used


@pytest.mark.parametrize("part, edge_min, why", [
    # Sides of 30 mm: longer than the shortest side that may hold an entry,
    # shorter than the 43.4 mm ramp of one pass.
    (box(100, 100, 130, 130), 20.0, "жёсткое место: подальше от вырезанного, ближе к саморезу, на длинной прямой"),
    (box(100, 100, 150, 150), 20.0, "единая точка на прямой стороне"),
    # A side exactly as long as the shortest that may hold an entry.
    (box(100, 100, 150, 130), 50.0, "единая точка на прямой стороне"),
])
def test_the_consistent_entry_needs_a_side_as_long_as_a_ramp(part, edge_min, why):
    jb = job(settings=dict(consistent_entry=True, edge_min=edge_min))
    assert jb.ramp_len(jb.pass_depth) == pytest.approx(43.4, abs=0.05)
    res = assert_as_reference(sheet_of(outer=[part]), jb)
    (rec,) = res.log
    assert rec["почему здесь"] == why


def test_an_edge_exactly_edge_min_long_may_hold_the_entry():
    # Sides of 60 and 50 mm, the screw beside a 50 mm side: it qualifies.
    part = box(100, 100, 160, 150)
    jb = job(settings=dict(edge_min=50.0))
    res = assert_as_reference(sheet_of(outer=[part], screws=[Point(200, 125).buffer(4)]), jb)
    assert res.log[-1]["врезание"] == [163.0, 125.0]


@pytest.mark.parametrize("width, slowed", [(8.0, False), (7.99, True)])
def test_a_side_exactly_small_len_long_is_not_slowed(width, slowed):
    # The tool path in the cut-out is a 2.0 (or 1.99) by 24 mm rectangle.
    jb = job(settings=dict(slow_corners=False, small_radius=0.0, small_k=0.4, slow_end=False))
    hole = box(300, 200, 300 + width, 230)
    res = assert_as_reference(sheet_of(inner=[hole]), jb, loop=cut_loop_reference)
    small = f"F{int(jb.settings.speed('small'))}"
    assert any(small in ln for ln in res.writer.text().splitlines()) is slowed


# -- many seeds ------------------------------------------------------------------------


def main(argv):
    count = int(argv[1]) if len(argv) > 1 else 500
    first = int(argv[2]) if len(argv) > 2 else 0
    failed = 0
    for seed in range(first, first + count):
        try:
            assert_as_reference(*random_sheet(seed))
        except (AssertionError, pytest.fail.Exception) as e:
            failed += 1
            print(f"seed {seed}: {str(e).splitlines()[0][:300]}")
        tp._LOOPS.clear()
    print(f"{count} sheets, {failed} differ")


if __name__ == "__main__":
    main(sys.argv)
