"""Programs as a shop runs them: milled into a height map and read back, the
tabs must hold the parts, the leads must stay on the blank, small holes must
not spiral for ever, and settings no machine can run must block."""

import math
import threading

import numpy as np
import pytest
from shapely.geometry import Point, box

from brenmil import config as C
from brenmil import toolpath as tp
from brenmil.sheet import Sheet
from brenmil.tapwriter import TapWriter
from brenmil.verify import parse_tap
from loop_reference import cut_loop_reference
import loop_reference
from vardelis import _relief

CELL = 0.1


def milled(text, stock, diameter):
    """The height map of the stock after every move of the program."""
    left, bottom, right, top = stock
    rows = []
    z0 = None
    for m in parse_tap(text).moves:
        if None not in (m.x0, m.y0, z0, m.x, m.y, m.z):
            rows.append((m.x0, m.y0, z0, m.x, m.y, m.z, diameter / 2, 0.0, 0.0, 0.0, 0.0))
        z0 = m.z
    moves = np.array(rows, dtype=float).reshape(-1, 11)
    grid = np.zeros((int(round((top - bottom) / CELL)) + 1, int(round((right - left) / CELL)) + 1), np.float32)
    assert _relief.sweep(grid, left, bottom, CELL, moves, np.arange(len(moves)), threading.Event())
    return lambda x, y: float(grid[int(round((y - bottom) / CELL)), int(round((x - left) / CELL))])


@pytest.mark.parametrize("shape, tab_len, least, warned", [
    ("flat", None, 5.5, False),   # the shop's default tab leaves about 6 mm
    ("ramp", None, 5.5, False),
    ("flat", 6.0, None, True),    # a plateau as long as the cutter is wide leaves nothing to speak of
])
def test_tabs_leave_material_at_the_tool_centre_line(shape, tab_len, least, warned):
    kw = dict(tabs="all", tab_shape=shape)
    if tab_len is not None:
        kw["tab_len"] = tab_len
    stock = (0.0, 0.0, 240.0, 140.0)
    job = tp.Job("мостики", 18.0, settings=tp.CutSettings(**kw), stock=stock)
    part = box(20, 20, 220, 120)
    sheet = Sheet(outer=[part])
    res = tp.generate(sheet, job)
    short = [m for m in res.warnings if "мостики длиной" in m]
    assert len(short) == (1 if warned else 0) and not res.blockers
    assert res.counts["мостики"] == len(sheet.tab_targets) > 0

    height = milled(res.writer.text(), stock, job.tool_d)
    path = part.buffer(job.r, quad_segs=16).exterior
    bottom = -job.thickness + 0.05
    for x, y, z in sheet.tab_targets:
        s = path.project(Point(x, y))
        standing = [d for d in np.arange(-10.0, 10.0, CELL / 2)
                    if height(*path.interpolate(s + d).coords[0]) > bottom]
        width = (max(standing) - min(standing)) if standing else 0.0
        if least is None:
            assert width < 1.0
        else:
            assert height(x, y) == pytest.approx(z, abs=0.01)  # the plateau stands at the tab top
            assert width >= least


def test_short_tabs_are_named_in_one_warning():
    st = tp.CutSettings(tabs="all", tab_len=2.0)
    job = tp.Job("мостики", 18.0, settings=st)
    res = tp.generate(Sheet(outer=[box(20, 20, 220, 120), box(300, 20, 500, 120)]), job)
    assert [m for m in res.warnings if "мостики длиной" in m] == [
        "мостики длиной 2 мм при фрезе 6 мм не оставляют материала: детали оторвутся, увеличьте длину мостика"]
    st = tp.CutSettings(tabs="all", tab_len=6.5)
    res = tp.generate(Sheet(outer=[box(20, 20, 220, 120)]), tp.Job("мостики", 18.0, settings=st))
    assert [m for m in res.warnings if "мостики длиной" in m] == [
        "мостики длиной 6.5 мм при фрезе 6 мм оставляют лишь 0.60 мм материала: детали оторвутся, увеличьте длину мостика"]


def test_leads_that_would_leave_the_blank_are_not_used():
    # A long part closer to both long edges of the blank than a lead is long,
    # one in the middle, and a cut-out: only the part by the edges loses its
    # lead, whichever side its entry lands on.
    stock = (0.0, 0.0, 1000.0, 125.0)
    edge, middle = box(50, 12.7, 350, 112.3), box(600, 40, 700, 85)
    hole = box(100, 25, 200, 100)
    job = tp.Job("подводы", 18.0, settings=tp.CutSettings(lead=True), stock=stock)
    res = tp.generate(Sheet(outer=[edge, middle], inner=[hole]), job)
    why = {(r["центр"][0] > 500, r["снаружи"]): r["подвод"] for r in res.log}
    assert why == {(False, True): "выходит за заготовку: наклон по контуру",
                   (True, True): "в отход снаружи детали",
                   (False, False): "в отход внутри выреза"}
    assert res.counts["через отход"] == 2

    x0, y0, x1, y1 = stock
    for m in parse_tap(res.writer.text()).moves:
        if m.z is not None and m.z < 0:
            assert x0 <= m.x <= x1 and y0 <= m.y <= y1, f"line {m.line} off the blank"

    # Without the edges in the way the same part keeps its lead.
    roomy = tp.Job("подводы", 18.0, settings=tp.CutSettings(lead=True), stock=(0.0, -100.0, 1000.0, 225.0))
    res = tp.generate(Sheet(outer=[edge]), roomy)
    assert [r["подвод"] for r in res.log] == ["в отход снаружи детали"]


