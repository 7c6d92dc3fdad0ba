import dataclasses
import math
import subprocess
import sys

import pytest

from brenmil import config as C
from brenmil import toolpath as tp


# -- CutSettings ----------------------------------------------------------------

def test_settings_fields_and_defaults():
    names = [f.name for f in dataclasses.fields(tp.CutSettings)]
    assert len(names) == 65
    assert names[:3] == ["f_cut", "f_plunge", "f_hole"] and names[-1] == "auto_outer"
    st = tp.CutSettings()
    assert (st.f_cut, st.corner_k, st.small_k, st.tab_from_start) == (
        C.F_CUT, C.SLOW_K, C.SLOW_K, C.TAB_MIN_FROM_START)
    assert st.park_x is None and st.park_y is None and st.dir_outer == "auto"
    # Whole-number and float zeros keep their kind in the printable form.
    text = repr(st)
    assert text.startswith("CutSettings(f_cut=")
    assert "f_corner=0," in text and "wear=0.0," in text and "park_x=None" in text


@pytest.mark.parametrize(
    "f_cut, k, feed",
    [(1500, 0.35, 520), (1000, 0.015, 20), (1000, 0.045, 40), (1000, 0.025, 20),
     (1000, 0.035, 40), (1000, 0.0125, 10), (1000, 0.5, 500), (1005, 1, 1000), (1015, 1, 1020),
     (950.5, 1, 950)],
)
def test_feed_rounds_ties_to_even_tens(f_cut, k, feed):
    got = tp.CutSettings(f_cut=f_cut).feed(k)
    assert got == feed and type(got) is int


def test_speed_and_perimeter():
    st = tp.CutSettings(f_cut=1000, corner_k=0.445, f_end=812.6, f_slot=700)
    assert st.speed("corner") == 440
    assert st.speed("end") == 812 and st.speed("slot") == 700
    assert tp.CutSettings(f_cut=1000, f_end=0.0, end_k=0.4).speed("end") == 400
    with pytest.raises(AttributeError):
        st.speed("nonsense")
    assert tp.CutSettings(f_cut=950.5).perimeter(True) == 950.5
    assert tp.CutSettings(f_outer=900.9).perimeter(False) == 900
    assert tp.CutSettings(f_inner=700, f_cut=1000).perimeter(1) == 700


def test_settings_record_behaviour():
    a, b = tp.CutSettings(), tp.CutSettings()
    assert a == b and repr(a) == repr(b)
    b.post = "nc"
    assert a != b and repr(a) != repr(b)
    with pytest.raises(TypeError):
        {a: 1}
    with pytest.raises(TypeError):
        tp.CutSettings(bogus=1)
    with pytest.raises(TypeError):
        tp.CutSettings(*range(66))
    assert tp.CutSettings(*range(65)).auto_outer == 64
    assert dataclasses.replace(a, z_safe=30).z_safe == 30


def test_config_change_after_load_does_not_reach_defaults(monkeypatch):
    monkeypatch.setattr(C, "F_CUT", 1)
    assert tp.CutSettings().f_cut != 1


# -- Job validation -----------------------------------------------------------------

