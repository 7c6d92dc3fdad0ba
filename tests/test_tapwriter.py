import math

import pytest

from brenmil.tapwriter import TapWriter, num


@pytest.mark.parametrize(
    "v, text",
    [(12.0, "12"), (12, "12"), (-0.0, "0"), (-0.0004, "0"), (0.0005, "0.001"), (0.0625, "0.062"),
     (0.1875, "0.188"), (-7.1000000000000005, "-7.1"), (2.5, "2.5"), (-21.3, "-21.3"),
     (1e20, "100000000000000000000"), (123456.78951, "123456.79"), (1e-9, "0")],
)
def test_num(v, text):
    assert num(v) == text
    assert float(num(v)) == round(float(v), 3) + 0.0


@pytest.mark.parametrize("v", [math.nan, math.inf, -math.inf])
def test_num_refuses_non_finite(v):
    with pytest.raises(ValueError):
        num(v)


def test_modal_moves():
    w = TapWriter()
    assert (w.x, w.y, w.z, w.lines) == (None, None, None, [])
    w.raw("(заголовок)")
    w.reset_modal(z=20)
    assert w.z == 20 and w.x is None
    w.move("G0", z=20)                  # already there: nothing to write
    w.move("G0", x=10, y=5)
    w.move("G1", z=-3, f=500)
    w.move("G1", x=20, y=5, z=-3, f=1200)
    w.move("G1", x=20, y=5, f=1200)     # no change: no line
    assert w.lines == ["(заголовок)", "G0X10Y5", "G1Z-3F500", "G1X20F1200"]
    assert (w.x, w.y, w.z) == (20, 5, -3)
    w.z = None
    assert w.z is None
    w.move("G0", z=-3)
    assert w.lines[-1] == "G0Z-3"
    w.reset_modal()
    w.move("G1", x=20, y=5, z=-3, f=1200)
    assert w.lines[-1] == "G1X20Y5Z-3F1200"
    assert w.text() == "\n".join(w.lines) + "\n"


def test_move_words_by_name_only():
    w = TapWriter()
    with pytest.raises(TypeError):
        w.move("G1", 1, 2)


def test_refused_coordinate_writes_nothing():
    w = TapWriter()
    w.move("G1", x=1, y=1, z=-1, f=100)
    with pytest.raises(ValueError):
        w.move("G1", x=2, y=math.nan, z=-1, f=100)
    assert len(w.lines) == 1 and w.x == 1
