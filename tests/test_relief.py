"""vardelis._relief: sweep, project and paint_plan on small maps whose
results can be worked out by hand."""

import math
import mmap
import threading
import time
import types

import numpy as np
import pytest

from vardelis import _relief as R

T = 18.0
BASE = (200.0, 180.0, 150.0)


class Token:
    """A stop token that counts how often it is asked."""

    def __init__(self, answer=False):
        self.calls = 0
        self.answer = answer

    def is_set(self):
        self.calls += 1
        return self.answer


def move(a, b, radius, slope=0.0, ball=0.0, join=0.0, height=0.0):
    return [*a, *b, radius, slope, ball, join, height]


def table(*rows):
    return np.array(rows, dtype=np.float64)


def sweep(grid, moves, order=None, step=0.5, x0=0.0, y0=0.0, stop=None):
    order = np.arange(len(moves)) if order is None else np.asarray(order, dtype=np.int64)
    return R.sweep(grid, x0, y0, step, moves, order, stop or Token())


def points(grid, step=0.5):
    rows, cols = grid.shape
    return np.meshgrid(np.arange(cols) * step, np.arange(rows) * step)


@pytest.fixture
def grain():
    """A texture whose texels tell their row and column apart."""
    r, c = np.meshgrid(np.arange(768), np.arange(768), indexing="ij")
    g = np.empty((768, 768, 4), np.uint8)
    g[..., 0], g[..., 1], g[..., 2], g[..., 3] = r // 4, c % 256, c // 4, 255
    return g


# --- sweep -------------------------------------------------------------------


def test_flat_level_move_cuts_a_stadium_and_nothing_else():
    grid = np.zeros((21, 25), np.float32)
    assert sweep(grid, table(move((2, 5, -3), (8, 5, -3), 2.0))) is True
    x, y = points(grid)
    # distance to the segment from (2, 5) to (8, 5); all the numbers are exact
    d2 = np.where(x < 2, (x - 2) ** 2, np.where(x > 8, (x - 8) ** 2, 0.0)) + (y - 5) ** 2
    assert np.array_equal(grid, np.where(d2 <= 4.0, -3.0, 0.0).astype(np.float32))


def test_flat_plunge_cuts_a_disc():
    grid = np.zeros((21, 21), np.float32)
    sweep(grid, table(move((5, 5, 0), (5, 5, -5), 1.5)))
    x, y = points(grid)
    assert np.array_equal(grid, np.where((x - 5) ** 2 + (y - 5) ** 2 <= 2.25, -5.0, 0.0).astype(np.float32))


def test_a_horizontal_length_below_1e_6_counts_as_a_plunge_at_the_lower_end():
    grid = np.zeros((21, 21), np.float32)
    sweep(grid, table(move((5, 5, -1), (5 + 0.9e-6, 5, -4), 1.5)))
    x, y = points(grid)
    assert np.array_equal(grid, np.where((x - 5) ** 2 + (y - 5) ** 2 <= 2.25, -4.0, 0.0).astype(np.float32))


def test_ball_level_move_leaves_the_ball_profile():
    grid = np.zeros((21, 41), np.float32)
    sweep(grid, table(move((5, 5, -3), (15, 5, -3), 2.0, slope=-1)))
    for dy, want in ((0.0, -3.0), (1.0, -1 - math.sqrt(3)), (1.5, -1 - math.sqrt(1.75)), (2.0, -1.0), (2.5, 0.0)):
        assert grid[int((5 + dy) / 0.5), 20] == np.float32(want)


def test_flat_ramp_reaches_the_lowest_point_within_its_radius():
    grid = np.zeros((9, 31), np.float32)
    sweep(grid, table(move((0, 2, -1), (10, 2, -3), 1.0)))
    row = grid[4]
    for c in (2, 6, 10, 14):  # x = 1, 3, 5, 7: the tool reaches x + 1
        assert row[c] == np.float32(-1 - 2 * (c * 0.5 + 1) / 10)
    assert np.all(row[18:23] == -3.0)  # x = 9 .. 11: the deep end


