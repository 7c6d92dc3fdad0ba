"""Program framing: header, job summary, first approach, drilling, footer,
screw-pause point and the air-frame program."""

import math
import types

import pytest
from shapely.geometry import Point, Polygon, box

from brenmil import config as C
from brenmil import toolpath as tp
from brenmil import verify
from brenmil.tapwriter import TapWriter

AIR_ERROR = "Рамка по воздуху требует высоту выше нуля и неотрицательный запас."


def job(**kw):
    settings = kw.pop("settings", None) or tp.CutSettings()
    kw.setdefault("name", "Полка")
    kw.setdefault("thickness", 18.0)
    return tp.Job(settings=settings, **kw)


def sheet(**kw):
    s = types.SimpleNamespace(outer=[], inner=[], screws=[], other_tools={}, pockets=[], vcarves=[],
                              engraves=[], drills=[])
    for k, v in kw.items():
        setattr(s, k, v)
    return s


def drills(*pts):
    return [types.SimpleNamespace(points=list(pts))]


class Recorder:
    """A writer of the host's own kind: records the calls it gets."""

    def __init__(self):
        self.calls, self.lines = [], []
        self.x = self.y = self.z = None

    def move(self, code, **kw):
        self.calls.append((code, kw))
        self.x, self.y, self.z = kw.get("x", self.x), kw.get("y", self.y), kw.get("z", self.z)

    def raw(self, text):
        self.lines.append(text)

    def reset_modal(self, z=None):
        self.calls.append(("reset", z))
        self.z = z


# -- Job summary ----------------------------------------------------------------

EXAMPLE_1 = ("(Фанера 18 мм, рез попутно. Ноль Z = стол + 18 мм, рез до Z-18.300, проходов 2: Z-9.15, Z-18.3. "
             "Врезание 3 град. Подачи: рез 900, за 10 мм до сложного места и на нём 450, последние 30 мм контура 500, "
             "отверстия 500, врезание 300)")
EXAMPLE_2 = ("(Мдф 18 мм, рез попутно. Ноль Z = стол + 18 мм, рез до Z-18.300, проходов 3: Z-9, Z-17.4, Z-18.3. "
             "Ввод через отход 5 мм, шкурка 0.9 мм, остаток материала 0.6 мм, износ фрезы 0.2 мм. "
             "Подачи: рез 900, пазы 350, отверстия 500, врезание 300)")


def summary_settings(**kw):
    base = dict(f_cut=900, f_hole=500, f_plunge=300, slow_corners=True, slow_small=True, slow_before=10.0,
                f_small=600, f_corner=450, slow_slots=False, slow_end=True, end_len=30.0, f_end=500, lead=False,
                ramp_deg=3.0)
    base.update(kw)
    return tp.CutSettings(**base)


def test_both_summaries_to_the_character():
    assert tp.describe(job(material="фанера", passes=2, settings=summary_settings())) == EXAMPLE_1
    st = summary_settings(skin_t=0.9, lead=True, lead_len=5.0, wear=0.2, slow_corners=False, slow_small=False,
                          slow_slots=True, f_slot=350, slow_end=False)
    levels = [-9.0, -17.4]
    assert tp.describe(job(material="МДФ", settings=st), levels) == EXAMPLE_2
    assert levels == [-9.0, -17.4]


def test_summary_without_skin_or_slow_downs():
    st = summary_settings(slow_corners=False, slow_small=False, slow_end=False)
    j = job(material="фанера", passes=2, settings=st)
    # An empty skin list is no skin.
    assert tp.describe(j, []) == tp.describe(j)
    assert tp.describe(j).endswith(". Подачи: рез 900, отверстия 500, врезание 300)")


@pytest.mark.parametrize("corners, small, item", [
    (True, False, "и на нём 450,"),    # min(f_cut, corner)
    (False, True, "и на нём 600,"),    # min(small, f_cut)
    (True, True, "и на нём 450,"),
])
def test_summary_slow_down_feed_is_the_lower(corners, small, item):
    st = summary_settings(slow_corners=corners, slow_small=small)
    assert item in tp.describe(job(passes=2, settings=st))


