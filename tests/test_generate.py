"""generate: whole programs from small sheets, and the driver's own rules
(messages, counters, log records, entry points, tabs, skins, user
operations, orders) as the host sees them."""

import re
import types

import pytest
from shapely.geometry import Point, Polygon, box

from brenmil import config as C
from brenmil import ops
from brenmil import pocket as pk
from brenmil import toolpath as tp
from brenmil.tapwriter import TapWriter

EMPTY = "резать нечего: программа пустая"
PARTS_HEAD = "(2 Детали от мелких к крупным: пазы, ручки, отверстия, затем контур детали)"
SKIN_HEAD = "(Добивка шкурки по всем контурам)"
STOCK = (0.0, 0.0, 1000.0, 600.0)
SIX = ["саморезы", "вырезы", "детали", "пропущено", "пазы", "через отход"]


@pytest.fixture(autouse=True)
def fresh_cache():
    """Contours recorded here are not left for other tests to find."""
    yield
    tp._LOOPS.clear()


def job(**kw):
    kw.setdefault("settings", tp.CutSettings())
    kw.setdefault("stock", STOCK)
    return tp.Job("Полка", kw.pop("thickness", 18.0), **kw)


def sheet(**kw):
    s = types.SimpleNamespace(outer=[], inner=[], screws=[], warnings=[], blockers=[], manual_entries={},
                              protected=[], priorities={}, parking_screws=[])
    for k, v in kw.items():
        setattr(s, k, v)
    return s


def lines(res):
    return res.writer.text().splitlines()


def comments(res):
    return [ln for ln in lines(res) if ln.startswith("(")]


PART = box(100, 100, 400, 300)
HOLE = Point(200, 200).buffer(15)
SCREWS = [Point(50, 50).buffer(5), Point(950, 550).buffer(5)]


def test_empty_sheet():
    res = tp.generate(sheet(), job())
    text = lines(res)
    assert text[3] == "(Операции фрезой 6.0: )"
    assert res.park_start == 7 and text[6].startswith("M3 S")
    assert text[-2:] == ["M5", "M30"]
    assert res.warnings == [EMPTY] and res.blockers == []
    assert list(res.counts) == SIX and set(res.counts.values()) == {0}
    assert res.log == [] and res.starts == []
    assert isinstance(res, tp.Result) and res.job is not None


def test_screws_only_park_clear_of_them_and_job_height_restored():
    j = job(z_now=None)
    s = sheet(screws=SCREWS)
    res = tp.generate(s, j)
    text = lines(res)
    assert "(1 Отверстия под саморезы)" in text and "M0" not in text
    assert res.counts["саморезы"] == 2 and [n for _, _, n in res.starts] == [1, 2]
    x, y = tp.screw_pause_xy(j, SCREWS)
    assert text[-3] == f"G0X{tp.num(x)}Y{tp.num(y)}"
    assert EMPTY not in res.warnings
    assert j.z_now is None
    assert [r["что"] for r in res.log] == ["отверстие под саморез"] * 2
    assert all("шкурка" not in r for r in res.log)


def test_pause_block_before_further_work():
    j = job(spindle=12000.7)
    res = tp.generate(sheet(screws=SCREWS, outer=[PART]), j)
    text = lines(res)
    i = text.index("M0")
    assert text[i - 2:i + 3] == ["M5", "(ПАУЗА: прикрутить лист саморезами к жертвенному столу, потом Пуск)", "M0",
                                 "M3 S12000", "G4 P3"]
    assert text[i - 4].startswith("G0Z") and float(text[i - 4][3:]) >= C.Z_START
    assert text[i + 3] == PARTS_HEAD


class FailingWriter:
    """A writer of the host's own kind that fails at its first feed move."""

    def __init__(self):
        self.w = TapWriter()

    def __getattr__(self, name):
        return getattr(self.w, name)

    def move(self, code, **kw):
        if code == "G1":
            raise RuntimeError("станок отключён")
        self.w.move(code, **kw)


def test_job_height_restored_when_writing_the_screws_fails(monkeypatch):
    monkeypatch.setattr(tp, "TapWriter", FailingWriter)
    j = job()
    with pytest.raises(RuntimeError, match="станок"):
        tp.generate(sheet(screws=SCREWS, outer=[PART]), j)
    assert j.z_now is None


