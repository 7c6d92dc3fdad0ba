"""Sheet checks: blank, machine field, part spacing, narrow places and thin webs."""

import math
import re
from types import SimpleNamespace

import pytest
from shapely.geometry import GeometryCollection, LineString, MultiPolygon, Point, Polygon, box

from brenmil import config as C
from brenmil import toolpath as tp

# A 6 mm cutter (r = 3): parts closer than 6 + MIN_BRIDGE = 10 mm are too close.
MIN_GAP = 6.0 + C.MIN_BRIDGE


def sheet(outer=(), inner=(), screws=(), **extra):
    return SimpleNamespace(outer=list(outer), inner=list(inner), screws=list(screws), **extra)


def job(stock=(-500.0, -500.0, 500.0, 500.0), **kw):
    return tp.Job("t", 18.0, stock=stock, **kw)


def spacing(msgs):
    return [m for m in msgs if m.startswith(("детали", "и ещё"))]


def row(n, gap, size=10.0):
    """n squares in a row, each `gap` from the next."""
    return [box(i * (size + gap), 0, i * (size + gap) + size, size) for i in range(n)]


def channel(x, y, width=4.0, length=9.0):
    """A cut-out: an 8 x 7 room the cutter enters and a dead-end channel above it that it cannot."""
    m = x + 4
    return Polygon([(x, y), (x + 8, y), (x + 8, y + 7), (m + width / 2, y + 7), (m + width / 2, y + 7 + length),
                    (m - width / 2, y + 7 + length), (m - width / 2, y + 7), (x, y + 7)])


def comb(x, y, teeth):
    """A cut-out: a 9 mm wide bar with `teeth` 4 mm channels, 9 mm long, 8 mm apart."""
    w = 8.0 * teeth
    pts = [(x, y), (x + w, y)]
    for k in reversed(range(teeth)):
        c = x + 4 + 8 * k
        pts += [(c + 2, y + 9), (c + 2, y + 18), (c - 2, y + 18), (c - 2, y + 9)]
    pts[2:2] = [(x + w, y + 9)]
    pts.append((x, y + 9))
    return Polygon(pts)


# -- sheet_checks ---------------------------------------------------------------


def test_empty_sheet_gives_nothing():
    assert tp.sheet_checks(sheet(), job()) == []
    assert tp.narrow_places(sheet(), job()) == ([], [])


@pytest.mark.parametrize(
    "stock_x0, warned",
    [
        (0.0, False),   # the widened drawing reaches the blank edge exactly
        (1e-6, False),  # past it by exactly the tolerance
        (2e-6, True),
    ],
)
def test_blank_edge_tolerance(stock_x0, warned):
    # Part at x >= 3 with r = 3: the cutter reaches x = 0.
    msgs = tp.sheet_checks(sheet([box(3, 3, 50, 50)]), job((stock_x0, 0.0, 100.0, 100.0)))
    assert bool(msgs) == warned


def test_blank_message_names_whole_blank_and_extent():
    # Two sides exceeded, one message; cut-outs and screws are widened too.
    s = sheet([box(1, 1, 90, 40)], inner=[box(100, 10, 120, 20)], screws=[Point(50, 45).buffer(1)])
    assert tp.sheet_checks(s, job((0, 0, 100, 50))) == [
        "фреза выходит за заготовку X 0..100, Y 0..50 (от нуля): X -2.0..123.0, Y -2.0..49.0"
    ]
    # A screw hole alone is checked as well.
    assert tp.sheet_checks(sheet(screws=[Point(105, 5).buffer(1)]), job((0, 0, 100, 50)))[0].startswith(
        "фреза выходит за заготовку X 0..100"
    )


@pytest.mark.parametrize("extra, warned", [(0.0, False), (1e-6, False), (2e-6, True)])
def test_machine_field_tolerance(extra, warned):
    stock = (0.0, 0.0, C.MACHINE_X + extra, C.MACHINE_Y)
    assert bool(tp.sheet_checks(sheet(), job(stock))) == warned


def test_machine_field_message_reads_configuration_at_call(monkeypatch):
    monkeypatch.setattr(C, "MACHINE_X", 1000.5)
    assert tp.sheet_checks(sheet(), job((0, 0, 2600, 1300))) == [
        f"заготовка 2600 x 1300 больше рабочего поля станка 1000.5 x {C.MACHINE_Y:g}"
    ]


def test_default_blank_comes_from_the_field_constants():
    assert tp.sheet_checks(sheet([box(-5, 0, 10, 10)]), tp.Job("t", 18.0)) == [
        f"фреза выходит за заготовку X 0..{C.FIELD_X:g}, Y 0..{C.FIELD_Y:g} (от нуля): X -8.0..13.0, Y -3.0..13.0"
    ]