def test_cone_level_move_flank_and_tip():
    half = math.radians(45)
    ball, join, height = 0.5, 0.5 * math.cos(half), 0.5 * (1 - math.sin(half))
    sharp = np.zeros((21, 41), np.float32)
    round_tip = np.zeros((21, 41), np.float32)
    sweep(sharp, table(move((5, 5, -2), (15, 5, -2), 3.0, slope=1.0)))
    sweep(round_tip, table(move((5, 5, -2), (15, 5, -2), 3.0, 1.0, ball, join, height)))
    col = 20
    for dy in (0.5, 1.0, 1.5):
        assert sharp[int((5 + dy) / 0.5), col] == np.float32(-2 + dy)
        assert round_tip[int((5 + dy) / 0.5), col] == np.float32(-2 + (dy - join) + height)
    assert sharp[10, col] == round_tip[10, col] == np.float32(-2)
    assert sharp[14, col] == 0.0  # the flank is above the top there


def test_negative_tip_radius_is_a_sharp_tip():
    cone = (3.0, 1.0)
    a, b = np.zeros((21, 41), np.float32), np.zeros((21, 41), np.float32)
    sweep(a, table(move((5, 5, -2), (15, 7, -2.5), *cone, -1.0, 0.4, 0.1)))
    sweep(b, table(move((5, 5, -2), (15, 7, -2.5), *cone, 0.0, 0.4, 0.1)))
    assert np.array_equal(a, b)
    assert a.min() >= np.float32(-2.5)


def brute_force(moves, shape, step=0.5, samples=4001):
    """The lowest surface of each tool over each cell, tried at many tip
    positions along each move."""
    grid = np.zeros(shape)
    x, y = points(grid, step)
    for xa, ya, za, xb, yb, zb, radius, slope, ball, join, height in moves:
        ball = max(ball, 0.0)
        for s in np.linspace(0, 1, samples):
            d2 = (x - (xa + (xb - xa) * s)) ** 2 + (y - (ya + (yb - ya) * s)) ** 2
            d = np.sqrt(d2)
            if slope < 0:
                h = radius - np.sqrt(np.maximum(radius * radius - d2, 0))
            elif slope == 0:
                h = 0 * d
            else:
                h = np.where(d <= join, ball - np.sqrt(np.maximum(ball * ball - d2, 0)), height + (d - join) / slope)
            grid = np.where(d2 <= radius * radius, np.minimum(grid, za + (zb - za) * s + h), grid)
    return grid


@pytest.mark.parametrize(
    "tool",
    [
        (2.0, 0.0, 0.0, 0.0, 0.0),  # flat
        (2.0, -1.0, 0.0, 0.0, 0.0),  # ball
        (3.0, 1.0, 0.0, 0.0, 0.0),  # sharp cone, flank
        (3.0, 0.3, 0.0, 0.0, 0.0),  # steep flank: the ramp falls slower than it rises
        (3.0, 3.0, 0.0, 0.0, 0.0),  # shallow flank: the ramp falls faster
        (3.0, 1.0, 0.8, 0.8 * math.cos(math.pi / 4), 0.8 * (1 - math.sin(math.pi / 4))),  # round tip
    ],
)
def test_ramps_match_the_lowest_tool_position(tool):
    moves = table(move((1, 2, -0.5), (7, 4, -3.5), *tool), move((8, 1, -4), (2, 1.5, -2), *tool))
    grid = np.zeros((13, 21), np.float32)
    sweep(grid, moves)
    want = brute_force(moves, grid.shape)
    assert np.all(grid <= want + 1e-6)  # never above any position the tool takes
    assert np.allclose(grid, want, atol=2e-3)  # and at the lowest one