def test_part_with_cut_outs_and_tabs():
    slot = box(300, 150, 310, 250)
    st = tp.CutSettings(tabs="all", lead=True)
    s = sheet(outer=[PART], inner=[HOLE, slot], tabs=["old"], tab_targets=["old"])
    res = tp.generate(s, job(settings=st))
    text = lines(res)
    assert res.counts == dict(zip(SIX, [0, 2, 1, 0, 0, 1]), **{"мостики": 4})
    head = text.index(PARTS_HEAD)
    assert all(not ln.startswith("G1") for ln in text[:head])
    hole, cutout, part = res.log
    assert [r["№"] for r in res.log] == [1, 2, 3]
    assert (hole["режим"], hole["подача"], hole["подвод"], hole["чистовой"], hole["мостики"]) == (
        "отверстие", "отверстие", "круглое отверстие: спираль", None, None)
    assert cutout["подвод"] == "не помещается в вырез: наклон по контуру" and cutout["подача"] == 1800
    assert part["снаружи"] is True and part["центр"] == [250.0, 200.0] and part["подвод"] == "в отход снаружи детали"
    assert part["почему здесь"] == "жёсткое место: подальше от вырезанного, ближе к саморезу, на длинной прямой"
    assert part["мостики"] == {"шт": 4, "длина": st.tab_len, "высота": 4.0, "Z": -14.3, "остаток, мм": 3.7,
                               "форма": "flat"}
    assert len(s.tabs) == 4 and all(z.geom_type == "Polygon" for z in s.tabs)
    assert len(s.tab_targets) == 4 and {t[2] for t in s.tab_targets} == {-14.3}
    # The part's cut-outs come before it, every start is its ring's first point.
    assert [n for _, _, n in res.starts] == [1, 2, 3]
    assert res.starts[2][:2] == tuple(part["врезание"])


def test_finishing_pair_and_reach():
    st = tp.CutSettings(finish=True)
    for reach, levels in [(22.0, True), (18.3, True), (18.2, False), (0, True)]:
        res = tp.generate(sheet(outer=[PART]), job(settings=st, tool_reach=reach))
        (rec,) = res.log
        assert rec["чистовой"] == {"припуск": st.finish_allow, "подача": st.speed("finish")}
        assert len(res.starts) == 2  # the rough ring, then the finishing ring
        # The finishing ring in one full-depth pass, or through every pass
        # as the rough ring: the first pass level is reached once or twice.
        first_level = sum(bool(re.search(r"Z-6\.1(?![0-9])", ln)) for ln in lines(res) if ln.startswith("G"))
        assert first_level == (1 if levels else 2)


def test_skin_in_two_stages():
    st = tp.CutSettings(skin=True, skin_t=0.5)
    res = tp.generate(sheet(screws=SCREWS, outer=[PART], inner=[box(150, 150, 200, 250)]), job(settings=st))
    text = lines(res)
    assert text.count(SKIN_HEAD) == 1
    assert [n for _, _, n in res.starts] == [1, 2, 3, 4, 5, 6]
    assert res.starts[4][:2] == res.starts[2][:2] and res.starts[5][:2] == res.starts[3][:2]
    skin = {"проходы, Z": [-5.9333, -11.8667, -17.8, -18.3], "остаток, мм": 0.2}
    assert [r.get("шкурка") for r in res.log] == [None, None, skin, skin]
    after = text[text.index(SKIN_HEAD):]
    assert any("Z-18.3" in ln for ln in after)
    assert res.park_start == len(text) - 6


def test_impossible_skin_blocks_every_contour_but_the_screws():
    st = tp.CutSettings(skin=True, skin_t=30)
    res = tp.generate(sheet(screws=SCREWS, outer=[PART], inner=[HOLE]), job(settings=st))
    (msg,) = res.blockers
    assert type(msg) is tp.SkinBlocker and res.warnings[0] is msg
    assert res.counts["саморезы"] == 2 and res.counts["детали"] == res.counts["вырезы"] == 0
    assert "проходов 3: Z-6.1, Z-12.2, Z-18.3" in lines(res)[3]


def test_loose_cut_out_around_a_part_is_cut_after_it():
    frame = box(50, 50, 450, 350)
    inside = box(100, 100, 200, 200)
    res = tp.generate(sheet(outer=[inside], inner=[frame]), job())
    assert "1 вырезов не лежат ни в одной детали, режутся до деталей" in res.warnings
    assert [r["что"] for r in res.log] == ["деталь", "вырез"]
    heads = comments(res)
    assert heads.index("(Вырезы вне деталей)") < heads.index(PARTS_HEAD)