def test_summary_plain_numbers_keep_their_kind():
    # A float feed prints as the host's str() prints it; capitalising lowers
    # the rest of the material and the entry text.
    st = summary_settings(f_cut=900.0, f_plunge=300.5, slow_corners=False, slow_small=False, slow_end=False)
    text = tp.describe(job(material="ЛДСП Egger", passes=1, settings=st))
    assert text.startswith("(Лдсп egger 18 мм")
    assert text.endswith("рез 900.0, отверстия 500, врезание 300.5)")


# -- Comments built from outside text --------------------------------------------

@pytest.mark.parametrize("field, value, line, want", [
    ("name", "Полка\nG0 Z-50 (черновик)", 0, "(Полка G0 Z-50 [черновик])"),
    ("name", "a)\r\nM30\u2028(b", 0, "(a] M30 [b)"),
    ("tool_label", "6x22)\nM5", 2, "(Tool Number:1) (6.000 мм 6x22] M5)"),
])
def test_outside_text_cannot_leave_its_comment(field, value, line, want):
    w = TapWriter()
    tp.header(w, job(**{field: value}), "(x)")
    assert w.lines[line] == want
    assert w.text().splitlines()[4:] == ["G21 G49 G80 G90", "G0Z20", "M3 S18000"]


def test_material_and_titles_are_mended(monkeypatch):
    text = tp.describe(job(material="фанера (берёза)\nM30", passes=1))
    assert text.startswith("(Фанера [берёза] m30 18 мм") and "\n" not in text
    monkeypatch.setattr(C, "TOOLS", ((22.0, "Фреза\n(Китай) 6x22"),))
    w = TapWriter()
    tp.header(w, job(tool_label="6x22"), "(x)")
    assert w.lines[2] == "(Tool Number:1) (6.000 мм Фреза [Китай] 6x22)"


# -- Header ------------------------------------------------------------------------

TOOLS = ((22.0, "Фреза 6x22"), (32.0, "Фреза 16x22"), (42.0, "Длинная 6x22"), (52.0, "Фреза A6x32"))


@pytest.mark.parametrize("label, tool_d, tool_name, tail", [
    ("6x22", 6.0, None, "Фреза 6x22"),        # the first title ending in " 6x22"
    ("6x32", 6.0, None, "6x32"),              # "A6x32" ends with the characters only
    ("8x40", 8.0, None, "8x40"),              # no title: the label itself
    (None, 6.0, "Обычная", "Обычная"),        # the standard cutter: its configured name
    (None, 6.0, None, "фреза"),
    (None, 6.0 + 1e-9, "Обычная", "фреза"),   # not the standard cutter
    ("", 6.0, "", "фреза"),
])
def test_tool_line(monkeypatch, label, tool_d, tool_name, tail):
    calls = []
    monkeypatch.setattr(C, "TOOLS", TOOLS)
    monkeypatch.setattr(C, "tool_name", lambda d: calls.append(d) or tool_name)
    w = TapWriter()
    tp.header(w, job(tool_label=label, tool_d=tool_d), "(x)")
    assert w.lines[2] == f"(Tool Number:1) ({tool_d:.3f} мм {tail})"
    assert bool(calls) == (not label and tool_d == 6.0)


def test_header_lines_and_start_height(monkeypatch):
    st = tp.CutSettings(z_safe=12.0, z_screws=25.0)
    j = job(stock=(100.0, 50.0, 600.5, 450.0), spindle=100.9, settings=st)
    w = TapWriter()
    tp.header(w, j, "(сводка)")
    assert w.lines == ["(Полка)", "(Material Size) (X=500.500, Y=400.000, Z=18.000)",
                       "(Tool Number:1) (6.000 мм Спиральная фреза 6 мм, вылет 22 мм 6x22)", "(сводка)",
                       "G21 G49 G80 G90", "G0Z20", "M3 S100"]
    w = TapWriter()
    tp.header(w, j, "(x)", False, screws=True)
    assert w.lines[5:] == ["G0Z25"] and w.z == 25.0
    # A tie with the start height writes the configured value.
    monkeypatch.setattr(C, "Z_START", 12)
    w = Recorder()
    tp.header(w, j, "(x)")
    assert w.lines[5] == "G0Z12" and w.calls == [("reset", 12)]