@pytest.mark.parametrize(
    "gap, shown",
    [
        (MIN_GAP - 1e-6, None),  # exactly at the limit: not too close
        (MIN_GAP - 2e-6, "10.0"),
        (2.5, "2.5"),
        (0.0, "0.0"),            # touching
        (-3.0, "0.0"),           # overlapping
    ],
)
def test_spacing_limit_and_distance(gap, shown):
    msgs = tp.sheet_checks(sheet([box(-10, 0, 0, 10), box(gap, 0, gap + 10, 10)]), job())
    if shown is None:
        assert msgs == []
    else:
        assert msgs == [f"детали у (-5, 5) ближе 10 мм друг к другу: {shown} мм, перемычка между резами сломается"]


def test_nested_part_is_measured_boundary_to_boundary():
    # Deep inside, whichever is listed first: not a distance of 0.
    assert tp.sheet_checks(sheet([box(40, 40, 60, 60), box(0, 0, 100, 100)]), job()) == []
    msgs = tp.sheet_checks(sheet([box(0, 0, 100, 100), box(5, 5, 50, 50)]), job())
    assert msgs == ["детали у (50, 50) ближе 10 мм друг к другу: 5.0 мм, перемычка между резами сломается"]


@pytest.mark.parametrize("pairs, summary", [(7, "и ещё 2 пар деталей слишком близко"), (5, None), (6, "и ещё 1 пар деталей слишком близко")])
def test_spacing_reports_five_pairs_then_a_summary(pairs, summary):
    msgs = tp.sheet_checks(sheet(row(pairs + 1, 5.0)), job())
    assert len(msgs) == 5 + (summary is not None)
    assert all(m.endswith(": 5.0 мм, перемычка между резами сломается") for m in msgs[:5])
    # Pairs in the order of their first part.
    assert [m.split(")")[0] for m in msgs[:5]] == [f"детали у ({15 * i + 5}, 5" for i in range(5)]
    if summary:
        assert msgs[5] == summary


def test_one_part_in_several_pairs_counts_each_pair():
    # A long part with six small ones along it: six pairs, one summary.
    parts = [box(0, 0, 200, 10)] + [box(30 * i, 13, 30 * i + 10, 23) for i in range(6)]
    msgs = tp.sheet_checks(sheet(parts), job())
    assert msgs[:5] == ["детали у (100, 5) ближе 10 мм друг к другу: 3.0 мм, перемычка между резами сломается"] * 5
    assert msgs[5] == "и ещё 1 пар деталей слишком близко"


def test_only_outlines_are_paired():
    part = box(0, 0, 50, 50)
    assert tp.sheet_checks(sheet([part], inner=[box(52, 0, 60, 8)], screws=[Point(52, 25).buffer(1)]), job()) == []


def test_spacing_uses_the_bridge_setting_of_the_call(monkeypatch):
    parts = row(2, 12.0)
    assert tp.sheet_checks(sheet(parts), job()) == []
    monkeypatch.setattr(C, "MIN_BRIDGE", 7.0)
    assert tp.sheet_checks(sheet(parts), job()) == [
        "детали у (5, 5) ближе 13 мм друг к другу: 12.0 мм, перемычка между резами сломается"
    ]


def test_pairs_are_found_through_the_box_of_the_buffer():
    # A corner whose rounded buffer has no vertex straight ahead: its box
    # stops about 0.012 mm short of the full 10 mm, and a part just beyond
    # that box is not a pair, although its distance is under the limit.
    a1, a2 = math.radians(47.8125), math.radians(137.8125)
    corner = Polygon([(-20 * math.cos(a1), -20 * math.sin(a1)), (0, 0), (20 * math.cos(a2), 20 * math.sin(a2))])
    assert corner.buffer(MIN_GAP).bounds[2] < 9.99
    assert tp.sheet_checks(sheet([corner, box(9.995, -1, 20, 1)]), job()) == []
    assert len(tp.sheet_checks(sheet([corner, box(9.985, -1, 20, 1)]), job())) == 1


# -- narrow_places: narrow spots and slots --------------------------------------

SPOT = re.compile(
    r"узкое место в вырезе у \((-?\d+\.\d), (-?\d+\.\d)\): примерно (\d+\.\d) x (\d+) мм, "
    r"фреза (\S+) мм туда не заходит, материал останется"
)
SLOT = re.compile(
    r"узкий паз на контуре детали у \((-?\d+\.\d), (-?\d+\.\d)\): примерно (\d+\.\d) x (\d+) мм, "
    r"фреза (\S+) мм туда не заходит"
)
WEB = re.compile(
    r"перемычка тоньше (\S+) мм у \((-?\d+\.\d), (-?\d+\.\d)\): примерно (\d+\.\d) x (\d+) мм, может сломаться"
)