def test_cut_outs_only_and_manual_numbers():
    a, b, c = box(100, 100, 150, 150), box(500, 100, 550, 150), box(800, 100, 850, 150)
    res = tp.generate(sheet(inner=[a, b, c]), job())
    assert "(2 Вырезы внутри)" in comments(res) and PARTS_HEAD not in comments(res)
    assert [r["центр"][0] for r in res.log] == [125.0, 525.0, 825.0]
    parts = [box(100, 100, 200, 200), box(600, 100, 700, 200), box(300, 300, 400, 400)]
    loose = box(800, 400, 850, 450)
    res = tp.generate(sheet(outer=parts, inner=[loose], priorities={parts[1]: 1, parts[0]: 2}), job())
    assert "1 вырезов не лежат ни в одной детали" in res.warnings
    assert [r["центр"] for r in res.log][:2] == [[650.0, 150.0], [150.0, 150.0]]


@pytest.mark.parametrize("w, mode, drilled", [(6.4, "как есть: сверление", True), (6.5, "как есть: по осевой", False)])
def test_narrow_forced_cut_out_cut_as_drawn(w, mode, drilled):
    narrow = box(500, 300, 500 + w, 302)
    res = tp.generate(sheet(outer=[box(400, 200, 700, 400)], inner=[narrow], forced=[narrow]), job())
    rec = res.log[0]
    assert rec == {"что": "вырез", "центр": [round(500 + w / 2, 1), 301.0], "снаружи": False, "режим": mode,
                   "почему здесь": "контур уже фрезы, выбран рез как есть", "№": 1}
    assert f"вырез у ({500 + w / 2:.1f}, 301.0) уже фрезы: режется как есть, шире чертежа примерно на 2.0 мм с каждой стороны" in res.warnings
    assert res.counts["вырезы"] == 1 and res.counts["пропущено"] == 0 and res.blockers == []
    x0, y0, _ = res.starts[0]
    assert (x0, y0) == pytest.approx((500 + w / 2, 301.0)) or not drilled


def test_narrow_contours_not_forced_are_skipped():
    narrow = box(500, 300, 506.4, 302)
    copy = box(500, 300, 506.4, 302)
    res = tp.generate(sheet(inner=[narrow], forced=[copy]), job())
    assert res.blockers == ["вырез у (503.2, 301.0) уже фрезы 6 мм, пропущен"]
    assert res.counts["пропущено"] == 1 and res.log == [] and res.warnings[-1] == EMPTY


def test_user_operations_of_two_cutters():
    j = job(tool_label="6x22")
    pocket = pk.Pocket(region=box(500, 100, 600, 200), depth=3.0)
    user = [ops.Engrave(paths=[([(10, 10), (50, 50)], "а"), ([(60, 60)], "б")]),
            ops.Drill(points=[(100, 100)], tool="3x12"),
            ops.Drill(points=[(100, 100), (150, 100)], tool="6x22"),
            pocket, ops.Engrave(paths=[([(10, 10), (5000, 10)], "в")], tool=""),
            ops.Drill(points=[(-50, -50)])]
    res = tp.generate(sheet(user=user), j)
    assert lines(res)[3] == "(Операции фрезой 6x22: гравировка 2, сверление 2, выборки 1)"
    assert "(Выборки, гравировка, сверление: до сквозного реза)" in lines(res)
    assert res.counts == dict(zip(SIX, [0] * 6), **{"гравировка": 2, "сверление": 2, "выборки": 1})
    assert res.warnings == ["Контур операции частично выходит за границу заготовки.",
                            "Контур операции полностью за границей заготовки. Проверьте размеры и положение."]
    assert res.blockers == res.warnings[1:]
    assert [r["№"] for r in res.log] == list(range(1, len(res.log) + 1))
    # Operations of another cutter only: nothing of the stage at all.
    res = tp.generate(sheet(user=user[1:2], screws=SCREWS), j)
    assert "(Выборки, гравировка, сверление: до сквозного реза)" not in lines(res) and "M0" not in lines(res)


def test_pocket_narrower_than_the_cutter():
    strip = pk.Pocket(region=box(500, 100, 504, 300), depth=3.0)
    res = tp.generate(sheet(user=[strip], outer=[PART]), job())
    assert "выборка 3 мм уже фрезы 6 мм, пропущена" in res.blockers
    assert all(type(m) is pk.PocketRemainder for m in res.blockers[:-1])
    assert "выборки" not in res.counts