def test_header_spindle_defaults_to_the_shop_speed(monkeypatch):
    monkeypatch.setattr(C, "SPINDLE", 16000.7)
    for spindle in (None, 0):
        w = TapWriter()
        tp.header(w, job(spindle=spindle), "(x)")
        assert w.lines[-1] == "M3 S16000"
    with pytest.raises(ValueError):
        tp.header(TapWriter(), job(spindle=math.nan), "(x)")


# -- First approach and drilling -------------------------------------------------------

def test_first_move_only_on_a_writer_without_position(monkeypatch):
    monkeypatch.setattr(C, "Z_SAFE", 99.0)     # the default was read at load
    w = TapWriter()
    tp.header(w, job(), "(x)", False)
    tp.first_move(w, [(5.0, 6.0)])
    assert w.lines[-1] == "G0X5Y6Z5"
    tp.first_move(w, [(50.0, 60.0)], 30.0)
    tp.first_move(w, [], 30.0)                 # the points are not even read
    assert w.lines[-1] == "G0X5Y6Z5"


def test_drill():
    st = tp.CutSettings(f_plunge=300, f_hole=500)
    j = job(passes=2, settings=st, z_now=15.0)
    w = Recorder()
    tp.drill(w, (10.0, 20.0), j, levels=[])
    assert w.calls == [("G0", {"z": 15.0}), ("G0", {"x": 10.0, "y": 20.0}), ("G1", {"z": 0.0, "f": 300}),
                       ("G1", {"x": 10.0, "y": 20.0, "z": -9.15, "f": 500}),
                       ("G1", {"x": 10.0, "y": 20.0, "z": -18.3, "f": 500}), ("G0", {"z": 15.0})]
    w = TapWriter()
    tp.drill(w, (10.0, 20.0), j, levels=[-4.0])
    assert w.lines == ["G0Z15", "G0X10Y20", "G1Z0F300", "G1Z-4F500", "G0Z15"]


# -- Footer and screw pause ---------------------------------------------------------------

def written_footer(j=None, **kw):
    w = TapWriter()
    w.reset_modal(z=20.0)
    tp.footer(w, j, **kw)
    return w.lines


def test_footer_branches():
    low = job(settings=tp.CutSettings(park_z=3.0, z_safe=8.0))
    assert written_footer(low) == ["G0Z8", "G0X10Y10", "G0Z3", "M5", "M30"]
    # A park height equal to the safe height takes the second branch.
    even = job(settings=tp.CutSettings(park_z=8.0, z_safe=8.0, park_x=100.0, park_y=50.0))
    assert written_footer(even, xy=[]) == ["G0Z8", "G0X100Y50Z8", "G0Z8", "G0X100Y50", "M5", "M30"]
    # The screw height raises both; a given point is used unchanged.
    screws = job(settings=tp.CutSettings(park_z=8.0, z_safe=8.0, z_screws=30.0), stock=(5.0, 5.0, 100.0, 100.0))
    assert written_footer(screws, xy=(1.5, 2.0), screws=True) == [
        "G0Z30", "G0X1.5Y2Z30", "G0Z30", "G0X1.5Y2", "M5", "M30"]


def test_footer_without_job(monkeypatch):
    monkeypatch.setattr(C, "PARK", (7.0, 8.0))
    monkeypatch.setattr(C, "Z_START", 4.0)
    monkeypatch.setattr(C, "Z_SAFE", 6.0)
    assert written_footer() == ["G0Z6", "G0X7Y8", "G0Z4", "M5", "M30"]
    monkeypatch.setattr(C, "PARK", (7.0, 8.0, 9.0))
    w = TapWriter()
    with pytest.raises(ValueError, match="too many values"):
        tp.footer(w)
    with pytest.raises(AttributeError):
        tp.footer(w, None, (1.0, 2.0), screws=True)
    assert w.lines == []


