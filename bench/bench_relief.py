"""The preview kernels against numpy: sweep (2,000 × 1,000 cells of 0.5 mm,
20,000 moves of a flat, a ball and a cone tool), project (1280 × 720 frames of
that map) and scan (one million rays); and how long the interpreter lock is
held between blocks and how long one block runs, seen from a second thread.
"""

import math
import os
import pathlib
import sys
import threading
import time

# numpy's BLAS threads would spin beside both sides of the comparison.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

import relief_numpy as ref  # noqa: E402
from shapes import best_of  # noqa: E402
from vardelis import _raycast, _relief  # noqa: E402

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "examples"))
import preview  # noqa: E402  (tool columns, texture, cameras)

COLS, ROWS, CELL, T = 2000, 1000, 0.5, 18.0
STOCK = (0.0, 0.0, (COLS - 1) * CELL, (ROWS - 1) * CELL)
BASE = (214.0, 188.0, 146.0)
W, H = 1280, 720
N_MOVES, N_RAYS = 20_000, 1_000_000
TOOLS = (preview.tool_columns("flat", 6.0), preview.tool_columns("ball", 6.0),
         preview.tool_columns("cone", 12.0, 90.0, 0.2))


class Token:
    """A stop token that is never set and notes when it was asked."""

    def __init__(self):
        self.asked = []

    def is_set(self):
        self.asked.append(time.perf_counter())
        return False