def test_narrow_spot_in_a_cut_out():
    block, warn = tp.narrow_places(sheet(inner=[channel(0, 0)]), job())
    assert warn == []
    (msg,) = block
    x, y, w, l, d = SPOT.fullmatch(msg).groups()
    assert d == "6"
    assert 3.0 <= float(w) <= 4.0 and int(l) in (9, 10)
    assert 2 <= float(x) <= 6 and 7 <= float(y) <= 16


@pytest.mark.parametrize(
    "cutout",
    [
        box(0, 0, 5, 40),     # the cutter does not fit at all
        box(0, 0, 6.2, 40),   # a slot barely wider than the cutter: nothing left
        box(0, 0, 30, 20),    # the corners are left, but they are short
        Point(0, 0).buffer(10),
    ],
)
def test_cut_outs_without_narrow_spots(cutout):
    assert tp.narrow_places(sheet(inner=[cutout]), job()) == ([], [])


def test_convex_contours_with_a_sharp_tip_are_still_searched():
    # Convex shapes have no slot and keep little outside their opening, but
    # a sharp tip still leaves a long place, as a cut-out and as a part.
    tip = Polygon([(0, 0), (40, 0), (0, 8)])
    (spot,), _ = tp.narrow_places(sheet(inner=[tip]), job())
    assert int(SPOT.fullmatch(spot).group(4)) >= 2 * job().r + C.NARROW_MIN_LEN
    block, (web,) = tp.narrow_places(sheet([tip]), job())
    assert block == [] and int(WEB.fullmatch(web).group(5)) >= 2 * C.THIN_WEB


def test_wear_shapes_the_search_and_the_diameter_names_the_cutter():
    # A 3.175 mm cutter worn to 2.8 mm: r = 1.4, so a 3 mm channel is entered.
    worn = dict(tool_d=3.175, settings=tp.CutSettings(wear=0.375))
    assert tp.narrow_places(sheet(inner=[channel(0, 0, width=3.0)]), job(**worn))[0] == []
    (msg,) = tp.narrow_places(sheet(inner=[channel(0, 0, width=2.6)]), job(**worn))[0]
    assert SPOT.fullmatch(msg).group(5) == "3.175"


def test_seven_spots_give_five_messages_and_a_summary():
    block, _ = tp.narrow_places(sheet(inner=[comb(0, 0, 7)]), job())
    assert len(block) == 6
    assert all(SPOT.fullmatch(m) for m in block[:5])
    assert block[5] == "и ещё 2 таких мест (вырез)"
    # The limit holds per contour: two cut-outs with four each give eight.
    block, _ = tp.narrow_places(sheet(inner=[comb(0, 0, 4), comb(0, 40, 4)]), job())
    assert len(block) == 8 and all(SPOT.fullmatch(m) for m in block)


def test_narrow_slot_on_an_outline():
    part = Polygon([(0, 0), (40, 0), (40, 30), (22, 30), (22, 18), (18, 18), (18, 30), (0, 30)])
    block, warn = tp.narrow_places(sheet([part]), job())
    (msg,) = block
    x, y, w, l, d = SLOT.fullmatch(msg).groups()
    assert (float(x), d) == (20.0, "6") and 3.5 <= float(w) <= 4.0 and int(l) == 12
    assert warn == []


def test_block_lists_cut_outs_before_outlines():
    part = Polygon([(100, 0), (140, 0), (140, 30), (122, 30), (122, 18), (118, 18), (118, 30), (100, 30)])
    block, _ = tp.narrow_places(sheet([part], inner=[channel(0, 0)]), job())
    assert [bool(SPOT.fullmatch(m)) for m in block] == [True, False]


def test_forced_contours_are_matched_by_identity():
    hole, part = channel(0, 0), Polygon([(100, 0), (140, 0), (140, 30), (122, 30), (122, 18), (118, 18),
                                          (118, 30), (100, 30)])
    assert tp.narrow_places(sheet([part], inner=[hole], forced=[hole, part]), job())[0] == []
    # Equal polygons that are other objects do not count.
    copies = [Polygon(hole.exterior.coords), Polygon(part.exterior.coords)]
    assert copies[0] == hole and copies[1] == part
    assert len(tp.narrow_places(sheet([part], inner=[hole], forced=copies), job())[0]) == 2
    # A sheet without the attribute, or with None there, has nothing forced,
    # as generate takes it.
    assert len(tp.narrow_places(sheet([part], inner=[hole]), job())[0]) == 2
    assert len(tp.narrow_places(sheet([part], inner=[hole], forced=None), job())[0]) == 2


# -- narrow_places: thin webs -----------------------------------------------------