@pytest.mark.parametrize("cols", [2**31 - 3, 2**31 - 2, 2**31 - 1])
def test_rows_as_wide_as_32_bit_column_numbers_reach(cols):
    # One row of lazily mapped memory: only the pages the tool reaches are
    # ever touched.
    buf = mmap.mmap(-1, cols * 4)
    try:
        grid = np.frombuffer(buf, dtype=np.float32).reshape(1, cols)
        last = float(cols - 1)
        assert sweep(grid, table(move((last, 0, 0), (last, 0, -2), 2.0), move((0, 0, 0), (0, 0, -1), 1.0)),
                     step=1.0) is True
        assert grid[0, -4:].tolist() == [0.0, -2.0, -2.0, -2.0]
        assert grid[0, :3].tolist() == [-1.0, -1.0, 0.0]
        del grid
    finally:
        buf.close()


def test_order_and_repeats_do_not_change_the_grid():
    moves = table(move((1, 1, -1), (9, 6, -4), 2.0, -1), move((2, 8, -2), (8, 2, -2), 1.5),
                  move((5, 1, -3), (5, 9, -1), 2.5, 1.0))
    a, b = np.zeros((21, 21), np.float32), np.zeros((21, 21), np.float32)
    sweep(a, moves, [0, 1, 2])
    sweep(b, moves, [2, 0, 1, 0, 2])
    assert np.array_equal(a, b)


def test_values_only_go_down_and_moves_above_the_top_do_nothing():
    grid = np.full((21, 21), -10.0, np.float32)
    grid[:, :10] = 0.0
    sweep(grid, table(move((5, 5, -3), (5, 5, -3), 4.0), move((1, 1, 0), (9, 9, 2), 50.0, -1)))
    assert np.all(grid[:, 10:] == -10.0)
    assert grid[10, 9] == -3.0


@pytest.mark.parametrize(
    "bad",
    [
        move((math.nan, 5, -3), (8, 5, -3), 2.0),
        move((2, 5, -3), (math.inf, 5, -3), 2.0),
        move((2, 5, -math.inf), (8, 5, -3), 2.0),
        move((2, 5, -3), (8, 5, -3), math.inf),
        move((2, 5, -3), (8, 5, -3), 2.0, slope=math.nan),
    ],
)
def test_moves_with_numbers_that_are_not_finite_touch_nothing(bad):
    grid = np.zeros((21, 21), np.float32)
    sweep(grid, table(bad, move((5, 5, -1), (5, 5, -1), 1.0)))
    assert np.count_nonzero(grid) == np.count_nonzero(grid == -1.0) > 0


@pytest.mark.parametrize("x0,y0", [(math.nan, 0.0), (0.0, -math.inf)])
def test_a_grid_origin_that_is_not_finite_places_no_cell(x0, y0):
    grid = np.zeros((21, 21), np.float32)
    assert sweep(grid, table(move((5, 5, -1), (5, 5, -1), 3.0)), x0=x0, y0=y0)
    assert not grid.any()


@pytest.mark.parametrize("step,cols", [(0.0, 11), (math.nan, 11), (-1.0, 11), (0.5, 10)])
def test_bad_step_or_table_is_refused(step, cols):
    grid = np.zeros((4, 4), np.float32)
    with pytest.raises(ValueError, match="^Некорректная сетка$"):
        R.sweep(grid, 0.0, 0.0, step, np.zeros((1, cols)), np.zeros(1, np.int64), Token())


def test_a_bad_move_number_mid_block_leaves_the_earlier_stamps():
    grid = np.zeros((21, 21), np.float32)
    moves = table(move((2, 2, -1), (2, 2, -1), 1.0), move((8, 8, -2), (8, 8, -2), 1.0))
    with pytest.raises(ValueError, match="^Некорректный номер хода$"):
        sweep(grid, moves, [0, 1, 2, 0])
    assert grid[4, 4] == -1.0 and grid[16, 16] == -2.0
    with pytest.raises(ValueError, match="^Некорректный номер хода$"):
        sweep(np.zeros((4, 4), np.float32), moves, [-1])