def make_moves(n, rng, width=STOCK[2], height=STOCK[3]):
    """Tool paths like a program's: runs of level moves at a depth, entered by
    a plunge or a ramp, a third of them with each tool."""
    rows = []
    while len(rows) < n:
        tool = TOOLS[len(rows) // 50 % 3]
        depth = -rng.uniform(0.5, T + 0.3)
        x, y = rng.uniform(20, width - 20), rng.uniform(20, height - 20)
        z = 2.0
        heading = rng.uniform(0, 2 * math.pi)
        for k in range(50):
            heading += rng.normal(0, 0.6)
            length = rng.uniform(2, 30)
            nx = min(max(x + length * math.cos(heading), 5), width - 5)
            ny = min(max(y + length * math.sin(heading), 5), height - 5)
            nz = depth if k > 0 or rng.uniform() < 0.5 else depth / 2  # plunge or start a ramp
            if k == 0 and nz == depth:
                nx, ny = x, y
            rows.append((x, y, z, nx, ny, nz) + tool)
            x, y, z = nx, ny, nz
    return np.array(rows[:n])


def timed(fn, repeat=1):
    return best_of(repeat, fn)[0]


def lock_figures(call):
    """Runs call(token) while a second thread notes how long it waits for the
    interpreter lock; returns (longest wait, longest block) in seconds."""
    token = Token()
    gaps, running, ready = [], [True], threading.Event()

    def poll():
        last = time.perf_counter()
        ready.set()
        while running[0]:
            time.sleep(0)  # gives the lock away and takes it back
            now = time.perf_counter()
            gaps.append(now - last)
            last = now

    th = threading.Thread(target=poll)
    th.start()
    ready.wait()
    call(token)
    end = time.perf_counter()
    running[0] = False
    th.join()
    marks = token.asked + [end]
    return max(gaps), max(b - a for a, b in zip(marks, marks[1:]))


def check_same_small():
    """Both implementations give the same output on a small case."""
    rng = np.random.default_rng(3)
    moves = make_moves(600, rng, 120.0, 80.0)
    a = np.zeros((161, 241), np.float32)
    b = a.copy()
    _relief.sweep(a, 0.0, 0.0, 0.5, moves, np.arange(len(moves)), Token())
    ref.sweep(b, 0.0, 0.0, 0.5, moves, np.arange(len(moves)))
    assert np.array_equal(a, b), "sweep differs from numpy"
    grain = preview.grain_texture()
    stock = (0.0, 0.0, 120.0, 80.0)
    for mode in (0, 1, 2, 3):
        for matrix, ray in (preview.slanted_camera(160, 90, stock), preview.plan_camera(160, 90, stock)):
            args = (0.0, 0.0, 0.5, T, stock, matrix, ray, BASE, mode, grain)
            oa, ob = np.zeros((90, 160, 4), np.uint8), np.zeros((90, 160, 4), np.uint8)
            _relief.project(a, oa, *args)
            ref.project(a, ob, *args)
            assert np.array_equal(oa, ob), f"project differs from numpy (mode {mode})"
            ha, hb = np.full((90, 160), -7, np.float32), np.full((90, 160), -7, np.float32)
            _relief.project(a, oa, *args, hits=ha)
            ref.project(a, ob, *args, hits=hb)
            assert np.array_equal(ha, hb), "project depths differ from numpy"
    x, y, solid, offsets, bounds = rays(a, 20_000, rng, stock)
    ha, hb = np.zeros((len(x), 2), np.int32), np.zeros((len(x), 2), np.int32)
    _raycast.scan(x, y, a, solid, offsets, bounds, ha, Token())
    ref.scan(x, y, a, solid, offsets, bounds, hb)
    assert np.array_equal(ha, hb), "scan differs from numpy"


def rays(grid, n, rng, stock):
    """The rays of a slanted camera: base points on a square grid over the
    stock (a little beyond it), row after row as the pixels of an image, and
    the levels of the ray from 1 mm above the top to below the sheet."""
    left, bottom, right, top = stock
    side = math.isqrt(n)
    gx, gy = np.meshgrid(np.linspace(left - 10, right + 10, side), np.linspace(top + 10, bottom - 10, n // side))
    x, y = gx.ravel(), gy.ravel()
    x = np.concatenate([x, rng.uniform(left, right, n - x.size)])
    y = np.concatenate([y, rng.uniform(bottom, top, n - y.size)])
    depth = np.arange(-1.0, T + 0.5, 0.25)
    offsets = np.stack([0.3 * depth, 0.6 * depth, depth], axis=1)
    solid = np.ones(grid.shape, np.uint8)
    solid[:, : grid.shape[1] // 8] = 0  # a part hidden from the view
    bounds = np.array([0.0, 0.0, CELL, left, bottom, right, top])
    return x, y, solid, offsets, bounds


def main():
    check_same_small()
    print("   numpy and the kernels agree on the small cases")
    rng = np.random.default_rng(1)
    moves = make_moves(N_MOVES, rng)
    order = np.arange(N_MOVES)
    fresh = np.zeros((ROWS, COLS), np.float32)

    grid = fresh.copy()
    t0 = time.perf_counter()
    reached = ref.sweep(grid, 0.0, 0.0, CELL, moves, order)
    t_np = time.perf_counter() - t0
    mine = fresh.copy()

    def run_sweep():
        mine[:] = 0
        _relief.sweep(mine, 0.0, 0.0, CELL, moves, order, Token())

    t_c = timed(run_sweep, 3)
    assert np.array_equal(mine, grid), "sweep differs from numpy on the benchmark case"
    print(f"   sweep:   {reached / t_c / 1e6:8.1f} M cells/s, numpy {reached / t_np / 1e6:6.2f} M cells/s, "
          f"ratio {t_np / t_c:6.1f} ({reached / 1e6:.1f} M cells reached by {N_MOVES} moves)")

    grain = preview.grain_texture()
    out = np.zeros((H, W, 4), np.uint8)
    cams = {"slanted": preview.slanted_camera(W, H, STOCK), "plan": preview.plan_camera(W, H, STOCK)}
    for name, (matrix, ray) in cams.items():
        args = (0.0, 0.0, CELL, T, STOCK, matrix, ray, BASE, 0, grain)
        t_c = timed(lambda: _relief.project(grid, out, *args), 5)
        t_np = timed(lambda: ref.project(grid, out, *args))
        print(f"   project: {1 / t_c:8.1f} frames/s, numpy {1 / t_np:6.2f} frames/s, ratio {t_np / t_c:6.1f} "
              f"({name} camera, {W}×{H})")

    x, y, solid, offsets, bounds = rays(grid, N_RAYS, rng, STOCK)
    hits = np.zeros((N_RAYS, 2), np.int32)
    t_c = timed(lambda: _raycast.scan(x, y, grid, solid, offsets, bounds, hits, Token()), 3)
    t_np = timed(lambda: ref.scan(x, y, grid, solid, offsets, bounds, hits))
    print(f"   scan:    {N_RAYS / t_c / 1e6:8.1f} M rays/s, numpy {N_RAYS / t_np / 1e6:6.2f} M rays/s, "
          f"ratio {t_np / t_c:6.1f} ({len(offsets)} levels)")

    matrix, ray = cams["slanted"]
    calls = {
        "sweep": lambda tok: _relief.sweep(fresh.copy(), 0.0, 0.0, CELL, moves, order, tok),
        "project": lambda tok: _relief.project(grid, out, 0.0, 0.0, CELL, T, STOCK, matrix, ray, BASE, 0,
                                               grain, tok),
        "paint_plan": lambda tok: _relief.paint_plan(grid, np.zeros((ROWS, COLS, 4), np.uint8), T, CELL, BASE,
                                                     0, (0, 0, ROWS, COLS), grain, 0.0, 0.0, tok),
        "scan": lambda tok: _raycast.scan(x, y, grid, solid, offsets, bounds, hits, tok),
    }
    for name, call in calls.items():
        wait, block = lock_figures(call)
        print(f"   {name + ':':11s} lock held at most {wait * 1e3:6.2f} ms between blocks, "
              f"longest block {block * 1e3:6.2f} ms")
