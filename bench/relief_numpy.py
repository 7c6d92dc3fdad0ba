"""The preview kernels written the way a numpy user would: whole-array
operations per move (sweep), per image row (project) and per level (scan),
with no Python loop over cells, pixels or rays. They serve the benchmarks as
the figure to beat and as a second reading of the same rules (the benchmark
checks that both give the same output on a small case). Finite inputs only.
"""

import math

import numpy as np


def _index_within(v, n):
    """v limited to 0..n and truncated."""
    return int(min(max(v, 0), n))


def sweep(grid, x0, y0, step, moves, indices):
    """Lowers grid (float32, rows × cols) along moves[indices]; returns the
    number of cells the tool reached."""
    rows, cols = grid.shape
    reached = 0
    for m in indices:
        xa, ya, za, xb, yb, zb, radius, slope, ball, join, height = (float(v) for v in moves[m])
        if radius <= 0:
            continue
        dz = zb - za
        if min(za, za + dz) >= 0:
            continue
        dx, dy = xb - xa, yb - ya
        dd, rr = dx * dx + dy * dy, radius * radius
        inv, gradient = (1.0 / dd, dz * math.sqrt(1.0 / dd)) if dd > 1e-12 else (0.0, 0.0)
        r0 = _index_within(math.floor((ya + min(dy, 0.0) - radius - y0) / step), rows)
        r1 = _index_within(math.ceil((ya + max(dy, 0.0) + radius - y0) / step) + 1, rows)
        c0 = _index_within(math.floor((xa + min(dx, 0.0) - radius - x0) / step), cols)
        c1 = _index_within(math.ceil((xa + max(dx, 0.0) + radius - x0) / step) + 1, cols)
        if r0 >= r1 or c0 >= c1:
            continue
        ax = (x0 + np.arange(c0, c1) * step) - xa
        ay = ((y0 + np.arange(r0, r1) * step) - ya)[:, None]
        foot = (dx * ax + dy * ay) * inv
        t = np.clip(foot, 0.0, 1.0)
        dist = (ax - dx * t) ** 2 + (ay - dy * t) ** 2
        ball = ball if ball > 0 else 0.0
        if dz == 0 or inv == 0:
            tip, d2 = min(za, za + dz), dist
        else:
            h2 = (dy * ax - dx * ay) ** 2 * inv
            reach = np.sqrt(np.maximum((rr - h2) * inv, 0.0))
            norm = math.sqrt(gradient * gradient + 1.0)
            if slope < 0:
                delta = -gradient * reach / norm
            elif slope == 0 or abs(gradient * slope) >= 1:
                delta = reach if dz < 0 else -reach
            else:
                w = np.sqrt(h2 * inv / (1.0 - slope * slope * (gradient * gradient)))
                delta = -gradient * slope * w
                if ball > 0:
                    tip_reach = np.sqrt(np.maximum(ball * ball - h2, 0.0) * inv)
                    tip_delta = -gradient * tip_reach / norm
                    delta = np.where(join * join >= tip_delta * tip_delta * dd + h2, tip_delta, delta)
            s = np.clip(foot + np.clip(delta, -reach, reach), 0.0, 1.0)
            tip = za + dz * s
            d2 = (ax - dx * s) ** 2 + (ay - dy * s) ** 2
        if slope < 0:
            value = tip + radius - np.sqrt(np.maximum(rr - d2, 0.0))
        elif slope == 0:
            value = tip + np.zeros_like(d2)
        else:
            sphere = tip + ball - np.sqrt(np.maximum(ball * ball - d2, 0.0))
            flank = tip + (np.sqrt(d2) - join) / slope + height
            value = np.where(d2 <= join * join, sphere, flank)
        cells = grid[r0:r1, c0:c1]
        inside = dist <= rr
        reached += int(np.count_nonzero(inside))
        lower = inside & (cells.astype(np.float64) > value)
        np.copyto(cells, value.astype(np.float32), where=lower)
    return reached


def _channel(v):
    return np.clip(v, 0.0, 255.0).astype(np.uint8)


def _texel_index(mm):
    return (np.floor(mm * 1.28) % 768).astype(np.intp)


_CYAN = np.array([66.0, 184.0, 192.0])


