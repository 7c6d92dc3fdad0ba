"""The lead-in point of a contour."""

import pytest
from shapely.geometry import box

from brenmil import toolpath as tp

SQUARE = box(0, 0, 100, 100)
CCW = [(50, 0), (100, 0)]  # entry in the middle of the bottom side, and the next point
CW = [(50, 0), (0, 0)]


@pytest.mark.parametrize(
    "pts, inside, length, obstacles, lead",
    [
        (CCW, True, 20, None, (50.0, 20.0)),  # the left normal already points in
        (CW, True, 20, None, (50.0, 20.0)),  # turned round by the probe
        (CW, True, 120, None, None),  # would leave the cut-out
        (CW, True, 100, None, (50.0, 100.0)),  # ends exactly on the ring
        (CW, False, 20, None, (50.0, -20.0)),
        (CCW, False, 20, None, (50.0, -20.0)),
        (CW, False, 20, box(40, -30, 60, -10), None),  # crosses an obstacle
        (CW, False, 20, box(40, -30, 60, -20), None),  # only touches it
        (CW, False, 20, box(200, 0, 300, 100), (50.0, -20.0)),
        (CW, True, 20, box(40, 10, 60, 30), (50.0, 20.0)),  # a cut-out ignores obstacles
        ([(50, 0), (50, 0)], False, 20, None, None),  # no tangent at the entry
        ([[50, 0], [100, 0], [100, 100]], True, 20.0, None, (50.0, 20.0)),
    ],
)
def test_lead_point(pts, inside, length, obstacles, lead):
    got = tp.lead_point(pts, inside, SQUARE, length, obstacles)
    assert got == lead
    if got is not None:
        assert type(got) is tuple and all(type(c) is float for c in got)


def test_lead_point_reads_only_what_it_needs():
    # No tangent: the polygon is never looked at; a cut-out: nor are the obstacles.
    assert tp.lead_point([(1, 1), (1, 1)], True, None, 20, None) is None
    assert tp.lead_point(CCW, True, SQUARE, 20, "no geometry") == (50.0, 20.0)
    with pytest.raises(IndexError):
        tp.lead_point([(1, 1)], True, SQUARE, 20, None)
    with pytest.raises(TypeError):
        tp.lead_point(CCW, False, SQUARE, 20, "no geometry")
    # An error after the polygon has crossed into the core.
    with pytest.raises(TypeError):
        tp.lead_point(CCW, True, SQUARE, "20", None)


def test_lead_point_documentation():
    assert tp.lead_point.__doc__ == (
        "Точка подвода в отходе по нормали к траектории в точке врезания: снаружи детали для контура, "
        "к середине\n    выреза для отверстия. None, если подвод задевает другие детали или не помещается в вырез."
    )
