"""vardelis._raycast.scan: the first sample of each ray that lies in material."""

import math

import numpy as np
import pytest

from test_relief import Token
from vardelis import _raycast as C


DEFAULT = object()


def scan(x, y, z, offsets, solid=None, bounds=None, stop=DEFAULT, hits=None):
    x, y = np.asarray(x, float), np.asarray(y, float)
    solid = np.ones(z.shape, np.uint8) if solid is None else solid
    bounds = np.array([0.0, 0.0, 1.0, -100.0, -100.0, 100.0, 100.0]) if bounds is None else bounds
    hits = np.full((len(x), 2), 77, np.int32) if hits is None else hits
    done = C.scan(x, y, z, solid, np.asarray(offsets, float).reshape(-1, 3), bounds, hits,
                  Token() if stop is DEFAULT else stop)
    return done, hits


@pytest.fixture
def z():
    """10 columns by 4 rows, 1 mm cells; column c is cut to depth c / 10."""
    return np.tile(-np.arange(10, dtype=np.float32) / 10, (4, 1))


def test_first_level_in_material_is_reported(z):
    # the ray goes down through column 5 (depth 0.5): levels at depths 0.2, 0.4, 0.6, 0.8
    done, hits = scan([5.0], [1.0], z, [(0, 0, 0.2), (0, 0, 0.4), (0, 0, 0.6), (0, 0, 0.8)])
    assert done is True
    assert hits.tolist() == [[1 * 10 + 5, 2]]


def test_a_sample_on_the_surface_hits_and_one_just_above_does_not(z):
    surface = float(-z[0, 5])
    assert scan([5.0], [0.0], z, [(0, 0, surface)])[1].tolist() == [[5, 0]]
    assert scan([5.0], [0.0], z, [(0, 0, surface - 1e-5)])[1].tolist() == [[-1, 0]]
    assert scan([5.0], [0.0], z, [(0, 0, surface - 5e-7)])[1].tolist() == [[5, 0]]  # within the tolerance


def test_without_levels_no_ray_hits(z):
    done, hits = scan([1.0, 2.0], [0.0, 1.0], z, np.zeros((0, 3)))
    assert done is True and hits.tolist() == [[-1, 0], [-1, 0]]


@pytest.mark.parametrize("q,col", [(2.5, 2), (3.5, 4), (2.4999, 2), (0.5, 0), (-0.6, 0), (12.3, 9), (8.5, 8)])
def test_column_rounds_half_to_even_and_stays_on_the_map(z, q, col):
    hits = scan([q], [0.0], z, [(0, 0, 5.0)])[1]
    assert hits.tolist() == [[col, 0]]


def test_cells_outside_solid_do_not_count_but_later_levels_may(z):
    solid = np.ones(z.shape, np.uint8)
    solid[0, 3] = 0
    hits = scan([3.0], [0.0], z, [(0, 0, 5.0), (1, 0, 5.0)], solid=solid)[1]
    assert hits.tolist() == [[4, 1]]


def test_samples_outside_the_window_are_skipped(z):
    bounds = np.array([0.0, 0.0, 1.0, 0.0, 0.0, 4.0, 3.0])
    hits = scan([5.0, 1.0], [1.0, 5.0], z, [(0, 0, 5.0), (-2, 0, 5.0), (0, -3, 5.0)], bounds=bounds)[1]
    assert hits.tolist() == [[13, 1], [21, 2]]


def test_the_smaller_level_wins(z):
    hits = scan([2.0], [0.0], z, [(0, 0, -1.0), (1, 0, 5.0), (2, 0, 5.0)])[1]
    assert hits.tolist() == [[3, 1]]


@pytest.mark.parametrize(
    "x,offsets,cell_value,hit",
    [
        ([math.nan], [(0, 0, 5.0)], None, [0, 0]),  # a NaN place is the first cell
        ([-math.inf], [(0, 0, 5.0)], None, [0, 0]),
        ([math.inf], [(0, 0, 5.0)], None, [9, 0]),  # the last column
        ([3.0], [(math.nan, 0, 5.0)], None, [0, 0]),
        ([3.0], [(0, 0, math.nan)], None, [-1, 0]),  # no depth compares as at or below the surface
        ([3.0], [(0, 0, -math.inf)], None, [-1, 0]),
        ([3.0], [(0, 0, math.inf)], None, [3, 0]),
        ([3.0], [(0, 0, 1e300)], None, [3, 0]),  # infinite as a float32
        ([3.0], [(0, 0, 5.0)], math.nan, [-1, 0]),
        ([3.0], [(0, 0, 5.0)], math.inf, [3, 0]),
    ],
)
def test_samples_that_are_not_finite_are_placed_on_the_map(z, x, offsets, cell_value, hit):
    if cell_value is not None:
        z[0, 3] = cell_value
    bounds = np.array([0.0, 0.0, 1.0, -math.inf, -math.inf, math.inf, math.inf])
    hits = scan(x, [0.0], z, offsets, bounds=bounds)[1]
    assert hits.tolist() == [hit]