def test_same_sheet_twice_gives_the_same_program():
    st = tp.CutSettings(tabs="all", lead=True, finish=True, skin=False)
    s = sheet(outer=[PART, box(500, 100, 700, 300)], inner=[HOLE], screws=SCREWS)
    tp._LOOPS.clear()
    first = tp.generate(s, job(settings=st))
    tabs = s.tabs
    second = tp.generate(s, job(settings=st))
    assert first.writer.text() == second.writer.text() and first.log == second.log
    assert s.tabs is not tabs and len(s.tabs) == len(tabs)


def test_optional_attributes_and_arguments():
    s = sheet(outer=[PART], entries=None)
    res = tp.generate(s, job(), optimize_profiles=1)
    assert res.counts["детали"] == 1
    with pytest.raises(TypeError):
        tp.generate(s, job(), True)
    with pytest.raises(TypeError):
        tp.generate(s)
    with pytest.raises(TypeError):
        tp.generate(s, job(), optimise=True)
    # Cutting numbers are read when screw holes are ordered.
    s = sheet(screws=SCREWS)
    del s.priorities
    with pytest.raises(AttributeError):
        tp.generate(s, job())


@pytest.mark.parametrize("kw, message", [
    ({"tool_reach": 5.0}, "проход 6.1 мм длиннее рабочей части фрезы 5 мм: добавьте проходов"),
    ({"tool_reach": 0}, None),
    ({"depth_override": 10.0}, "глубина реза 10 мм меньше толщины 18 мм: детали не отрежутся"),
    ({"depth_override": 18.0}, "глубина реза задана вручную: 18 мм (по правилу 18.3)"),
])
def test_reach_and_depth_warnings(kw, message):
    res = tp.generate(sheet(outer=[PART]), job(**kw))
    assert res.warnings == ([message] if message else [])


def test_clicked_entry_moved_off_a_clicked_tab():
    j = job(settings=tp.CutSettings())
    s = sheet(outer=[PART], manual_entries={PART: (97.0, 200.0)}, manual_tabs=[(box(100, 100, 400, 300), [(97.0, 203.0)])])
    res = tp.generate(s, j)
    (rec,) = res.log
    assert "Ручной вход у (97.0, 200.0) перемещён, чтобы сохранить мостик." in res.warnings
    assert rec["почему здесь"] == "вход между мостиками" and rec["мостики"]["шт"] == 1


def test_impossible_tab_is_reported_once():
    st = tp.CutSettings(tabs="all", tab_h=30.0)
    res = tp.generate(sheet(outer=[PART, box(500, 100, 700, 300)]), job(settings=st))
    (msg,) = res.blockers
    assert type(msg) is tp.SkinBlocker and msg.startswith("Мостик высотой 30 мм при глубине реза 18.3 мм")
    assert res.counts["детали"] == 0 and res.warnings[-1] == EMPTY


def test_contours_without_area_are_set_aside():
    res = tp.generate(sheet(outer=[PART], inner=[Polygon()], screws=[Polygon([(5, 5), (6, 6), (7, 7)])]), job())
    assert "пустые контуры без площади не режутся: 2 шт." in res.warnings
    assert res.counts["детали"] == 1 and res.counts["саморезы"] == 0


def test_cut_out_that_falls_apart_is_cut_ring_by_ring():
    dumbbell = box(100, 100, 160, 160).union(box(160, 128, 200, 132)).union(box(200, 100, 260, 160))
    st = tp.CutSettings(lead=True)
    res = tp.generate(sheet(inner=[dumbbell]), job(settings=st))
    assert res.blockers[-1:] == ["вырез у (180.0, 130.0) для фрезы распался на 2 части, в узких местах останется материал"]
    assert len(res.log) == 2 and {r["центр"][0] for r in res.log} == {180.0}
    assert res.counts["вырезы"] == 1 and res.counts["через отход"] == 2


class Refusal(Exception):
    pass


class RefusingEntries(dict):
    """Manual entries of the host's own whose every look-up fails."""

    def __init__(self):
        super().__init__()
        self.raised = []

    def __contains__(self, key):
        self.raised.append(Refusal("нет доступа"))
        raise self.raised[-1]


def test_an_error_of_the_host_reaches_the_caller_as_it_was_raised():
    entries = RefusingEntries()
    with pytest.raises(Refusal) as err:
        tp.generate(sheet(outer=[PART], inner=[HOLE], manual_entries=entries), job())
    assert len(entries.raised) == 1 and err.value is entries.raised[0]
    assert err.traceback[-1].name == "__contains__"