def project(z, out, gx, gy, cell, t, stock, matrix, ray, base, mode, grain, hits=None):
    rows, cols = z.shape
    height, width = out.shape[:2]
    left, bottom, right, top = (float(v) for v in stock)
    a, b, cc, d, tx, ty = (float(v) for v in matrix)
    rx, ry = (float(v) for v in ray)
    base = np.array([float(v) for v in base])
    vertical = abs(rx) + abs(ry) < 1e-8
    step = t if vertical else max(t / 1024, min(t, 0.72 * cell / max(abs(rx), abs(ry))))
    flat_rgb = _channel(0.98 * base)
    xj = np.arange(width) + 0.5
    for i in range(height):
        yi = i + 0.5
        x = a * xj + cc * yi + tx
        y = b * xj + d * yi + ty
        inside = (left <= x) & (x <= right) & (bottom <= y) & (y <= top)
        first = np.zeros(width)
        last = np.full(width, t)
        live = inside.copy()
        if not vertical:
            side = ~inside & ~(
                (left > x + max(rx * t, 0.0))
                | (x + min(rx * t, 0.0) > right)
                | (bottom > y + max(ry * t, 0.0))
                | (y + min(ry * t, 0.0) > top)
            )
            f, l = np.zeros(width), np.full(width, t)
            if abs(rx) > 1e-9:
                t1, t2 = (left - x) / rx, (right - x) / rx
                f, l = np.maximum(np.minimum(t1, t2), 0.0), np.minimum(t, np.maximum(t1, t2))
            else:
                side &= ~((x < left) | (x > right))
            if abs(ry) > 1e-9:
                b1, b2 = (bottom - y) / ry, (top - y) / ry
                f, l = np.maximum(f, np.minimum(b1, b2)), np.minimum(np.maximum(b1, b2), l)
            else:
                side &= ~((y < bottom) | (y > top))
            side &= ~(f > l)
            first = np.where(side, f, first)
            last = np.where(side, l, last)
            live |= side
        # March all live pixels of the row together.
        idx = np.nonzero(live)[0]
        s = first[idx]
        got = []  # per sample: the pixels that hit and what they met
        while idx.size:
            px, py = x[idx] + rx * s, y[idx] + ry * s
            gone = (px < left - 1e-7) | (px > right + 1e-7) | (py < bottom - 1e-7) | (py > top + 1e-7)
            fc, fr = (px - gx) / cell + 0.5, (py - gy) / cell + 0.5
            has = (0 <= fc) & (fc < cols) & (0 <= fr) & (fr < rows)
            r = np.where(has, fr, 0).astype(np.intp)
            c = np.where(has, fc, 0).astype(np.intp)
            g = np.where(has, -z[r, c].astype(np.float64), 0.0)
            solid = g < t - 1e-5
            hit = ~gone & solid & (True if vertical else (s + 1e-6 >= g))
            if hit.any():
                got.append((idx[hit], s[hit], g[hit], px[hit], py[hit], has[hit], r[hit], c[hit]))
            done = gone | hit | (s >= last[idx])
            if vertical:
                done[:] = True
            idx, s = idx[~done], s[~done]
            s = np.minimum(last[idx], s + step)
        if not got:
            continue
        j, s, g, px, py, has, r, c = (np.concatenate(p) for p in zip(*got))
        fst = first[j]
        if hits is not None:
            if vertical:
                depth = g
            else:
                depth = np.where((s - g <= step + 1e-5) & (fst <= g), g, s)
            hits[i, j] = depth.astype(np.float32)
            continue
        wall = np.zeros(j.size, bool)
        if not vertical:
            wall = (s - g > step + 1e-5) & ((s == fst) | (s - g > step + 2 * cell))
        interior = has & (r > 0) & (r < rows - 1) & (c > 0) & (c < cols - 1)
        ri, ci = np.where(interior, r, 1), np.where(interior, c, 1)
        ri, ci = np.minimum(ri, rows - 1), np.minimum(ci, cols - 1)
        up, down = np.minimum(ri + 1, rows - 1), np.maximum(ri - 1, 0)
        east, west = np.minimum(ci + 1, cols - 1), np.maximum(ci - 1, 0)
        gxs = np.where(interior, (z[ri, east] - z[ri, west]).astype(np.float64) / (2 * cell), 0.0)
        gys = np.where(interior, (z[up, ci] - z[down, ci]).astype(np.float64) / (2 * cell), 0.0)
        light = np.clip((0.22 * gxs + 0.98 - 0.28 * gys) / np.sqrt(gxs * gxs + gys * gys + 1.0), 0.54, 1.09)
        flat = (gxs == 0) & (gys == 0)
        cut = g > 1e-5
        w = 0.53 - 0.15 * s / t
        if mode == 0:
            cut_tone, cut_rgb = 0.84 - 0.3 * g / t, base
        elif mode == 1:
            cut_tone, cut_rgb = 0.92 - 0.43 * g / t, _CYAN
        else:
            cut_tone, cut_rgb = 0.92 - 0.43 * g / t, base
        depth_tone = 1.0 - 0.85 * g / t
        if mode == 2:
            tone = np.where(wall, 0.65 * depth_tone, depth_tone)
        else:
            tone = np.where(wall, np.where(cut, w * cut_tone, w), np.where(cut, light * cut_tone, light))
        colour = np.where((cut & (mode == 1))[:, None], _CYAN, base)
        rgb = _channel(colour * tone[:, None])
        plain = ~wall & ~cut & flat
        if mode == 0:
            tex = grain[_texel_index(py), _texel_index(px), :3]
            rgb = np.where(plain[:, None], tex, rgb)
        else:
            rgb = np.where(plain[:, None], flat_rgb, rgb)
        out[i, j, :3] = rgb
        out[i, j, 3] = 255
    return True


def scan(x, y, z, solid, offsets, bounds, hits):
    ny, nx = z.shape
    b0, b1, b2, left, bottom, right, top = (float(v) for v in bounds)
    zf, sf = z.ravel(), solid.ravel()
    hits[:, 0], hits[:, 1] = -1, 0
    todo = np.arange(len(x))
    for k, (ox, oy, dz) in enumerate(offsets):
        if not todo.size:
            break
        sx, sy = x[todo] + ox, y[todo] + oy
        inside = ~((sx < left) | (sx > right) | (sy < bottom) | (sy > top))
        col = np.clip(np.rint((sx - b0) / b2), 0, nx - 1).astype(np.int64)
        row = np.clip(np.rint((sy - b1) / b2), 0, ny - 1).astype(np.int64)
        at = row * nx + col
        hit = inside & (sf[at] != 0) & (np.float32(dz) + zf[at] >= np.float32(-1e-6))
        hits[todo[hit], 0] = at[hit]
        hits[todo[hit], 1] = k
        todo = todo[~hit]
    return True