@pytest.mark.parametrize(
    "x0,y0,hit",
    [(math.nan, 0.0, 0), (math.inf, 0.0, 0), (-math.inf, 0.0, 9), (0.0, math.nan, 3), (0.0, math.inf, 3),
     (0.0, -math.inf, 33)],
)
def test_an_origin_that_is_not_finite_places_samples_at_the_map_edges(z, x0, y0, hit):
    bounds = np.array([x0, y0, 1.0, -100.0, -100.0, 100.0, 100.0])
    assert scan([3.0], [0.0], z, [(0, 0, 5.0)], bounds=bounds)[1].tolist() == [[hit, 0]]


def test_a_window_bound_that_is_nan_excludes_nothing(z):
    bounds = np.array([0.0, 0.0, 1.0, math.nan, math.nan, math.nan, math.nan])
    assert scan([3.0], [1.0], z, [(0, 0, 5.0)], bounds=bounds)[1].tolist() == [[13, 0]]


def test_rays_cast_together_hit_as_each_cast_alone():
    """Many rays are probed side by side and the last few of a group one at
    a time: every ray must hit where it hits on its own, whichever way it was
    cast, including samples off the window, on half cells, outside the solid
    part, on cells with no finite value and at depths with none."""
    rng = np.random.default_rng(5)
    z = -rng.uniform(0.0, 3.0, (12, 16)).astype(np.float32)
    z[rng.uniform(size=z.shape) < 0.05] = np.nan
    z[3, 4] = np.inf
    solid = (rng.uniform(size=z.shape) < 0.8).astype(np.uint8)
    n = 3000
    x = rng.uniform(-2.0, 17.0, n)
    y = rng.uniform(-2.0, 13.0, n)
    x[::7] = np.round(x[::7]) + 0.5  # half cells
    x[5::101] = np.nan
    y[9::211] = np.inf
    depth = np.linspace(-0.5, 3.5, 40)
    offsets = np.stack([0.05 * depth, -0.1 * depth, depth], axis=1)
    offsets[17, 2] = np.nan
    offsets[23, 0] = np.inf
    bounds = np.array([0.0, 0.0, 1.0, -0.5, 0.5, 14.5, 11.0])
    _, together = scan(x, y, z, offsets, solid=solid, bounds=bounds)
    alone = np.concatenate([scan(x[p:p + 1], y[p:p + 1], z, offsets, solid=solid, bounds=bounds)[1]
                            for p in range(n)])
    assert (together[:, 0] >= 0).sum() > n // 3
    assert np.array_equal(together, alone)


@pytest.mark.parametrize("rays,asked", [(0, 0), (1, 1), (4096, 1), (4097, 2)])
def test_the_token_is_asked_before_every_block_of_4096_rays(z, rays, asked):
    token = Token()
    done, hits = scan(np.full(rays, 3.0), np.zeros(rays), z, [(0, 0, 5.0)], stop=token)
    assert done is True and token.calls == asked
    assert np.all(hits == [3, 0])


def test_a_set_token_stops_before_any_ray(z):
    done, hits = scan([3.0], [0.0], z, [(0, 0, 5.0)], stop=Token(True))
    assert done is False and hits.tolist() == [[77, 77]]
    assert scan([], [], z, [(0, 0, 5.0)], stop=None)[0] is True
    with pytest.raises(AttributeError):
        scan([3.0], [0.0], z, [(0, 0, 5.0)], stop=None)


def grid_args(z):
    return {"x": np.zeros(3), "y": np.zeros(3), "z": z, "solid": np.ones(z.shape, np.uint8),
            "offsets": np.zeros((2, 3)), "bounds": np.array([0.0, 0.0, 1.0, 0.0, 0.0, 9.0, 3.0]),
            "hits": np.zeros((3, 2), np.int32), "stop": Token()}


@pytest.mark.parametrize(
    "change",
    [
        {"bounds": np.zeros(6)},
        {"bounds": np.array([0.0, 0.0, 0.0, 0.0, 0.0, 9.0, 3.0])},
        {"bounds": np.array([0.0, 0.0, math.nan, 0.0, 0.0, 9.0, 3.0])},
        {"solid": np.ones((4, 9), np.uint8)},
        {"hits": np.zeros((3, 3), np.int32)},
        {"hits": np.zeros((2, 2), np.int32)},
        {"y": np.zeros(2)},
        {"offsets": np.zeros((2, 2))},
        {"z": np.zeros((0, 5), np.float32), "solid": np.ones((0, 5), np.uint8)},
    ],
)
def test_shapes_that_do_not_agree_are_refused(z, change):
    args = grid_args(z)
    args.update(change)
    with pytest.raises(ValueError, match="^Invalid ray grid$"):
        C.scan(**args)
    assert not args["hits"].any()


@pytest.mark.parametrize(
    "name,value",
    [
        ("hits", np.zeros((3, 2), np.int64)),
        ("hits", np.zeros((2, 3), np.int32).T),
        ("x", np.zeros(3, np.float32)),
        ("z", np.zeros((4, 10))),
        ("solid", np.ones((4, 10), bool)),
        ("offsets", np.zeros((3, 2)).T),
    ],
)
def test_other_buffers_are_refused(z, name, value):
    args = grid_args(z)
    args[name] = value
    with pytest.raises((TypeError, BufferError, ValueError)) as err:
        C.scan(**args)
    assert str(err.value) != "Invalid ray grid"


def test_a_read_only_hit_buffer_is_refused(z):
    args = grid_args(z)
    args["hits"].flags.writeable = False
    with pytest.raises((TypeError, BufferError)):
        C.scan(**args)
