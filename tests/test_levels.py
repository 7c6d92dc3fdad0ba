import math

import pytest

from brenmil import toolpath as tp

RANGE = "Укажите число проходов и конечную глубину ниже начальной."
STEPS = "Укажите положительную толщину для каждого прохода."


@pytest.mark.parametrize(
    "args, levels",
    [
        ((21.3, 3), [-7.1000000000000005, -14.200000000000001, -21.3]),
        ((10, 2, (), 4), [-7.0, -10.0]),
        ((0.4, 3), [-0.13333333333333333, -0.26666666666666666, -0.4000000000000001]),
        ((21.3, 3, (7, 7, 7.3)), [-7.0, -14.0, -21.3]),
        # 0.00004 short of the range: accepted, the last pass absorbs it.
        ((21.3, 3, (7.1, 7.1, 7.09996)), [-7.1, -14.2, -21.3]),
        ((21.3, 1, (21.3,)), [-21.3]),
        ((21.3, 3, []), [-7.1000000000000005, -14.200000000000001, -21.3]),
        # Exact sums of the thicknesses before each level (a running sum gives
        # -0.7999999999999999 for the eighth).
        ((1.0, 10, (0.1,) * 10),
         [-0.1, -0.2, -0.30000000000000004, -0.4, -0.5, -0.6000000000000001, -0.7000000000000001,
          -0.8, -0.9, -1.0]),
    ],
)
def test_pass_levels(args, levels):
    assert tp.pass_levels(*args) == levels


@pytest.mark.parametrize(
    "args, message",
    [
        ((21.3, 0), RANGE),
        ((21.3, 3, (), -1.0), RANGE),
        ((21.3, 3, (), 21.3), RANGE),
        ((math.inf, 3), RANGE),
        ((21.3, 3, (), math.nan), RANGE),
        ((21.3, 3, (5, 0, 16.3)), STEPS),
        ((21.3, 3, (10, 11.3)), STEPS),
        ((21.3, 3, (7, math.nan, 7.3)), STEPS),
        ((21.3, 3, (7.1, 7.1, 7.0)), "Сумма толщин проходов должна быть 21.3000 мм."),
        ((10, 2, (3, 2), 4), "Сумма толщин проходов должна быть 6.0000 мм."),
    ],
)
def test_pass_levels_refusals(args, message):
    with pytest.raises(ValueError) as e:
        tp.pass_levels(*args)
    assert str(e.value) == message


def test_pass_levels_tolerance_edges():
    # A thickness of exactly 0.0001 is a pass; a total just inside 0.00005
    # of the range passes, one 0.00006 off does not.
    assert tp.pass_levels(1.0001, 2, (1.0, 0.0001))[-1] == -1.0001
    assert tp.pass_levels(0.5, 2, (0.25, 0.25005))[-1] == -0.5
    with pytest.raises(ValueError):
        tp.pass_levels(0.5, 2, (0.25, 0.25006))


def test_pass_levels_keywords_and_steps_untouched():
    steps = [7, 7, 7.3]
    assert tp.pass_levels(depth=21.3, count=3, steps=steps, start=0.0)[-1] == -21.3
    assert steps == [7, 7, 7.3]


def job(thickness=21.0, depth=21.3, passes=3, steps=(), skin=0.5):
    st = tp.CutSettings(skin=True, skin_t=skin)
    return tp.Job("t", thickness, passes=passes, settings=st, depth_override=depth, pass_steps=steps)


@pytest.mark.parametrize(
    "kw, levels",
    [
        ({}, [-6.933333333333334, -13.866666666666667, -20.8]),
        ({"steps": (7, 7, 7.3)}, [-7.0, -14.0, -20.8]),
        # The skin level is written like the last kept level: no extra pass.
        ({"steps": (7, 7, 7.3), "skin": 7.3}, [-7.0, -14.0]),
        ({"passes": 1, "steps": (21.3,)}, [-20.8]),
    ],
)
def test_skin_levels(kw, levels):
    assert tp._skin_levels(job(**kw)) == levels


@pytest.mark.parametrize(
    "kw, message",
    [
        ({"skin": 0.0}, "Задайте шкурку больше нуля и меньше глубины реза 21.3 мм."),
        ({"skin": 21.3}, "Задайте шкурку больше нуля и меньше глубины реза 21.3 мм."),
        ({"skin": 30.0}, "Задайте шкурку больше нуля и меньше глубины реза 21.3 мм."),
        ({"skin": math.nan}, "Задайте шкурку больше нуля и меньше глубины реза 21.3 мм."),
        ({"skin": math.inf}, "Задайте шкурку больше нуля и меньше глубины реза 21.3 мм."),
        # Thinner than the program can write: the two levels read alike.
        ({"skin": 0.0004}, "Задайте шкурку больше нуля и меньше глубины реза 21.3 мм."),
        (
            {"skin": 0.2},
            "Шкурка 0.2 мм не удержит деталь. При толщине листа 21 мм и глубине реза 21.3 мм "
            "задайте шкурку больше 0.3 мм.",
        ),
        (
            {"skin": 0.3},
            "Шкурка 0.3 мм не удержит деталь. При толщине листа 21 мм и глубине реза 21.3 мм "
            "задайте шкурку больше 0.3 мм.",
        ),
        (
            {"steps": (7, 7, 7.3), "skin": 8},
            "Проход 2 до Z-14 мм глубже шкурки на Z-13.3 мм. "
            "Уменьшите толщину шкурки или измените толщины проходов.",
        ),
    ],
)
def test_skin_refusals(kw, message):
    with pytest.raises(ValueError) as e:
        tp._skin_levels(job(**kw))
    assert str(e.value) == message


def test_skin_levels_by_keyword_and_docs():
    assert tp._skin_levels(job=job())[-1] == -20.8
    assert "Первый этап. У ручных проходов делим только последний слой между шкуркой и добивкой." in (
        tp._skin_levels.__doc__
    )
    assert "Конечные Z проходов. Ручные толщины должны покрыть весь выбранный диапазон." in (
        tp.pass_levels.__doc__
    )


def test_pass_counts_as_the_host_counts():
    assert tp.pass_levels(10, True) == [-10.0]  # a bool is a whole number
    with pytest.raises(TypeError):
        tp.pass_levels(10, 2.0)
    # Below one, the count is refused before it must be whole and before the
    # thicknesses are read.
    for count in (0.5, -2**80, 0):
        with pytest.raises(ValueError, match="^Укажите число проходов"):
            tp.pass_levels(10, count, ["x"])