@pytest.mark.parametrize(
    "kw, message",
    [
        ({"thickness": 0}, "толщина должна быть больше нуля"),
        ({"thickness": 0, "tool_d": 0}, "толщина должна быть больше нуля"),
        ({"thickness": math.nan}, "толщина должна быть больше нуля"),
        ({"thickness": math.inf}, "толщина должна быть больше нуля"),
        ({"tool_d": 0}, "диаметр фрезы должен быть больше нуля"),
        ({"tool_d": math.nan}, "диаметр фрезы должен быть больше нуля"),
        ({"passes": -2}, "число проходов от 1"),
        ({"tool_stepdown": math.nan}, "число проходов от 1"),
        ({"settings": tp.CutSettings(wear=6.0)}, "Износ должен быть меньше диаметра фрезы"),
        ({"settings": tp.CutSettings(wear=math.nan)}, "Износ должен быть меньше диаметра фрезы"),
        ({"depth_override": 0}, "глубина реза должна быть больше нуля"),
        ({"depth_override": math.nan}, "глубина реза должна быть больше нуля"),
        ({"depth_override": math.inf}, "глубина реза должна быть больше нуля"),
        ({"passes": 3, "pass_steps": (6, 6, 6)}, "Сумма толщин проходов должна быть 18.3000 мм."),
        # The pass levels read the depth before the override's own check.
        ({"passes": 2, "pass_steps": (1, 1), "depth_override": -2},
         "Укажите число проходов и конечную глубину ниже начальной."),
    ],
)
def test_job_refusals(kw, message):
    args = {"name": "t", "thickness": 18.0, **kw}
    with pytest.raises(ValueError) as e:
        tp.Job(**args)
    assert str(e.value) == message


def test_non_finite_values_of_any_number_type_are_refused():
    import numpy as np

    for kw, message in [({"thickness": np.float32("inf")}, "толщина должна быть больше нуля"),
                        ({"tool_d": np.float32("nan")}, "диаметр фрезы должен быть больше нуля"),
                        ({"depth_override": np.float32("inf")}, "глубина реза должна быть больше нуля")]:
        with pytest.raises(ValueError) as e:
            tp.Job(**{"name": "t", "thickness": 18.0, **kw})
        assert str(e.value) == message


def test_job_accepts_edges():
    assert tp.Job("t", 0.001).thickness == 0.001
    assert tp.Job("t", 18.0, passes=1).passes == 1
    assert tp.Job("t", 18.0, settings=tp.CutSettings(wear=5.999)).r == pytest.approx(0.0005)
    assert tp.Job("t", 18.0, passes=3, pass_steps=(6, 6, 6), depth_override=18).levels()[-1] == -18


@pytest.mark.parametrize(
    "auto, step, passes, want",
    [
        (3, None, 0, 3),
        (3, 18.3 / 4, 0, 4),    # exactly four steps: not five
        (3, 18.3 / 4.2, 0, 5),
        (3, 18.3 / 2.5, 0, 3),
        (3, 1.83, 2, 2),        # a count given by the host is never raised
        (0, 18.3 / 2, 0, 2),
    ],
)
def test_automatic_pass_count(monkeypatch, auto, step, passes, want):
    monkeypatch.setattr(C, "passes_for", lambda thickness, material: auto)
    assert tp.Job("t", 18.0, passes=passes, tool_stepdown=step).passes == want


def test_pass_count_zero_from_config_is_refused(monkeypatch):
    monkeypatch.setattr(C, "passes_for", lambda thickness, material: 0)
    with pytest.raises(ValueError, match="^число проходов от 1$"):
        tp.Job("t", 18.0)


def test_material_climb_settings_and_copies(monkeypatch):
    calls = []
    monkeypatch.setattr(C, "material_of", lambda m: calls.append(m) or "мдф")
    monkeypatch.setattr(C, "climb_for", lambda t, m, inside=None: False)
    a = tp.Job("t", 18.0, material="MDF")
    assert a.material == "мдф" and calls == ["MDF"]
    assert a.climb is False and a.climb_auto is True
    b = tp.Job("t", 18.0, climb=False)
    assert b.climb is False and b.climb_auto is False
    assert a.settings is not b.settings and a.settings == b.settings
    # A copy is validated again on completed values.
    c = dataclasses.replace(a, tool_label="6x32")
    assert c.climb_auto is False and c.passes == a.passes and calls[-1] == "мдф"
    # climb_auto stays outside equality and the printable form.
    assert "climb_auto" not in repr(a)
    assert tp.Job("t", 18.0, climb=False) == tp.Job("t", 18.0, climb=False)


