"""Preview of a machined sheet: cutting moves become a move table, the table
lowers a height map of the sheet, and the map is drawn through a slanted
camera, from straight above and as a top view; the images go to out/ as PNG.

The sample part's moves are a small set made here: the outline of a part
with rounded corners cut through in two passes and a few plunged holes (flat
end mill), a groove with a ball end mill and a V-groove with a cone. A
written program becomes a move table through `program_moves`.
"""

import math
import pathlib
import struct
import threading
import zlib

import numpy as np

from brenmil.samples import drawn_rounded
from brenmil.verify import parse_tap
from vardelis import _relief

ROOT = pathlib.Path(__file__).resolve().parent.parent
OUT = ROOT / "out"

THICKNESS = 18.0
CELL = 0.5  # mm per cell of the height map
STOCK = (0.0, 0.0, 360.0, 260.0)  # left, bottom, right, top
BIRCH = (214.0, 188.0, 146.0)
BACKGROUND = (38, 42, 50, 255)


def tool_columns(shape, diameter, angle=90.0, tip=0.0):
    """Columns 6 to 10 of the move table (radius, slope, ball, join, height)
    for a flat or ball end mill, or a cone of the given included angle whose
    tip is rounded with radius `tip`."""
    r = diameter / 2
    if shape == "flat":
        return (r, 0.0, 0.0, 0.0, 0.0)
    if shape == "ball":
        return (r, -1.0, 0.0, 0.0, 0.0)
    half = math.radians(angle / 2)
    # The tip sphere meets the flank where their slopes agree.
    return (r, math.tan(half), tip, tip * math.cos(half), tip * (1 - math.sin(half)))


def move_rows(points, tool):
    """One row of the move table per straight move along the points (x, y, z)."""
    p = np.asarray(points, dtype=float)
    rows = np.empty((len(p) - 1, 11))
    rows[:, 0:3], rows[:, 3:6], rows[:, 6:11] = p[:-1], p[1:], tool
    return rows


def program_moves(text, tool):
    """The move table of a written program: one row per straight move whose
    start is known, all with the one cutter of the program."""
    rows = []
    z0 = None
    for m in parse_tap(text).moves:
        if m.g in (0, 1) and None not in (m.x0, m.y0, z0, m.x, m.y, m.z):
            rows.append((m.x0, m.y0, z0, m.x, m.y, m.z) + tuple(tool))
        z0 = m.z
    return np.array(rows, dtype=float).reshape(-1, 11)


def part_moves(depth=THICKNESS + 0.3):
    """The move table of the sample part and the tool of each row."""
    flat, ball, cone = tool_columns("flat", 6.0), tool_columns("ball", 6.0), tool_columns("cone", 12.0, 90.0, 0.2)
    tables = []
    outline = list(drawn_rounded(30.0, 30.0, 300.0, 200.0, 25.0, chords=12).exterior.coords)
    path = [(outline[0][0], outline[0][1], 5.0)]
    for z in (-depth / 2, -depth):  # two passes, a plunge at the start of each
        path.append((outline[0][0], outline[0][1], z))
        path += [(x, y, z) for x, y in outline[1:]]
    path.append((outline[0][0], outline[0][1], 5.0))
    tables.append(move_rows(path, flat))
    for x, y in ((80.0, 80.0), (80.0, 180.0), (280.0, 80.0), (280.0, 180.0)):  # plunged holes
        tables.append(move_rows([(x, y, 5.0), (x, y, -depth), (x, y, 5.0)], flat))
    # A groove with a ball end mill: a wave, ramped in at one end.
    wave = [(110.0 + 2.0 * k, 130.0 + 25.0 * math.sin(k / 8.0), -3.0 if k > 6 else -0.5 * k) for k in range(71)]
    tables.append(move_rows([(110.0, 130.0, 5.0)] + wave + [(wave[-1][0], wave[-1][1], 5.0)], ball))
    # A V-groove: a zig-zag of a cone at 2.5 mm.
    zig = [(120.0 + 15.0 * k, 70.0 + 20.0 * (k % 2), -2.5) for k in range(9)]
    tables.append(move_rows([(120.0, 70.0, 5.0)] + zig + [(zig[-1][0], zig[-1][1], 5.0)], cone))
    return np.vstack(tables)


def grain_texture(seed=7):
    """A 768 × 768 RGBA texture of birch plywood that tiles seamlessly."""
    n = 768
    rng = np.random.default_rng(seed)
    u, v = np.meshgrid(np.arange(n) / n, np.arange(n) / n)
    warp = sum(rng.uniform(0.002, 0.006) * np.sin(2 * np.pi * (k * u + rng.uniform()))
               for k in (1, 2, 3))
    rings = np.sin(2 * np.pi * (33 * (v + warp) + 0.4 * np.sin(2 * np.pi * 2 * u)))
    fleck = rng.normal(0.0, 1.0, (n, n))
    fleck = (fleck + np.roll(fleck, 1, 1) + np.roll(fleck, -1, 1)) / 3
    shade = 1.0 + 0.06 * rings + 0.025 * fleck
    rgba = np.empty((n, n, 4), np.uint8)
    rgba[..., :3] = np.clip(np.array(BIRCH) * shade[..., None], 0, 255).astype(np.uint8)
    rgba[..., 3] = 255
    return rgba