def test_screw_pause_point():
    j = job(stock=(0.0, 0.0, 100.0, 50.0))     # park (10, 10), r = 3
    assert tp.screw_pause_xy(j, [Point(50, 25).buffer(2)]) == (10.0, 10.0)
    # Exactly the radius away is not clear: the farthest corner instead.
    assert tp.screw_pause_xy(j, [Point(13, 10), Point(90, 45)]) == (100.0, 0.0)
    # Equal corners: the first in the order x0y0, x0y1, x1y0, x1y1.
    assert tp.screw_pause_xy(j, [Point(10, 10).buffer(1), Point(50, 25)]) == (100.0, 0.0)
    centre = job(stock=(0.0, 0.0, 100.0, 50.0), settings=tp.CutSettings(park_x=50.0, park_y=25.0))
    assert tp.screw_pause_xy(centre, [Point(50, 25)]) == (0.0, 0.0)
    with pytest.raises(ValueError):
        tp.screw_pause_xy(j, [])


# -- Air frame -------------------------------------------------------------------------------

def frame_comment(text):
    return text.splitlines()[3]


def test_air_frame_of_a_drilling_point():
    # The approach is at the safe height, not at a temporary one.
    text = tp.air_frame(sheet(drills=drills((10, 20))), job(z_now=30.0))
    lines = text.splitlines()
    assert lines[3] == ("(Рамка по воздуху Z+10, шпиндель выключен: фреза не касается материала. "
                        "Габарит 6.0 x 6.0 мм, X 7.0..13.0 Y 17.0..23.0)")
    assert "M3 S18000" not in lines
    assert lines[5:12] == ["G0Z20", "G0X6.99Y16.99Z5", "G1Z10F500", "G1Y23.01F3000", "G1X13.01", "G1Y16.99",
                           "G1X6.99"]
    assert lines[-5:] == ["G0Z30", "G0X10Y10", "G0Z20", "M5", "M30"]


@pytest.mark.parametrize("st", [tp.CutSettings(air_z=-1.0), tp.CutSettings(air_margin=-0.1)])
def test_nothing_to_frame_is_none_before_settings_are_read(st):
    assert tp.air_frame(sheet(), job(settings=st)) is None
    path = [types.SimpleNamespace(paths=[([(1.0, 1.0)], None), ([], None)])]
    assert tp.air_frame(sheet(engraves=path), job(settings=st)) is None
    # An empty geometry has no extent: it is left out of the frame.
    assert tp.air_frame(sheet(outer=[Polygon()]), job(settings=st)) is None


@pytest.mark.parametrize("air_z, config_air_z, margin", [
    (-1.0, 10.0, 0.0), (0.0, 0.0, 0.0), (math.inf, 10.0, 0.0), (math.nan, 10.0, 0.0),
    (0.0, 10.0, -0.1), (0.0, 10.0, math.nan), (0.0, 10.0, math.inf),
])
def test_air_settings_refused(monkeypatch, air_z, config_air_z, margin):
    monkeypatch.setattr(C, "AIR_Z", config_air_z)
    st = tp.CutSettings(air_z=air_z, air_margin=margin)
    with pytest.raises(ValueError, match=AIR_ERROR):
        tp.air_frame(sheet(outer=[box(0, 0, 10, 10)]), job(settings=st))