def test_a_refused_completion_leaves_what_it_put_in():
    j = tp.Job("t", 18.0)
    j.passes, j.climb, j.material, j.pass_steps = 0, None, "MDF", (6, 6, 6)
    with pytest.raises(ValueError, match="^Сумма толщин проходов должна быть 18.3000 мм.$"):
        j.__post_init__()
    assert (j.material, j.passes, j.climb, j.climb_auto) == ("мдф", C.passes_for(18.0, "мдф"), True, True)


def test_job_record_behaviour():
    a = tp.Job("t", 18.0)
    with pytest.raises(TypeError):
        hash(a)
    assert a != "t" and repr(a).startswith("Job(name='t', thickness=18.0, passes=")
    assert [f.name for f in dataclasses.fields(tp.Job)] == [
        "name", "thickness", "passes", "tool_d", "material", "climb", "settings", "tool_reach",
        "tool_label", "depth_override", "stock", "tool_stepdown", "spindle", "pass_steps", "z_now"]
    assert tp.Job.__doc__ == "Параметры одной программы."


# -- Job derived values --------------------------------------------------------------

def test_box_and_park():
    assert tp.Job("t", 18.0).box == (0.0, 0.0, C.FIELD_X, C.FIELD_Y)
    assert tp.Job("t", 18.0, stock=()).box == (0.0, 0.0, C.FIELD_X, C.FIELD_Y)
    stock = (10, 20, 510, 420)
    j = tp.Job("t", 18.0, stock=stock, settings=tp.CutSettings(park_x=0.0))
    assert j.box is stock
    assert j.park == (10.0, C.PARK[1] + 20)


def test_heights():
    j = tp.Job("t", 18.0)
    assert j.park_z == C.Z_START and j.z_safe == C.z_safe_for(18.0) and j.zs == j.z_safe
    j.z_now = 40
    assert j.zs == 40 and j.z_safe == C.z_safe_for(18.0) and j.z_screws == j.z_safe
    j.z_now = 0
    assert j.zs == j.z_safe
    st = tp.CutSettings(park_z=12, z_safe=25, z_screws=10)
    j = tp.Job("t", 18.0, settings=st)
    assert (j.park_z, j.z_safe, j.z_screws) == (12, 25, 25)
    st.z_screws = 40
    assert j.z_screws == 40


def test_tab_height(monkeypatch):
    monkeypatch.setattr(C, "TAB_H_THICK_FROM", 15.0)
    assert tp.Job("t", 15.0).tab_h == C.TAB_H_THICK
    assert tp.Job("t", 15.0 - 1e-10).tab_h == C.TAB_H_THICK
    assert tp.Job("t", 15.0 - 1e-8).tab_h == C.TAB_H
    assert tp.Job("t", 9.0, settings=tp.CutSettings(tab_h=2.5)).tab_h == 2.5


@pytest.mark.parametrize(
    "climb, outer, inner, want_out, want_in, direction",
    [
        (False, "auto", "climb", False, True, "детали встречно, вырезы попутно"),
        (True, "conv", "auto", False, True, "детали встречно, вырезы попутно"),
        (True, "climb", "conv", True, False, "детали попутно, вырезы встречно"),
        (True, "auto", "auto", True, True, "попутно"),
        (False, "auto", None, False, False, "встречно"),
    ],
)
def test_direction_explicit(climb, outer, inner, want_out, want_in, direction):
    j = tp.Job("t", 18.0, climb=climb, settings=tp.CutSettings(dir_outer=outer, dir_inner=inner))
    assert (j.climb_of(False), j.climb_of(True), j.direction) == (want_out, want_in, direction)


def test_direction_automatic_asks_config_per_kind(monkeypatch):
    seen = []

    def climb_for(thickness, material, inside=None):
        seen.append(inside)
        return bool(inside)

    monkeypatch.setattr(C, "climb_for", climb_for)
    j = tp.Job("t", 18.0)
    assert j.climb_auto and j.direction == "детали встречно, вырезы попутно"
    assert seen == [None, False, True]