def slanted_camera(width, height, stock, elevation=50.0, azimuth=65.0, margin=1.12, thickness=THICKNESS):
    """matrix and ray of an orthographic camera that looks along the
    azimuth (degrees from +X) and down at the elevation, fitting the stock."""
    e, f = math.radians(elevation), math.radians(azimuth)
    ahead = (math.cos(f), math.sin(f))
    right = (math.sin(f), -math.cos(f))
    left, bottom, rt, top = stock
    cx, cy = (left + rt) / 2, (bottom + top) / 2
    corners = [(x - cx, y - cy) for x in (left, rt) for y in (bottom, top)]
    span_x = max(abs(x * right[0] + y * right[1]) for x, y in corners) * 2
    span_y = max(abs((x * ahead[0] + y * ahead[1]) * math.sin(e)) for x, y in corners) * 2
    px = margin * max(span_x / width, (span_y + thickness * math.cos(e)) / height)  # mm per pixel
    a, b = px * right[0], px * right[1]
    cc, d = -px / math.sin(e) * ahead[0], -px / math.sin(e) * ahead[1]
    tx = cx - a * width / 2 - cc * height / 2
    ty = cy - b * width / 2 - d * height / 2
    cot = math.cos(e) / math.sin(e)
    return (a, b, cc, d, tx, ty), (cot * ahead[0], cot * ahead[1])


def plan_camera(width, height, stock, margin=1.06):
    """matrix of a camera straight above the stock, north up."""
    left, bottom, right, top = stock
    px = margin * max((right - left) / width, (top - bottom) / height)
    cx, cy = (left + right) / 2, (bottom + top) / 2
    return (px, 0.0, 0.0, -px, cx - px * width / 2, cy + px * height / 2), (0.0, 0.0)


def save_png(path, rgba):
    """Writes an RGBA image (rows from the top) as an 8-bit PNG."""
    h, w, _ = rgba.shape
    raw = np.concatenate([np.zeros((h, 1), np.uint8), rgba.reshape(h, w * 4)], axis=1).tobytes()

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data))

    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
                     + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def height_map(moves, stock=STOCK, cell=CELL):
    """A height map of the untouched stock lowered along all the moves."""
    left, bottom, right, top = stock
    grid = np.zeros((int(round((top - bottom) / cell)) + 1, int(round((right - left) / cell)) + 1), np.float32)
    done = _relief.sweep(grid, left, bottom, cell, moves, np.arange(len(moves)), threading.Event())
    assert done
    return grid


def render(grid, grain, matrix, ray, size=(1280, 720), mode=0, stock=STOCK, thickness=THICKNESS):
    out = np.empty((size[1], size[0], 4), np.uint8)
    out[:] = BACKGROUND
    _relief.project(grid, out, stock[0], stock[1], CELL, thickness, stock, matrix, ray, BIRCH, mode, grain)
    return out


def top_view(grid, grain, mode=0, stock=STOCK, thickness=THICKNESS):
    out = np.zeros(grid.shape + (4,), np.uint8)
    _relief.paint_plan(grid, out, thickness, CELL, BIRCH, mode, (0, 0) + grid.shape, grain, stock[0], stock[1])
    return out[::-1]  # row 0 is the bottom of the sheet


def main():
    moves = part_moves()
    grid = height_map(moves)
    grain = grain_texture()
    OUT.mkdir(exist_ok=True)
    views = {
        "preview_camera.png": render(grid, grain, *slanted_camera(1280, 720, STOCK)),
        "preview_camera_depth.png": render(grid, grain, *slanted_camera(1280, 720, STOCK), mode=2),
        "preview_plan.png": render(grid, grain, *plan_camera(1280, 720, STOCK)),
        "preview_top.png": top_view(grid, grain),
    }
    cut = np.count_nonzero(grid < 0)
    through = np.count_nonzero(grid <= -THICKNESS)
    print()
    print(f"предпросмотр: {len(moves)} ходов, карта {grid.shape[1]}×{grid.shape[0]} ячеек по {CELL:g} мм, "
          f"вырезано {cut} ячеек, насквозь {through}")
    for name, image in views.items():
        save_png(OUT / name, image)
        print(f"  {OUT.relative_to(ROOT) / name} ({image.shape[1]}×{image.shape[0]})")


if __name__ == "__main__":
    main()
