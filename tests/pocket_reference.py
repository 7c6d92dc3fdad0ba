"""A plain Python model of pocket planning and writing, built on shapely,
kept as simple as the rules it states: the tests hold the module against it
bit for bit."""

import math
from bisect import bisect_left

import shapely
from shapely import affinity
from shapely.geometry import LineString
from shapely.geometry.polygon import orient
from shapely.prepared import prep

THIN = 0.01


def quad_segs(r, tol):
    r = max(r, 0.1)
    tol = max(tol, 0.0001)
    c = 1 - tol / r
    c = c if c < 1.0 else 1.0
    c = c if c > -1.0 else -1.0
    a = math.acos(c)
    n = math.ceil((math.pi / 2) / max(a, 0.001))
    return max(4, min(64, n))


def parts(g):
    ms = list(g.geoms) if hasattr(g, "geoms") else [g]
    return [p for p in ms if p.geom_type == "Polygon" and not p.is_empty]


def thin(ring):
    pts = list(ring.coords)
    if len(pts) <= 400:
        return pts
    q = list(ring.simplify(THIN, preserve_topology=False).coords)
    return q if len(q) >= 4 else pts


def rings(region, r, step, climb=True, allow=0.0, tol=0.01):
    qs = quad_segs(r, tol)
    out = []
    for comp in parts(region.buffer(-r, quad_segs=qs)):
        g = comp.buffer(-allow, quad_segs=qs) if allow > 0 else comp
        levels = []
        while not g.is_empty:
            levels.append(g)
            g = g.buffer(-step, quad_segs=qs)
            if shapely.get_num_coordinates(g) > 400:
                t = g.simplify(THIN, preserve_topology=True)
                if t.is_valid and abs(t.area - g.area) <= THIN * g.length:
                    g = t
        passes = []
        for i, area in enumerate(reversed(levels)):
            last = i == len(levels) - 1 and allow <= 0
            for q in parts(area):
                q = orient(q, 1.0 if climb else -1.0)
                for j, ring in enumerate([q.exterior, *q.interiors]):
                    pts = thin(ring)
                    if len(pts) > 3:
                        role = ("wall" if j == 0 else "island") if last else "clear"
                        passes.append((pts, role))
        if allow > 0 and levels:
            q = orient(comp, 1.0 if climb else -1.0)
            for j, ring in enumerate([q.exterior, *q.interiors]):
                pts = thin(ring)
                if len(pts) > 3:
                    passes.append((pts, "wall" if j == 0 else "island"))
        out.append((comp, passes))
    return out


def line_chains(g, step, angle=0.0, zigzag=True):
    gr = affinity.rotate(g, -angle, origin=(0, 0))
    x0, y0, x1, y1 = gr.bounds
    n = max(1, math.ceil((y1 - y0) / max(step, 0.001) - 1e-9))
    inside = gr.buffer(0.001)
    chains = []
    for i in range(n):
        y = y0 + (i + 0.5) * (y1 - y0) / n
        hit = LineString([(x0 - 1, y), (x1 + 1, y)]).intersection(gr)
        ms = list(hit.geoms) if hasattr(hit, "geoms") else [hit]
        pieces = [sorted(m.coords) for m in ms if m.geom_type == "LineString" and m.length > 1e-6]
        pieces.sort(key=lambda p: p[0][0])
        for piece in pieces:
            if not zigzag:
                chains.append([piece, i])
                continue
            best, best_d, flip = None, None, False
            for c in chains:
                if c[1] != i - 1:
                    continue
                end = c[0][-1]
                for entry, fl in ((piece[0], False), (piece[-1], True)):
                    d = math.dist(end, entry)
                    if (best_d is None or d < best_d) and inside.covers(LineString([end, entry])):
                        best, best_d, flip = c, d, fl
            if flip:
                piece = piece[::-1]
            if best is not None:
                best[0] = best[0] + piece
                best[1] = i
            else:
                chains.append([piece if i % 2 == 0 else piece[::-1], i])
    out = []
    for pts, _ in chains:
        if len(pts) > 1:
            out.append(list(affinity.rotate(LineString(pts), angle, origin=(0, 0)).coords))
    return out