@pytest.mark.parametrize("count,asked", [(0, 0), (1, 1), (128, 1), (129, 2), (300, 3)])
def test_sweep_asks_the_token_before_every_block(count, asked):
    token = Token()
    moves = table(move((2, 2, -1), (3, 2, -1), 1.0))
    assert R.sweep(np.zeros((8, 8), np.float32), 0.0, 0.0, 0.5, moves, np.zeros(count, np.int64), token)
    assert token.calls == asked


def test_indices_none_is_no_work_and_needs_no_token():
    assert R.sweep(np.zeros((4, 4), np.float32), 0.0, 0.0, 0.5, np.zeros((0, 11)), None, None) is True
    with pytest.raises(AttributeError):
        R.sweep(np.zeros((4, 4), np.float32), 0.0, 0.0, 0.5, np.zeros((1, 11)), np.zeros(1, np.int64), None)


@pytest.mark.parametrize("answer,result", [(True, False), ([], True), ([0], False), (None, True), (0.0, True)])
def test_the_token_is_judged_by_its_truth_value(answer, result):
    grid = np.zeros((8, 8), np.float32)
    assert sweep(grid, table(move((2, 2, -1), (2, 2, -1), 1.0)), stop=Token(answer)) is result
    assert grid.any() == result  # a set token stops before anything is written


def test_an_error_of_the_token_ends_the_call():
    def boom():
        raise KeyError("stop")

    with pytest.raises(KeyError):
        sweep(np.zeros((8, 8), np.float32), table(move((2, 2, -1), (2, 2, -1), 1.0)),
              stop=types.SimpleNamespace(is_set=boom))


def test_sweep_arguments_by_keyword_and_their_count():
    grid = np.zeros((8, 8), np.float32)
    assert R.sweep(stop=Token(), indices=np.zeros(1, np.int64), moves=table(move((2, 2, -1), (2, 2, -1), 1.0)),
                   step=0.5, y0=0.0, x0=0.0, grid=grid)
    assert grid[4, 4] == -1.0
    with pytest.raises(TypeError):
        R.sweep(grid, 0.0, 0.0, 0.5, np.zeros((0, 11)), None)
    with pytest.raises(TypeError):
        R.sweep(grid, 0.0, 0.0, "0.5", np.zeros((0, 11)), None, None)


def int64_as(letter):
    """An int64 index array that exports the given format letter."""
    a = np.zeros(1, np.longlong if letter == "q" else np.int_)
    assert memoryview(a).format == letter and a.itemsize == 8
    return a


@pytest.mark.parametrize("letter", ["q", "l"])
def test_int64_indices_under_either_format_letter(letter):
    grid = np.zeros((8, 8), np.float32)
    assert R.sweep(grid, 0.0, 0.0, 0.5, table(move((2, 2, -1), (2, 2, -1), 1.0)), int64_as(letter), Token())
    assert grid[4, 4] == -1.0


def read_only(a):
    a.flags.writeable = False
    return a


@pytest.mark.parametrize(
    "grid,moves,indices",
    [
        (np.zeros((8, 8)), None, None),  # float64 grid
        (read_only(np.zeros((8, 8), np.float32)), None, None),
        (np.zeros((8, 8), np.float32, order="F"), None, None),
        (np.zeros((8, 16), np.float32)[:, ::2], None, None),
        (np.zeros(64, np.float32), None, None),
        (None, np.zeros((1, 11), np.float32), None),
        (None, np.zeros((1, 11)), np.zeros(1, np.int32)),
        (None, np.zeros((1, 11)), np.zeros(1, np.uint64)),
        (None, np.zeros((3, 11))[::2], None),
    ],
)
def test_sweep_refuses_other_buffers(grid, moves, indices):
    target = np.zeros((8, 8), np.float32)
    with pytest.raises((TypeError, BufferError, ValueError)) as err:
        R.sweep(target if grid is None else grid, 0.0, 0.0, 0.5,
                np.zeros((1, 11)) if moves is None else moves,
                np.zeros(1, np.int64) if indices is None else indices, Token())
    assert "Некорректн" not in str(err.value)
    assert not target.any()