def test_thin_web_between_outline_and_hole():
    part = box(0, 0, 40, 30)
    _, warn = tp.narrow_places(sheet([part], inner=[box(2, 5, 30, 25)]), job())
    (msg,) = warn
    t, x, y, w, l = WEB.fullmatch(msg).groups()
    assert t == f"{C.THIN_WEB:g}" and 1.0 <= float(x) <= 2.0 and 1.7 <= float(w) <= 2.0 and 20 <= int(l) <= 22


def test_screw_holes_count_as_holes_and_forced_outlines_are_still_searched():
    part = box(0, 0, 40, 30)
    screw = box(2, 5, 30, 25)
    assert len(tp.narrow_places(sheet([part], screws=[screw], forced=[part]), job())[1]) == 1


def test_neck_of_a_part_without_holes():
    # Two blocks joined by a 2 mm neck, 10 mm long.
    part = Polygon([(0, 0), (20, 0), (20, 9), (30, 9), (30, 0), (50, 0), (50, 20), (30, 20), (30, 11),
                    (20, 11), (20, 20), (0, 20)])
    (msg,) = tp.narrow_places(sheet([part]), job())[1]
    assert WEB.fullmatch(msg).group(2, 3) == ("25.0", "10.0")


@pytest.mark.parametrize(
    "height, length, counted",
    [
        (0.0625, 8.0, True),    # area exactly 0.5
        (0.062, 8.0, False),    # area below 0.5
        (1.0, 2 * C.THIN_WEB, True),           # length exactly the limit
        (1.0, 2 * C.THIN_WEB - 0.01, False),
    ],
)
def test_part_thinner_than_the_web_everywhere(height, length, counted):
    # The opening is empty, so the whole part is the thin piece.
    _, warn = tp.narrow_places(sheet([box(0, 0, length, height)]), job())
    assert len(warn) == counted


@pytest.mark.parametrize(
    "hole, subtracted",
    [
        (box(-9, 10, 11, 30), True),    # its point (1, 20) lies inside the outline
        (box(-10, 10, 10, 30), False),  # its point (0, 20) lies on the outline's edge
        (box(-11, 10, 9, 30), False),   # its point (-1, 20) lies outside
    ],
)
def test_hole_belongs_to_the_outline_holding_its_point(hole, subtracted):
    # Taken out, the hole leaves a 1-3 mm web beside the cut-out at x >= 12.
    part = box(0, 0, 40, 40)
    _, warn = tp.narrow_places(sheet([part], inner=[hole, box(12, 10, 30, 30)]), job())
    assert len(warn) == subtracted


def test_holes_without_outlines_are_not_searched_for_webs():
    # Screws are read only when there are outlines.
    s = SimpleNamespace(outer=[], inner=[box(0, 0, 40, 30), box(2, 5, 30, 25)])
    assert tp.narrow_places(s, job()) == ([], [])


def test_seven_webs_in_one_part_and_their_kind_word():
    part = box(0, 0, 7 * 20, 30)
    holes = [box(20 * k + 2, 2, 20 * k + 18, 28) for k in range(7)]
    # 2 mm strips above and below every hole; the 4 mm walls between the
    # holes stay and cut the strips into pieces.
    _, warn = tp.narrow_places(sheet([part], inner=holes), job())
    assert warn[-1].startswith("и ещё ") and warn[-1].endswith(" таких мест (перемычка)")
    assert len(warn) == 6 and all(WEB.fullmatch(m) for m in warn[:5])


# -- _pieces and _size --------------------------------------------------------------


def test_pieces_keep_non_empty_polygons_in_order():
    a, b = box(0, 0, 1, 1), box(2, 0, 3, 1)
    g = GeometryCollection([a, LineString([(0, 0), (1, 1)]), Point(5, 5), Polygon(), MultiPolygon([b]), b])
    assert tp._pieces(g) == [a, b]
    assert tp._pieces(MultiPolygon([a, b])) == [a, b]
    assert tp._pieces(a)[0] is a
    assert tp._pieces(Polygon()) == [] and tp._pieces(LineString([(0, 0), (1, 1)])) == []


def test_size_uses_the_least_area_rectangle():
    # Its least-width rectangle is 8.75 x 6.52 (area 57), its least-area one
    # 7.16 x 6.71 (area 48).
    q = Polygon([(4, 9), (1, 3), (5, 2), (10, 5)])
    long, width = tp._size(q)
    assert long == pytest.approx(16 / math.sqrt(5), abs=1e-12)
    assert width == pytest.approx(q.area / long, abs=1e-12)
    assert tp._size(box(0, 0, 10, 2)) == (10.0, 2.0)
    assert tp._size(Polygon()) == (0.0, 0.0)