def plan(region, r, step, climb, allow, tol, strategy="rings", angle=0.0):
    if strategy not in ("raster", "zigzag"):
        return rings(region, r, step, climb, allow, tol)
    qs = quad_segs(r, tol)
    out = []
    for comp in parts(region.buffer(-r, quad_segs=qs)):
        g = comp.buffer(-allow, quad_segs=qs) if allow > 0 else comp
        seq = []
        for q in parts(g):
            for ch in line_chains(q, step, angle, strategy == "zigzag"):
                seq.append((ch, "line"))
        for q in parts(g):
            q = orient(q, 1.0 if climb else -1.0)
            for j, ring in enumerate([q.exterior, *q.interiors]):
                pts = list(ring.coords)
                if len(pts) > 3:
                    seq.append((pts, "clear" if allow > 0 else ("wall" if j == 0 else "island")))
        if allow > 0 and seq:
            q = orient(comp, 1.0 if climb else -1.0)
            for j, ring in enumerate([q.exterior, *q.interiors]):
                pts = list(ring.coords)
                if len(pts) > 3:
                    seq.append((pts, "wall" if j == 0 else "island"))
        out.append((comp, seq))
    return out


def walk(pts, s0, s1):
    seg = [math.dist(pts[i], pts[i + 1]) for i in range(len(pts) - 1)]
    per = sum(seg)
    if per < 1e-9:
        return [(s0, pts[0])], 0.0
    starts, ends, t = [], [], 0.0
    for s in seg:
        starts.append(t)
        t = t + s
        ends.append(t)

    def at(s):
        s = s % per
        i = bisect_left(ends, s - 1e-9)
        if i >= len(seg):
            return pts[-1]
        L = seg[i]
        u = (s - starts[i]) / L if L else 0.0
        (ax, ay), (bx, by) = pts[i], pts[i + 1]
        return (ax + (bx - ax) * u, ay + (by - ay) * u)

    out = [(s0, at(s0))]
    k = math.floor(s0 / per)
    done = False
    while not done:
        base = k * per
        for off in starts:
            s = base + off
            if s0 < s < s1:
                out.append((s, at(s)))
            if s >= s1:
                done = True
                break
        k += 1
    out.append((s1, at(s1)))
    out.sort(key=lambda m: m[0])
    return out, per


def perimeter(pts):
    return sum(math.dist(pts[i], pts[i + 1]) for i in range(len(pts) - 1))


def corner_slow(ring, feed, st):
    n = len(ring) - 1
    if not st.slow_corners or n < 3:
        return ring, [feed] * n
    fc = min(feed, st.speed("corner"))
    if fc >= feed:
        return ring, [feed] * n
    cum = [0.0]
    for k in range(n):
        cum.append(cum[k] + math.dist(ring[k], ring[k + 1]))
    per = cum[n]
    zones = []
    for i in range(n):
        a = ring[i - 1] if i >= 1 else ring[n - 1]
        b, c = ring[i], ring[i + 1]
        t1 = math.atan2(b[1] - a[1], b[0] - a[0])
        t2 = math.atan2(c[1] - b[1], c[0] - b[0])
        turn = abs(((math.degrees(t2 - t1) + 180) % 360) - 180)
        if turn > st.corner_deg:
            zones.append((cum[i] - st.slow_before, cum[i] + 0.5))
    marks = sorted({b % per for z in zones for b in z} | set(cum[:n]))

    def slow(u):
        return any(lo <= u <= hi or lo <= u - per <= hi or lo <= u + per <= hi for lo, hi in zones)

    def at(u):
        for k in range(n):
            if cum[k + 1] >= u - 1e-9:
                t = (u - cum[k]) / (cum[k + 1] - cum[k]) if cum[k + 1] > cum[k] else 0.0
                return (ring[k][0] + (ring[k + 1][0] - ring[k][0]) * t,
                        ring[k][1] + (ring[k + 1][1] - ring[k][1]) * t)
        return ring[-1]

    pts = [at(u) for u in marks] + [ring[0]]
    us = marks + [per]
    feeds = [fc if slow((us[k] + us[k + 1]) / 2) else feed for k in range(len(us) - 1)]
    return pts, feeds


