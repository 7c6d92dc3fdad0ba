"""The contour functions as the host sees them: names, keywords, and
geometry that crosses into the core and back exactly."""

import inspect

import pytest
from shapely.geometry import Polygon, box

from brenmil import config as C
from brenmil import toolpath as tp

SQUARE = box(0, 0, 100, 100)
RING = [(0, 0), (100, 0), (100, 100), (0, 100), (0, 0)]
ST = tp.CutSettings(tab_len=10.0)


@pytest.mark.parametrize(
    "name, kwargs",
    [
        ("offset_rings", dict(poly=SQUARE, inside=True, r=3, climb=False, outer_join="round")),
        ("_ccw", dict(pts=RING)),
        ("is_circle", dict(poly=SQUARE)),
        ("is_round", dict(poly=SQUARE)),
        ("arc_pos", dict(pts=RING, q=(5, 5))),
        ("point_at", dict(pts=RING, s=5.0)),
        ("start_at", dict(pts=RING[:-1], score=None, edge_min=20.0, entry=None)),
        ("straight_entry", dict(poly=SQUARE, edge_min=20.0)),
        ("_near_corner", dict(poly=SQUARE, e=(0, 1), deg=30.0)),
        ("tab_positions", dict(pts=RING, st=ST)),
        ("manual_tabs", dict(pts=RING, qs=[(50, 0)], st=ST)),
        ("entry_away_from_tabs", dict(pts=RING, qs=[(5, 0)], st=ST, clearance=20.0, manual=True)),
        ("_tab_zone", dict(pts=RING, s=50.0, length=6.0, r=3.0)),
        ("lead_point", dict(pts=RING, inside=True, ring_poly=SQUARE, length=5.0, obstacles=None)),
    ],
)
def test_every_function_takes_its_arguments_by_name(name, kwargs):
    getattr(tp, name)(**kwargs)


def test_signatures_show_the_defaults_read_at_load():
    sig = lambda f: str(inspect.signature(f))
    assert sig(tp.offset_rings) == f"(poly, inside, r, climb=True, outer_join={C.OUTER_JOIN!r})"
    assert sig(tp.start_at) == f"(pts, score=None, edge_min={C.EDGE_MIN!r}, entry=None)"
    assert sig(tp.entry_away_from_tabs) == "(pts, qs, st, *, clearance=0.0, manual=False)"


def test_documentation_is_the_text_alone():
    # No signature line before the text; a function without a text has none.
    assert tp.offset_rings.__doc__ == (
        "Траектории центра фрезы: внутри контура (пазы, отверстия) или снаружи (деталь). Узкий паз может\n"
        "    распасться на несколько кусков, тогда режется каждый. Пусто = фреза не помещается.")
    assert tp.is_circle.__doc__ == "Круг любого размера: периметр как у круга той же площади."
    assert tp._tab_zone.__doc__ == (
        "Полоса мостика: участок пути центра фрезы длиной length вокруг дуги s, шириной фрезы.")
    assert tp.lead_point.__doc__.endswith("None, если подвод задевает другие детали или не помещается в вырез.")
    assert tp.pass_levels.__doc__ == "Конечные Z проходов. Ручные толщины должны покрыть весь выбранный диапазон."
    assert tp._skin_levels.__doc__ == (
        "Первый этап. У ручных проходов делим только последний слой между шкуркой и добивкой.")
    assert tp._ccw.__doc__ is None
    functions = [v for k, v in vars(tp).items() if callable(v) and getattr(v, "__module__", "") == tp.__name__
                 and not isinstance(v, type)]
    methods = [getattr(cls, k) for cls in (tp.CutSettings, tp.Job) for k, v in vars(cls).items()
               if callable(v) and not k.startswith("__") or k == "__post_init__"]
    for f in functions + methods:
        assert not (f.__doc__ or "").startswith(f.__name__ + "("), f.__name__
        inspect.signature(f)
    assert str(inspect.signature(tp.CutSettings().speed)) == "(kind)"
    assert repr(tp.arc_pos) == "<built-in function arc_pos>" and tp.arc_pos.__module__ == "brenmil.toolpath"


def test_coordinates_cross_into_the_core_unchanged():
    # Values with no short decimal form: any rounding on the way in would
    # show in the vertices the offset hands back.
    pts = [(0.1 + 0.2, 1 / 3), (1e6 + 0.1, 0.7), (1e6 / 3, 3141592.653589793), (-2 / 3, 1e5 / 7)]
    (ring,) = tp.offset_rings(Polygon(pts), True, 0.0)
    assert set(ring) == set(pts)
    a, b = (0.1, 0.7), (123.456789, 0.7)
    outline = Polygon([a, b, (123.456789, 50.3), (0.1, 50.3)])
    assert tp.straight_entry(outline, 10) == ((a[0] + b[0]) / 2, 0.7)


def test_three_dimensional_geometry_is_read_in_the_plane():
    square_z = Polygon([(0, 0, 5), (100, 0, 5), (100, 100, 5), (0, 100, 5)])
    square = Polygon([(0, 0), (100, 0), (100, 100), (0, 100)])
    assert tp.offset_rings(square_z, True, 3) == tp.offset_rings(square, True, 3)
    assert tp.lead_point([(50, 0), (100, 0)], True, square_z, 20, None) == (50.0, 20.0)