def test_air_frame_extent_and_settings(monkeypatch):
    monkeypatch.setattr(C, "F_PLUNGE", 444)
    path = [types.SimpleNamespace(paths=[([(0.0, 0.0), (20.0, 0.0)], "ignored")])]
    st = tp.CutSettings(air_z=7.5, f_air=2000, air_margin=0.0, f_plunge=100)
    text = tp.air_frame(sheet(engraves=path), job(tool_d=0.02, settings=st), True)
    # r = 0.01: the frame starts just below zero, and says so.
    assert frame_comment(text) == ("(Рамка по воздуху Z+7.5, шпиндель включён: фреза не касается материала. "
                                   "Габарит 20.0 x 0.0 мм, X -0.0..20.0 Y -0.0..0.0)")
    assert "M3 S18000" in text.splitlines() and "G1Z7.5F444" in text.splitlines()
    # Every kind of work of the sheet widens the frame.
    other = {"6 мм": {"outer": [box(0, 0, 1, 1)], "inner": [box(-50, 0, -40, 1)]}}
    region = types.SimpleNamespace(region=box(0, 300, 1, 301))
    vcarve = types.SimpleNamespace(region=box(400, 0, 401, 1))
    s = sheet(outer=[box(0, 0, 100, 100)], screws=[Point(0, -20).buffer(1)], other_tools=other,
              pockets=[region], vcarves=[vcarve])
    text = tp.air_frame(s, job(settings=tp.CutSettings(air_margin=2.0)))
    assert frame_comment(text).endswith("Габарит 461.0 x 332.0 мм, X -55.0..406.0 Y -26.0..306.0)")


def program(*lines):
    return "\n".join(["(p)", "G21 G49 G80 G90", "G0Z20", *lines, "M5", "M30"]) + "\n"


def entry(s, text, screw_only=False, **job_kw):
    return {"sheet": s, "res": types.SimpleNamespace(job=job(**job_kw)), "screw_only": screw_only, "text": text}


def test_air_frame_of_operation_programs():
    ignored = sheet(outer=[box(-1000, -1000, 1000, 1000)])
    cuts = program("G0X10Y10Z5", "G1Z-3F500", "G1X200Y5", "G0X-500Y-500", "G2X300Y300")
    ops = [entry(sheet(outer=[box(0, 0, 100, 100)]), cuts),
           entry(sheet(), program("G0X50Y50Z5"), screw_only=True, settings=tp.CutSettings(z_screws=25.0))]
    st = tp.CutSettings(z_safe=10.0, air_margin=1.0)
    text = tp.air_frame(ignored, job(settings=st), operations=ops)
    # The G1 from (10, 10) to (200, 5) widens x and y by the margin alone;
    # rapids and arcs do not.
    assert frame_comment(text).endswith("Габарит 205.0 x 108.0 мм, X -4.0..201.0 Y -4.0..104.0)")
    # The screw-only program's screw height is the frame's safe height: the
    # start, the approach and the footer's rise.
    lines = text.splitlines()
    assert lines[5] == "G0Z25"
    approach = verify.parse_tap(text).moves[1]
    assert (approach.g, approach.x, approach.y, approach.z) == (0, -4.0, -4.0, 25.0)
    assert lines[-5:] == ["G0Z25", "G0X10Y10", "G0Z20", "M5", "M30"]
    # Only the operations' sheets are framed.
    assert tp.air_frame(ignored, job(), operations=[entry(sheet(), cuts)]) is None


def test_parse_tap_reads_our_programs():
    w = TapWriter()
    tp.header(w, job(), "(x)")
    tp.first_move(w, [(10.0, 20.0)], 5.0)
    w.move("G1", z=-3, f=500)
    w.move("G1", x=30, f=900)
    tp.footer(w, job())
    moves = verify.parse_tap(w.text()).moves
    assert [(m.g, m.x, m.y, m.z, m.x0, m.y0) for m in moves[:4]] == [
        (0, None, None, 20.0, None, None), (0, 10.0, 20.0, 5.0, None, None), (1, 10.0, 20.0, -3.0, 10.0, 20.0),
        (1, 30.0, 20.0, -3.0, 10.0, 20.0)]
    assert all(m.g == 0 for m in moves[4:])
    assert verify.parse_tap("G1 X1 Y2 (G0 X9)\nX3 ; Y7\nM5\n").moves[1].x0 == 1.0