def test_depth_pass_depth_radius_ramp():
    j = tp.Job("t", 18.0, passes=3)
    assert j.depth == 18.0 + C.OVERCUT and j.depth_auto
    assert j.pass_depth == (18.0 + C.OVERCUT) / 3
    assert tp.Job("t", 18.0, depth_override=5).depth == 5
    assert not tp.Job("t", 18.0, depth_override=5).depth_auto
    assert tp.Job("t", 18.0, passes=3, pass_steps=(6, 6, 6.3)).pass_depth == 6.3
    assert tp.Job("t", 18.0, tool_d=6, settings=tp.CutSettings(wear=0.2)).r == 2.9
    r = tp.Job("t", 18.0, tool_d=6).r
    assert r == 3.0 and type(r) is float
    j45 = tp.Job("t", 18.0, settings=tp.CutSettings(ramp_deg=45))
    assert j45.ramp_len(0) == 0 and j45.ramp_len(2) == pytest.approx(2) and j45.ramp_len(-2) < 0
    with pytest.raises(ValueError):
        tp.Job("t", 18.0, settings=tp.CutSettings(ramp_deg=0)).ramp_len(1)


# -- Result, SkinBlocker, loading ----------------------------------------------------

def test_result_lists_are_fresh():
    a = tp.Result(tp.TapWriter(), None, {})
    b = tp.Result(tp.TapWriter(), None, {})
    a.warnings.append("x")
    assert b.warnings == [] and a.park_start == 0
    assert len({id(a.warnings), id(a.starts), id(a.log), id(a.blockers)}) == 4
    with pytest.raises(TypeError):
        tp.Result(tp.TapWriter(), None)
    with pytest.raises(TypeError):
        hash(a)


def test_skin_blocker_is_a_text():
    s = tp.SkinBlocker("x")
    assert s == "x" and s in {"x"} and isinstance(s, str) and type(s) is tp.SkinBlocker
    assert s + "y" == "xy"
    assert tp.SkinBlocker.__doc__ == "Запрошенная шкурка или перемычка не сохранит материал."


def test_loading_binds_names():
    import bisect
    import shapely

    assert tp.bisect is bisect and tp.math is math and tp.replace is dataclasses.replace
    assert tp.STRtree is shapely.STRtree and tp.box is shapely.geometry.box
    assert tp.C is C and tp._LOOPS == {}
    assert tp.TapWriter.__module__ == "brenmil.tapwriter"


def run_python(code):
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)


def test_loading_fails_without_a_config_name():
    r = run_python("import brenmil.config as C\ndel C.TAB_RAMP\nimport brenmil.toolpath")
    assert r.returncode != 0 and "TAB_RAMP" in r.stderr
    # The load stops with that error itself, not with an error that wraps it.
    r = run_python("import brenmil.config as C\ndel C.EDGE_MIN\n"
                   "try:\n    import brenmil.toolpath\nexcept BaseException as e:\n"
                   "    print(type(e).__name__, e.__cause__ is None, 'brenmil.toolpath' in __import__('sys').modules)")
    assert r.stdout.split() == ["AttributeError", "True", "False"]


def test_loading_leaves_pocket_unloaded():
    r = run_python("import sys, brenmil.toolpath\nprint('brenmil.pocket' in sys.modules)")
    assert r.stdout.strip() == "False"


# -- Counts, angles and None as the host's arithmetic has them ------------------------

@pytest.mark.parametrize(
    "step, want",
    [
        (1e-18, math.ceil((18.0 + C.OVERCUT) / 1e-18 - 1e-9)),
        (1e-300, math.ceil((18.0 + C.OVERCUT) / 1e-300 - 1e-9)),  # some 300 digits
        (math.inf, None),  # ceil(-1e-9) is 0: the configured count stays
        (-5.0, None),
    ],
)
def test_step_down_count_is_the_exact_ceiling(step, want):
    j = tp.Job("t", 18.0, tool_stepdown=step)
    assert type(j.passes) is int
    assert j.passes == (want if want is not None else C.passes_for(18.0, j.material))