def test_another_thread_runs_while_a_long_sweep_is_under_way():
    # A token whose is_set is a builtin runs no Python code, so the other
    # thread can only run while a block has let the interpreter lock go.
    box = []
    token = types.SimpleNamespace(is_set=box.__len__)
    moves = table(move((5, 5, -1), (45, 45, -2), 3.0, -1))
    thread = threading.Thread(target=lambda: (time.sleep(0.02), box.append(1)))
    thread.start()
    done = R.sweep(np.zeros((100, 100), np.float32), 0.0, 0.0, 0.5, moves, np.zeros(2_000_000, np.int64), token)
    thread.join()
    assert done is False


# --- project -------------------------------------------------------------------


def plan(z, cell=0.5, gx=0.0, gy=0.0):
    """A camera straight down on which pixel (i, j) looks at cell (i, j)."""
    return (cell, 0.0, 0.0, cell, gx - cell / 2, gy - cell / 2), (0.0, 0.0)


def project(z, out, matrix, ray, mode=3, grain=None, stock=None, cell=0.5, base=BASE, **kw):
    rows, cols = z.shape
    stock = stock or (0.0, 0.0, (cols - 1) * cell, (rows - 1) * cell)
    grain = np.zeros((768, 768, 4), np.uint8) if grain is None else grain
    return R.project(z, out, 0.0, 0.0, cell, T, stock, matrix, ray, base, mode, grain, **kw)


def image(h, w, fill=7):
    return np.full((h, w, 4), fill, np.uint8)


def test_a_flat_cut_floor_seen_from_above_in_mode_3():
    z = np.full((5, 5), -3.0, np.float32)
    out = image(5, 5)
    assert project(z, out, *plan(z)) is True
    assert tuple(out[2, 2]) == (166, 149, 124, 255)


def test_untouched_top_shows_the_texture_where_it_is_flat(grain):
    z = np.zeros((20, 20), np.float32)
    z[10:, 10:] = -3.0
    out = image(20, 20)
    project(z, out, *plan(z), mode=0, grain=grain, stock=(-5.0, -5.0, 20.0, 20.0))
    i, j = 2, 3  # world (1.5, 1): texel row 1, column 1
    assert tuple(out[i, j]) == (0, 1, 0, 255)
    rim = out[9, 12]  # untouched, but next to the cut: lit base colour
    light = min(max((0.98 - 0.28 * (-3 / 1.0)) / math.sqrt(9 + 1), 0.54), 1.09)
    assert tuple(rim) == tuple(int(c * light) for c in BASE) + (255,)


