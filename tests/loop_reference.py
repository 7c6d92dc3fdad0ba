"""A plain, slow transcription of the contour cut loop in Python with numpy,
written for the tests only: the module's cut must make exactly the same
writer calls, values and value kinds, as this one."""

import bisect
import math

import numpy as np

from brenmil import config as C

# A ramp of more laps than this round a ring shorter than the cutter's
# circumference is written as a plunge.
HELIX_LAPS_MAX = 20.0


def cut_loop_reference(w, pts, job, mode, slow_end, lead=None, z_top=0.0, levels=None, base=None, tabs=None):
    st = job.settings
    n = len(pts) - 1
    L = [math.dist(pts[i], pts[i + 1]) for i in range(n)]
    cum = [0.0]
    for x in L:
        cum.append(cum[-1] + x)
    per = cum[n] if n >= 0 else 0.0
    if per < 1e-6:
        return
    if not base:
        base = st.f_hole if mode == "hole" else st.speed("slot") if mode == "slot" else st.f_cut

    # Slow-down periods.
    slow = []
    if mode != "hole":
        f_corner = min(st.speed("corner"), base)
        f_small = min(st.speed("small"), base)
        if st.slow_small:
            def direction(a, b):
                return math.atan2(b[1] - a[1], b[0] - a[0])
            tv = []
            for j in range(n):
                u1 = direction(pts[n - 1] if j == 0 else pts[j - 1], pts[j])
                u2 = direction(pts[j], pts[j + 1])
                tv.append((u2 - u1 + math.pi) % (2 * math.pi) - math.pi)
            pos3 = [c - per for c in cum[:n]] + cum[:n] + [c + per for c in cum[:n]]
            acc3, acc = [], 0.0
            for v in tv * 3:
                acc += v
                acc3.append(acc)

            def turned(a, b):
                i0 = bisect.bisect_left(pos3, a)
                i1 = bisect.bisect_right(pos3, b)
                return (acc3[i1 - 1] if i1 > 0 else 0.0) - (acc3[i0 - 1] if i0 > 0 else 0.0)
        for i in range(n):
            A = pts[n - 1] if i == 0 else pts[i - 1]
            B, Cp = pts[i], pts[i + 1]
            t1 = math.atan2(B[1] - A[1], B[0] - A[0])
            t2 = math.atan2(Cp[1] - B[1], Cp[0] - B[0])
            turn = abs((math.degrees(t2 - t1) + 180) % 360 - 180)
            if st.slow_corners and turn > st.corner_deg:
                slow.append((cum[i] - st.slow_before, cum[i] + 0.5, f_corner))
            if st.slow_small and L[i] < st.small_len:
                a0 = cum[i] - C.SMALL_WINDOW
                b0 = cum[i + 1] + C.SMALL_WINDOW
                th = abs(turned(a0, b0))
                r = (b0 - a0) / th if th > 1e-9 else 1e9
                if not st.small_radius or r < st.small_radius:
                    slow.append((cum[i] - st.slow_before, cum[i + 1], f_small))
    marks = [x for a, b, _ in slow for x in (a, b)]
    if not slow:
        def feed_at(s):
            return base
    else:
        bp = sorted({0.0, per} | {a % per for a, _, _ in slow} | {b % per for _, b, _ in slow})
        mids = np.array([(bp[j] + bp[j + 1]) / 2 for j in range(len(bp) - 1)])
        fz = np.full(len(mids), float(base))
        for a, b, fs in slow:
            if fs >= base:
                continue
            for k in (-1, 0, 1):
                i0 = int(np.searchsorted(mids, a + k * per, side="left"))
                i1 = int(np.searchsorted(mids, b + k * per, side="right"))
                if i0 < i1:
                    np.minimum(fz[i0:i1], fs, out=fz[i0:i1])
        table = [int(v) if float(v).is_integer() else float(v) for v in fz]

        def feed_at(s):
            i = bisect.bisect_right(bp, s % per) - 1
            return table[min(max(i, 0), len(table) - 1)]
        marks = [m for m in marks if feed_at(m - 0.0001) != feed_at(m + 0.0001)]
    f_end = min(st.speed("end"), base)
    if not levels:
        levels = job.levels()
    tz = None
    if tabs:
        half = st.tab_len / 2
        rl = st.tab_ramp if st.tab_shape == "ramp" else 0.05
        top = -job.depth + job.tab_h
        for t in tabs:
            marks += [(t - half - rl) % per, (t - half) % per, (t + half) % per, (t + half + rl) % per]

        def tz(u):
            uu = u % per
            best = -1e9
            for c in tabs:
                a = abs(uu - c)
                d = per - a if per - a < a else a
                if d <= half:
                    return top
                if d < half + rl:
                    v = top - ((top + job.depth) * (d - half)) / rl
                    if v > best:
                        best = v
            return best

    def loc(s):
        s = s % per
        lo, hi = 0, n - 1
        while lo < hi:
            mid = (lo + hi) // 2
            if cum[mid + 1] >= s - 1e-9:
                hi = mid
            else:
                lo = mid + 1
        i = lo
        t = (s - cum[i]) / L[i] if L[i] else 0.0
        return (pts[i][0] + (pts[i + 1][0] - pts[i][0]) * t, pts[i][1] + (pts[i + 1][1] - pts[i][1]) * t)

    def emit(sa, sb, zf, ff, extra=()):
        bps = {sa, sb} | {e for e in extra if sa < e < sb}
        for k in range(int(sa // per) - 1, int(sb // per) + 2):
            for c in cum[:n] + marks:
                v = c + k * per
                if sa < v < sb:
                    bps.add(v)
        bps = sorted(bps)
        for a, b in zip(bps, bps[1:]):
            if b - a < 1e-6:
                continue
            x, y = loc(b)
            z = zf(b)
            if tz is not None and tz(b) > z:
                z = tz(b)
            w.move("G1", x=x, y=y, z=z, f=ff((a + b) / 2))

    def ramp_profile(s0, zp, z, rp):
        return lambda u: zp + ((z - zp) * (u - s0)) / rp

    def end_profile(sf):
        def ff(u):
            if u <= sf:
                return feed_at(u)
            f = feed_at(u)
            return f if f < f_end else f_end
        return ff

    w.move("G0", z=job.zs)
    if lead is None:
        w.move("G0", x=pts[0][0], y=pts[0][1])
        w.move("G1", z=0.0, f=st.f_plunge)
        if z_top < 0:
            w.move("G1", z=z_top, f=st.f_plunge)
        s, z_prev = 0.0, z_top
        for k, z in enumerate(levels):
            ramp = job.ramp_len(z_prev - z)
            if ramp > HELIX_LAPS_MAX * per and per < 2 * math.pi * job.r:
                # A helix of so many laps is in effect a plunge: go straight down.
                zp = z
                if tz is not None and tz(s) > zp:
                    zp = tz(s)
                w.move("G1", z=zp, f=st.f_plunge)
                s0 = s
            else:
                emit(s, s + ramp, ramp_profile(s, z_prev, z, ramp), feed_at)
                s0 = s + ramp
            last = k == len(levels) - 1
            slow_from = s0 + per - st.end_len
            if last and slow_end:
                emit(s0, s0 + per, lambda u, z=z: z, end_profile(slow_from), extra=(slow_from,))
            else:
                emit(s0, s0 + per, lambda u, z=z: z, feed_at)
            s = s0 + per
            z_prev = z
    else:
        p = pts[0]
        ld = math.dist(p, lead)
        w.move("G0", x=lead[0], y=lead[1])
        w.move("G1", z=0.0, f=st.f_plunge)
        if z_top < 0:
            w.move("G1", z=z_top, f=st.f_plunge)
        z_prev = z_top
        for k, z in enumerate(levels):
            r = min(ld, job.ramp_len(z_prev - z))
            t = r / ld
            w.move("G1", x=lead[0] + (p[0] - lead[0]) * t, y=lead[1] + (p[1] - lead[1]) * t, z=z, f=base)
            w.move("G1", x=p[0], y=p[1], z=z, f=base)
            last = k == len(levels) - 1
            slow_from = per - st.end_len
            if last and slow_end:
                emit(0.0, per, lambda u, z=z: z, end_profile(slow_from), extra=(slow_from,))
            else:
                emit(0.0, per, lambda u, z=z: z, feed_at)
            w.move("G1", x=lead[0], y=lead[1], z=z, f=f_end if last and slow_end else base)
            z_prev = z
    w.move("G0", z=job.zs)