def test_step_down_without_a_count():
    with pytest.raises(ValueError, match="^число проходов от 1$"):
        tp.Job("t", 18.0, tool_stepdown=math.nan)
    # A step so small that the quotient is infinite has no count at all.
    with pytest.raises(OverflowError):
        tp.Job("t", 18.0, tool_stepdown=1e-320)
    # Nor one too large to be a float.
    with pytest.raises(OverflowError, match="^int too large to convert to float$"):
        tp.Job("t", 18.0, tool_stepdown=10**400)


def test_counts_no_memory_can_hold():
    j = tp.Job("t", 18.0, tool_stepdown=1e-300)
    for call in (j.levels, lambda: tp.pass_levels(10, 2**62), lambda: tp.pass_levels(10, 2**100)):
        with pytest.raises(MemoryError) as e:
            call()
        assert str(e.value) == ""
    assert j.pass_depth == (18.0 + C.OVERCUT) / j.passes


def test_ramp_angle_whose_tangent_underflows_is_refused():
    with pytest.raises(ValueError, match="^угол рампы должен быть больше 0 и меньше 90 градусов$"):
        tp.Job("t", 18.0, settings=tp.CutSettings(ramp_deg=5e-324)).ramp_len(1)


def test_none_is_false_where_a_truth_value_is_read(monkeypatch):
    assert tp.CutSettings(f_outer=700, f_inner=900).perimeter(None) == 700
    j = tp.Job("t", 18.0, settings=tp.CutSettings(dir_outer="conv", dir_inner="climb"))
    assert j.climb_of(None) is False
    assert tp.pass_levels(10, 2, None) == [-5.0, -10.0]
    seen = []
    monkeypatch.setattr(C, "climb_for", lambda t, m, inside="-": seen.append(inside) or True)
    tp.Job("t", 18.0).climb_of(None)
    assert seen[-1] is None  # the caller's own value reaches the configuration
    # None where a number is needed fails as the host's arithmetic does.
    for call in (lambda: tp.CutSettings().feed(None), lambda: tp.CutSettings().speed(None),
                 lambda: tp.Job("t", 18.0).ramp_len(None), lambda: tp.pass_levels(10, 2, (), None)):
        with pytest.raises(TypeError):
            call()


def test_values_passed_through_keep_the_callers_objects():
    steps = (6, 7, 5.3)
    st = tp.CutSettings(park_z=12, z_safe=25, f_corner=True, f_cut=1000)
    j = tp.Job("t", 18.0, passes=3, pass_steps=steps, settings=st, depth_override=18.3,
               stock=[10, 20, 510, 420])
    assert j.park_z is st.park_z and j.z_safe is st.z_safe and j.zs is st.z_safe
    assert j.pass_depth is steps[1] and j.depth is j.depth_override
    assert j.box is j.stock and j.park == (C.PARK[0] + 10, C.PARK[1] + 20)
    # int(True) is 1, a new int; an int feed comes back as it is.
    assert type(st.speed("corner")) is int and st.speed("corner") == 1
    assert tp.CutSettings(f_outer=10**30).perimeter(False) == 10**30
    assert tp.Job("t", 18).depth == 18 + C.OVERCUT
    assert tp.Job("t", 18, settings=tp.CutSettings(tab_h=2)).tab_h == 2


def test_a_name_that_is_no_valid_text_does_not_stop_the_job():
    # A file name decoded with escapes, and a lone surrogate that no codec
    # escapes: the record still converts for every rule.
    for name in ("деталь\udcff", "\ud800"):
        j = tp.Job(name, 18.0)
        assert j.r == 3.0 and j.name == name


def test_a_setting_that_is_no_number_is_named_where_a_rule_needs_it():
    j = tp.Job("t", 18.0, settings=tp.CutSettings(park_z="high", ramp_deg="steep"))
    assert j.park_z == "high"  # passed through as it is
    with pytest.raises(TypeError, match="^CutSettings.ramp_deg must be a number$"):
        j.ramp_len(1.0)