def levels_for(depth, pass_max):
    n = max(1, math.ceil(depth / pass_max - 1e-9))
    return [(-depth * i) / n for i in range(1, n + 1)]


def ramp_line(w, a, b, z0, z, tan, feed):
    L = math.dist(a, b)
    need = (z0 - z) / tan if z0 > z else 0.0
    if need <= 0 or L < 1e-6:
        w.move("G1", z=z, f=feed)
        return
    k = max(2, math.ceil(need / L))
    if k % 2:
        k += 1
    for i in range(1, k + 1):
        p = b if i % 2 else a
        w.move("G1", x=p[0], y=p[1], z=z0 - ((z0 - z) * i) / k, f=feed)


def write(w, pocket, job, log, C):
    """The pocket writer, for equal-step levels (no manual pass count)."""
    st = job.settings
    wear = st.wear if abs(pocket.tool_d - job.tool_d) < 1e-9 else 0.0
    r = pocket.tool_d / 2 - wear / 2
    step = pocket.stepover or C.POCKET_STEPOVER * pocket.tool_d
    feed = pocket.feed or st.f_cut
    feeds = {"clear": feed, "wall": pocket.f_wall or feed, "island": pocket.f_island or feed}
    tan = math.tan(C.POCKET_RAMP_DEG * math.pi / 180)
    start = pocket.start
    zs = [z - start for z in levels_for(pocket.depth - start, pocket.stepdown or C.POCKET_PASS)]
    strat = getattr(pocket, "strategy", "rings")
    n = 0
    for comp, passes in plan(pocket.region, r, step, job.climb_of(True), pocket.allow, pocket.tol, strat,
                             getattr(pocket, "angle", 0.0)):
        if not passes:
            continue
        inside = prep(comp.buffer(0.001))
        log.append(len(passes))
        z_prev = -start
        for z in zs:
            for k, (pts, role) in enumerate(passes):
                p0 = pts[0]
                fr = None
                if role != "line" and role != "clear":
                    pts, fr = corner_slow(pts, feeds[role], st)
                    p0 = pts[0]
                linked = ((role != "line" or strat == "zigzag") and k > 0 and w.z is not None
                          and abs(w.z - z) < 1e-9 and w.x is not None
                          and inside.covers(LineString([(w.x, w.y), p0])))
                if linked:
                    w.move("G1", x=p0[0], y=p0[1], z=z, f=feeds["clear"])
                else:
                    w.move("G0", z=job.zs)
                    w.move("G0", x=p0[0], y=p0[1], z=job.zs)
                    w.move("G1", z=z_prev, f=pocket.plunge or st.f_plunge)
                if role == "line":
                    if not linked:
                        ramp_line(w, pts[0], pts[1], z_prev, z, tan, feeds["clear"])
                    for p in pts[1:]:
                        w.move("G1", x=p[0], y=p[1], z=z, f=feeds["clear"])
                    n += 1
                    continue
                z0 = z if linked else z_prev
                ramp = (z0 - z) / tan if z0 > z else 0.0
                s = 0.0
                if ramp > 0:
                    marks, _ = walk(pts, 0.0, ramp)
                    for si, (x, y) in marks[1:]:
                        w.move("G1", x=x, y=y, z=z0 - (z0 - z) * min(1.0, si / ramp), f=feeds["clear"])
                    s = ramp
                marks, per = walk(pts, s, s + perimeter(pts))
                seg_end, t = [], 0.0
                for j in range(len(pts) - 1):
                    t += math.dist(pts[j], pts[j + 1])
                    seg_end.append(t)
                prev = s
                for si, (x, y) in marks[1:]:
                    f = feeds[role]
                    if fr:
                        u = ((prev + si) / 2) % per if per else 0.0
                        i = bisect_left(seg_end, u - 1e-9)
                        f = fr[min(i, len(fr) - 1)]
                    w.move("G1", x=x, y=y, z=z, f=f)
                    prev = si
                n += 1
            z_prev = z
        w.move("G0", z=job.zs)
    return n