def test_texel_columns_wrap_for_negative_coordinates(grain):
    z = np.zeros((4, 4), np.float32)
    out = image(1, 2)
    # pixel 0 at world (0, 0), pixel 1 at (-1, 0): outside the map, inside the stock
    matrix = (-1.0, 0.0, 0.0, 0.0, 0.5, 0.0)
    project(z, out, matrix, (0.0, 0.0), mode=0, grain=grain, stock=(-2.0, -2.0, 2.0, 2.0))
    assert tuple(out[0, 0]) == (0, 0, 0, 255)
    assert tuple(out[0, 1]) == (0, 766 % 256, 766 // 4, 255)  # floor(-1.28) = -2


@pytest.mark.parametrize("mode", [1, 2, 3, 17])
def test_outside_the_map_inside_the_stock_is_flat_material(mode):
    out = image(1, 1)
    project(np.zeros((2, 2), np.float32), out, (1.0, 0.0, 0.0, 1.0, 4.5, 4.5), (0.0, 0.0), mode=mode,
            stock=(0.0, 0.0, 10.0, 10.0))
    assert tuple(out[0, 0]) == (196, 176, 147, 255)


def test_vertical_rays_leave_holes_and_the_outside_alone():
    z = np.zeros((10, 10), np.float32)
    z[4:6, 4:6] = -18.5
    out = image(12, 12)
    before = out.copy()
    matrix, ray = plan(z)
    project(z, out, (0.5, 0.0, 0.0, 0.5, -0.75, -0.75), ray)  # one pixel of margin round the map
    assert np.array_equal(out[5:7, 5:7], before[5:7, 5:7])  # through the hole
    assert np.array_equal(out[0], before[0]) and np.array_equal(out[:, 11], before[:, 11])  # off the stock
    assert tuple(out[2, 2]) == (196, 176, 147, 255)


def one_ray(x, y, rx, ry):
    """matrix and ray of a single pixel that looks at (x, y)."""
    return (1.0, 0.0, 0.0, 1.0, x - 0.5, y - 0.5), (rx, ry)


def test_a_slanted_ray_entering_through_the_side_of_the_sheet_is_a_wall():
    z = np.zeros((21, 21), np.float32)
    for mode, tone in ((3, 0.53 - 0.15 * 2 / T), (2, 0.65)):
        out = image(1, 1)
        project(z, out, *one_ray(-2.0, 5.0, 1.0, 0.0), mode=mode)  # enters the side at depth 2
        assert tuple(out[0, 0]) == tuple(int(c * tone) for c in BASE) + (255,)


def test_a_slanted_ray_down_a_hole_meets_its_wall_or_leaves_the_sheet():
    z = np.zeros((21, 21), np.float32)
    z[:, 8:12] = -18.5  # a slot from x = 3.75 to 5.75
    out = image(1, 1)
    # 0.72 mm sideways per mm of depth: steps of exactly 0.5 mm; x = 5.8 at depth 2.5
    project(z, out, *one_ray(4.0, 5.0, 0.72, 0.0))
    assert tuple(out[0, 0]) == tuple(int(c * (0.53 - 0.15 * 2.5 / T)) for c in BASE) + (255,)
    out = image(1, 1)
    project(z, out, *one_ray(4.0, 5.0, 0.01, 0.0))
    assert tuple(out[0, 0]) == (7, 7, 7, 7)


def test_depth_output_leaves_the_image_alone():
    z = np.zeros((6, 6), np.float32)
    z[2:4, 2:4] = -3.0
    z[0, 0] = -18.5
    out = image(6, 6)
    hits = np.full((6, 6), -1.0, np.float32)
    assert project(z, out, *plan(z), hits=hits)
    assert np.all(out == 7)
    assert hits[0, 0] == -1.0  # no hit: the old depth stays
    assert hits[2, 2] == 3.0 and hits[1, 1] == 0.0


@pytest.mark.parametrize("shape", [(6, 5), (5, 6), (6,)])
def test_a_depth_map_of_another_size_is_refused_before_writing(shape):
    z = np.zeros((6, 6), np.float32)
    out = image(6, 6)
    hits = np.full(shape, -1.0, np.float32)
    with pytest.raises((ValueError, TypeError)) as err:
        project(z, out, *plan(z), hits=hits)
    if len(shape) == 2:
        assert str(err.value) == "Некорректная карта глубины кадра"
    assert np.all(out == 7) and np.all(hits == -1.0)


@pytest.mark.parametrize(
    "change",
    [
        {"cell": 0.0},
        {"thickness": 0.0},
        {"matrix": (0.5, 0.0, 0.0, 0.5, math.nan, 0.0)},
        {"ray": (math.inf, 0.0)},
        {"grain": np.zeros((512, 512, 4), np.uint8)},
        {"out": image(4, 4)[..., :3].copy()},
        {"z": np.zeros((0, 4), np.float32)},
    ],
)
def test_project_refuses_a_surface_that_does_not_fit(change):
    args = {"z": np.zeros((4, 4), np.float32), "out": image(4, 4), "gx": 0.0, "gy": 0.0, "cell": 0.5,
            "thickness": T, "stock": (0, 0, 2, 2), "matrix": (0.5, 0, 0, 0.5, 0, 0), "ray": (0.0, 0.0),
            "base": BASE, "mode": 3, "grain": np.zeros((768, 768, 4), np.uint8)}
    args.update(change)
    with pytest.raises(ValueError, match="^Некорректные размеры поверхности$"):
        R.project(**args)


def test_project_unpacks_its_sequences_and_checks_mode_range():
    z, out, g = np.zeros((4, 4), np.float32), image(4, 4), np.zeros((768, 768, 4), np.uint8)
    with pytest.raises(ValueError, match="unpack"):
        R.project(z, out, 0.0, 0.0, 0.5, T, (0, 0, 2), (0.5, 0, 0, 0.5, 0, 0), (0, 0), BASE, 3, g)
    with pytest.raises(ValueError, match="unpack"):
        R.project(z, out, 0.0, 0.0, 0.5, T, (0, 0, 2, 2), (0.5, 0, 0, 0.5, 0, 0, 1), (0, 0), BASE, 3, g)
    with pytest.raises(OverflowError):
        R.project(z, out, 0.0, 0.0, 0.5, T, (0, 0, 2, 2), (0.5, 0, 0, 0.5, 0, 0), (0, 0), BASE, 2**31, g)
    assert np.all(out == 7)


@pytest.mark.parametrize("rows,asked", [(0, 0), (48, 1), (49, 2), (97, 3)])
def test_project_asks_the_token_before_every_block_of_48_rows(rows, asked):
    token = Token()
    z = np.zeros((4, 4), np.float32)
    assert project(z, image(rows, 3), *plan(z), stop=token) is True
    assert token.calls == asked


def test_project_stops_before_writing_and_runs_without_a_token():
    z = np.zeros((4, 4), np.float32)
    out = image(4, 4)
    assert project(z, out, *plan(z), stop=Token(True)) is False
    assert np.all(out == 7)
    assert project(z, out, *plan(z), stop=None) is True
    assert tuple(out[1, 1]) == (196, 176, 147, 255)


@pytest.mark.parametrize(
    "out",
    [read_only(image(4, 4)), np.asfortranarray(image(4, 4)), image(4, 8)[:, ::2], image(4, 4).astype(np.int16)],
)
def test_project_refuses_an_image_it_cannot_write_in_place(out):
    z = np.zeros((4, 4), np.float32)
    with pytest.raises((TypeError, BufferError, ValueError)):
        project(z, out, *plan(z))


def test_pixels_with_no_finite_place_or_depth_are_left_alone():
    z = np.zeros((5, 5), np.float32)
    z[2, 2] = np.nan
    out = image(5, 5)
    project(z, out, *plan(z))
    assert tuple(out[2, 2]) == (7, 7, 7, 7) and tuple(out[0, 0]) == (196, 176, 147, 255)
    for ray in ((0.0, 0.0), (0.3, 0.0)):
        out = image(1, 3)
        # finite camera numbers whose pixel positions overflow
        project(z, out, (1e308, 0.0, 0.0, 0.0, 0.0, 0.0), ray, stock=(-math.inf, -math.inf, math.inf, math.inf))
        assert tuple(out[0, 1]) == tuple(out[0, 2]) == (7, 7, 7, 7)
    out = image(5, 5)
    R.project(z, out, math.nan, 0.0, 0.5, T, (0, 0, 2, 2), plan(z)[0], (0.3, 0.2), BASE, 3,
              np.zeros((768, 768, 4), np.uint8))
    assert np.all(out == 7)


def test_colours_beyond_0_to_255_are_clamped():
    z = np.zeros((5, 5), np.float32)
    z[1:4, 1:4] = -3.0
    out = image(5, 5)
    project(z, out, *plan(z), base=(300.0, -20.0, 100.0))
    assert tuple(out[0, 0]) == (255, 0, 98, 255)
    assert tuple(out[2, 2]) == (249, 0, 83, 255)


# --- paint_plan ----------------------------------------------------------------


def paint(z, out, region=None, mode=3, grain=None, gx=0.0, gy=0.0, base=BASE, cell=0.5, stop=None):
    rows, cols = z.shape
    region = (0, 0, rows, cols) if region is None else region
    grain = np.zeros((768, 768, 4), np.uint8) if grain is None else grain
    return R.paint_plan(z, out, T, cell, base, mode, region, grain, gx, gy, stop)


def test_top_view_colours_by_depth():
    z = np.zeros((6, 6), np.float32)
    z[1:5, 1:5] = -3.0
    z[0, 5] = -3.0  # on the border: light 0.98
    z[3, 3] = -18.0
    for mode, cut_colour, tone in ((1, (66, 184, 192), 0.92 - 0.43 * 3 / T), (3, BASE, 0.92 - 0.43 * 3 / T),
                                   (0, BASE, 0.84 - 0.3 * 3 / T), (2, BASE, 1 - 0.85 * 3 / T)):
        out = image(6, 6)
        assert paint(z, out, mode=mode) is True
        assert tuple(out[3, 3]) == (0, 0, 0, 0)
        light = 1.0 if mode == 2 else 0.98
        assert tuple(out[0, 5]) == tuple(int(c * (light * tone)) for c in cut_colour) + (255,)
        if mode:
            assert tuple(out[0, 0]) == (196, 176, 147, 255)


def test_top_view_texture_follows_the_cells_point(grain):
    z = np.zeros((2, 2), np.float32)
    for gx, column in ((0.0, 0), (-1.0, 766)):
        out = image(2, 2)
        paint(z, out, mode=0, grain=grain, gx=gx)
        assert tuple(out[0, 0]) == (0, column % 256, column // 4, 255)


def test_only_the_region_is_painted():
    z = np.full((5, 6), -3.0, np.float32)
    out = image(5, 6)
    paint(z, out, region=(1, 2, 4, 5))
    painted = np.zeros((5, 6), bool)
    painted[1:4, 2:5] = True
    assert np.all(out[painted][:, 3] == 255) and np.all(out[~painted] == 7)


@pytest.mark.parametrize("region", [(0, 0, 6, 6), (0, 0, 5, 7), (2, 0, 1, 6), (-1, 0, 5, 6), (0, 0, 2**70, 6)])
def test_a_region_beyond_the_map_is_refused(region):
    with pytest.raises(ValueError, match="^Некорректная область отображения$"):
        paint(np.zeros((5, 6), np.float32), image(5, 6), region=region)


@pytest.mark.parametrize(
    "change",
    [{"out": image(100, 199)}, {"grain": np.zeros((768, 768, 3), np.uint8)}, {"cell": 0.0}, {"thickness": -1.0},
     {"out": image(100, 200)[..., :3].copy()}],
)
def test_paint_plan_refuses_what_does_not_fit(change):
    args = {"z": np.zeros((100, 200), np.float32), "out": image(100, 200), "thickness": T, "cell": 0.5,
            "base": BASE, "mode": 3, "region": (0, 0, 100, 200), "grain": np.zeros((768, 768, 4), np.uint8),
            "gx": 0.0, "gy": 0.0}
    args.update(change)
    with pytest.raises(ValueError, match="^Некорректная область отображения$"):
        R.paint_plan(**args)


@pytest.mark.parametrize("region,asked", [((3, 0, 3, 4), 0), ((0, 2, 200, 2), 2), ((0, 0, 128, 4), 1),
                                          ((0, 0, 129, 4), 2)])
def test_paint_plan_asks_the_token_once_per_block_of_rows(region, asked):
    token = Token()
    out = image(200, 4)
    assert paint(np.zeros((200, 4), np.float32), out, region=region, stop=token) is True
    assert token.calls == asked
    if region[1] == region[3]:
        assert np.all(out == 7)


def test_paint_plan_leaves_cells_of_no_finite_depth_and_clamps_colours():
    z = np.zeros((3, 3), np.float32)
    z[1, 1] = np.nan
    out = image(3, 3)
    paint(z, out, base=(400.0, -5.0, 50.0))
    assert tuple(out[1, 1]) == (7, 7, 7, 7)
    assert tuple(out[0, 0]) == (255, 0, 49, 255)
    assert paint(z, out, stop=Token(True)) is False