def hole_ring(d, job):
    ring = tp.offset_rings(Point(0, 0).buffer(d / 2, quad_segs=16), True, job.r, job.climb_of(True))[0]
    return tp.start_at(ring)


@pytest.mark.parametrize("d, lines_at_most", [(6.002, 250), (6.05, 250), (6.2, 250), (8.0, None)])
def test_holes_a_hair_wider_than_the_cutter_are_plunged(d, lines_at_most, monkeypatch):
    job = tp.Job("отверстия", 18.0)
    pts = hole_ring(d, job)
    w = TapWriter()
    tp.cut_loop(w, pts, job, "hole", False)
    moves = parse_tap(w.text()).moves
    plunges = [m for m in moves if m.g == 1 and m.z < 0 and (m.x0, m.y0) == (m.x, m.y)]
    if lines_at_most is not None:
        assert len(w.lines) <= lines_at_most
        assert [m.z for m in plunges] == pytest.approx(job.levels())
        assert min(m.z for m in moves) == pytest.approx(-job.depth)
    else:
        # A ramp of a handful of laps stays the helix along the ring.
        assert not plunges
        monkeypatch.setattr(loop_reference, "HELIX_LAPS_MAX", math.inf)
        want = TapWriter()
        cut_loop_reference(want, pts, job, "hole", False)
        assert w.text() == want.text()


def test_a_sheet_of_tight_holes_stays_an_ordinary_size():
    job = tp.Job("отверстия", 18.0)
    holes = [Point(40 + 20 * k, 60).buffer(6.05 / 2, quad_segs=16) for k in range(10)]
    res = tp.generate(Sheet(outer=[box(20, 20, 260, 100)], inner=holes), job)
    assert res.counts["вырезы"] == 10
    assert len(res.writer.lines) < 3000


UNSAFE = [
    (dict(z_safe=-5.0), ["безопасная высота -5 мм не выше поверхности листа: холостые ходы пойдут по материалу",
                         "высота над саморезами -5 мм не выше поверхности листа: холостые ходы пойдут по материалу"]),
    (dict(z_screws=-1.0), []),                       # never below the safe height
    (dict(park_z=-2.0), ["высота парковки -2 мм не выше поверхности листа: холостые ходы пойдут по материалу"]),
    (dict(f_plunge=-1), ["подача врезания -1 мм/мин: подача должна быть больше нуля"]),
    (dict(f_hole=0.0001), []),                       # a true feed, however slow
    (dict(f_hole=-900), ["подача отверстий -900 мм/мин: подача должна быть больше нуля"]),
    (dict(f_outer=-5), ["подача по контурам деталей -5 мм/мин: подача должна быть больше нуля"]),
    (dict(corner_k=0.001), ["подача на углах 0 мм/мин: подача должна быть больше нуля"]),
    (dict(corner_k=0.001, slow_corners=False), []),  # a slow-down switched off writes no feed
    (dict(f_cut=0), ["подача резания 0 мм/мин: подача должна быть больше нуля",
                     "подача по контурам деталей 0 мм/мин: подача должна быть больше нуля",
                     "подача по вырезам 0 мм/мин: подача должна быть больше нуля",
                     "подача на углах 0 мм/мин: подача должна быть больше нуля",
                     "подача на коротких отрезках 0 мм/мин: подача должна быть больше нуля",
                     "подача на выходе 0 мм/мин: подача должна быть больше нуля"]),
    (dict(park_x=1e6), ["точка парковки (1000000.0, 10.0) вне рабочего поля станка 2550 x 1300"]),
    (dict(park_y=-20.0), ["точка парковки (10.0, -20.0) вне рабочего поля станка 2550 x 1300"]),
]


@pytest.mark.parametrize("settings, messages", UNSAFE)
def test_settings_no_machine_can_run_block_the_program(settings, messages):
    job = tp.Job("настройки", 18.0, settings=tp.CutSettings(**settings))
    sheet = Sheet(outer=[box(20, 20, 220, 120)], inner=[box(60, 40, 120, 90)], screws=[Point(300, 50).buffer(4)])
    res = tp.generate(sheet, job)
    assert res.blockers == messages
    for m in messages:
        assert res.warnings.count(m) == 1
    assert res.writer.lines[-1] == "M30"  # written all the same, for the operator to see


def test_a_blank_far_from_the_machine_origin_parks_outside_the_field():
    job = tp.Job("настройки", 18.0, stock=(3000.0, 0.0, 3500.0, 400.0))
    res = tp.generate(Sheet(outer=[box(3020, 20, 3220, 120)]), job)
    assert "точка парковки (3010.0, 10.0) вне рабочего поля станка 2550 x 1300" in res.blockers
    assert C.MACHINE_X == 2550.0
