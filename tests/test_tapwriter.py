import collections.abc
import math
import random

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


def test_num_rounds_the_exact_binary_value_at_every_magnitude():
    # Python's fixed form rounds the exact value of the double, ties to even:
    # the same rule, held against random numbers, exact ties (multiples of
    # powers of two), their neighbours, subnormals and the largest numbers
    # below the switch to the general form at 1e15.
    rnd = random.Random(5)
    vals = [rnd.uniform(-2000.0, 2000.0) for _ in range(3000)]
    vals += [math.ldexp(rnd.randrange(-10**4, 10**4), -rnd.randrange(60)) for _ in range(3000)]
    vals += [rnd.uniform(-1.0, 1.0) * 10.0 ** rnd.randrange(-320, 15) for _ in range(3000)]
    ties = [(k + 0.5) / 1000 for k in range(-3000, 3000)]
    vals += ties + [math.nextafter(t, math.inf) for t in ties] + [math.nextafter(t, -math.inf) for t in ties]
    vals += [5e-324, -5e-324, 2.2250738585072014e-308, math.nextafter(1e15, 0), -math.nextafter(1e15, 0)]
    for v in vals:
        want = f"{v:.3f}".rstrip("0").rstrip(".")
        assert num(v) == ("0" if want == "-0" else want), v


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


# -- lines ------------------------------------------------------------------------------


def test_lines_is_one_view_that_grows_with_the_writer():
    w = TapWriter()
    lines = w.lines
    assert w.lines is lines and lines == [] and not lines
    w.raw("(заголовок)")
    w.move("G0", x=1, y=2)
    w.move("G1", z=-3, f=500)
    assert len(lines) == 3 and lines  # written after the view was taken
    assert lines == ["(заголовок)", "G0X1Y2", "G1Z-3F500"] == lines
    assert lines != ["(заголовок)", "G0X1Y2"] and lines != ("(заголовок)", "G0X1Y2", "G1Z-3F500")
    assert lines != ["(заголовок)", "G0X1Y2", 5]
    assert (lines[0], lines[-1], lines[1:], lines[::-2]) == (
        "(заголовок)", "G1Z-3F500", ["G0X1Y2", "G1Z-3F500"], ["G1Z-3F500", "(заголовок)"])
    assert list(lines) == list(reversed(lines))[::-1] == ["(заголовок)", "G0X1Y2", "G1Z-3F500"]
    assert "G0X1Y2" in lines and "G0X1" not in lines and None not in lines
    assert isinstance(lines, collections.abc.Sequence)
    assert (lines.index("G0X1Y2"), lines.index("G1Z-3F500", -1), lines.count("G0X1Y2"), lines.count(3)) == (1, 2, 1, 0)
    with pytest.raises(ValueError):
        lines.index("G0X1Y2", 2)
    assert repr(lines) == repr(["(заголовок)", "G0X1Y2", "G1Z-3F500"])
    other = TapWriter()
    for line in lines:
        other.raw(line)
    assert other.lines == lines and other.lines is not lines


def test_lines_is_read_only_and_refuses_what_a_list_refuses():
    w = TapWriter()
    w.raw("M30")
    lines = w.lines
    for bad, err in [(lambda: lines[1], IndexError), (lambda: lines[-2], IndexError), (lambda: lines["0"], TypeError),
                     (lambda: lines[None], TypeError), (lambda: hash(lines), TypeError)]:
        with pytest.raises(err):
            bad()
    with pytest.raises(TypeError):
        lines[0] = "M5"
    with pytest.raises(TypeError):
        del lines[0]
    assert w.lines == ["M30"]


def test_lines_outlive_the_writer():
    w = TapWriter()
    w.raw("M30")
    lines = w.lines
    it = iter(lines)
    del w
    assert lines == ["M30"] and list(it) == ["M30"]


def test_iteration_reaches_lines_written_meanwhile():
    w = TapWriter()
    w.raw("(1)")
    seen = []
    for line in w.lines:
        seen.append(line)
        if len(seen) < 3:
            w.raw(f"({len(seen) + 1})")
    assert seen == ["(1)", "(2)", "(3)"]


# -- the core writing into a writer -----------------------------------------------------

MOVES = [("G0", None, None, 20.0, None), ("G0", 10.0, 5.0, None, None), ("G1", None, None, -3.0, 500),
         ("G1", 20.0, 5.0, -3.0, 1200.5)]
WRITTEN = ["G0Z20", "G0X10Y5", "G1Z-3F500", "G1X20F1200.5"]


def test_core_writes_into_a_tapwriter_directly():
    from brenmil import toolpath as tp

    w = TapWriter()
    assert tp._write_moves(w, MOVES) is True
    assert w.lines == WRITTEN and (w.x, w.y, w.z) == (20, 5, -3)


class Recorder:
    """A writer of the host's own: only the methods and the position."""

    def __init__(self):
        self.calls, self.x, self.y, self.z, self.lines = [], None, None, None, []

    def move(self, code, **words):
        self.calls.append((code, words))


class Counting(TapWriter):
    def __init__(self):
        super().__init__()
        self.calls = 0

    def move(self, code, **words):
        self.calls += 1
        super().move(code, **words)


def test_core_calls_any_other_writer_through_python():
    from brenmil import toolpath as tp

    rec = Recorder()
    assert tp._write_moves(rec, MOVES) is False
    assert rec.calls == [("G0", dict(z=20.0)), ("G0", dict(x=10.0, y=5.0)), ("G1", dict(z=-3.0, f=500)),
                         ("G1", dict(x=20.0, y=5.0, z=-3.0, f=1200.5))]
    assert type(rec.calls[2][1]["f"]) is int  # each feed reaches Python in its own kind
    # A subclass of TapWriter may change what a move does: it is called too.
    sub = Counting()
    assert tp._write_moves(sub, MOVES) is False
    assert sub.calls == 4 and sub.lines == WRITTEN
