"""The cut of one 2,000-vertex contour (3 passes, 4 tabs, corner and
short-segment slow-downs, the exit slow-down) through cut_loop:

1. cold: the cache emptied before each call, so the cut is planned,
   recorded and written;
2. hit: the same call served by the cache;
3. the same hit into a plain Python writer object (report only);
4. the memory of one cache entry per recorded move.

Cold and hit are measured against writing the same moves, taken from a
recorder, straight into a TapWriter from C++ (bench/cpp/bench_cut_loop).
Targets: cold at most 2x, hit at most 1.25x the plain writing, at most 48
bytes per recorded move.
"""

import ctypes
import gc
import math
import os
import pathlib
import struct
import subprocess
import tempfile
import tracemalloc

from brenmil import toolpath as tp
from shapes import best_of
from brenmil.tapwriter import TapWriter

ROOT = pathlib.Path(__file__).resolve().parent.parent
VERTICES = 2000
REPEATS = 40
ROUNDS = 6


def contour(shift=0.0):
    """A 400 x 250 part outline with corners of radius 8 drawn in 1-degree
    chords (short segments on a tight curve) and its sides cut into short
    pieces, every 40th pushed out by 2 mm (sharp corners)."""
    w, h, r = 400.0, 250.0, 8.0
    arcs = []
    for cx, cy, a0 in ((w - r, r, -90), (w - r, h - r, 0), (r, h - r, 90), (r, r, 180)):
        arcs.append([(cx + r * math.cos(math.radians(a0 + k)), cy + r * math.sin(math.radians(a0 + k)))
                     for k in range(91)])
    sides = [(arcs[i][-1], arcs[(i + 1) % 4][0]) for i in range(4)]
    lengths = [math.dist(a, b) for a, b in sides]
    left = VERTICES - sum(len(a) for a in arcs)
    counts = [int(left * s / sum(lengths)) for s in lengths]
    counts[0] += left - sum(counts)
    pts = []
    for arc, (a, b), m in zip(arcs, sides, counts):
        pts += arc
        d = math.dist(a, b)
        nx, ny = (b[1] - a[1]) / d, -(b[0] - a[0]) / d
        for j in range(1, m + 1):
            t = j / (m + 1)
            out = 2.0 if j % 40 == 20 else 0.0
            pts.append((a[0] + (b[0] - a[0]) * t + out * nx, a[1] + (b[1] - a[1]) * t + out * ny))
    assert len(pts) == VERTICES
    pts = [(x + shift, y) for x, y in pts]
    return pts + [pts[0]]


def best(fn, repeats=REPEATS):
    return best_of(repeats, fn)[0]


def plain_writing(calls, repeats):
    """Best time of writing the recorded moves into a TapWriter from C++."""
    blob = bytearray()
    for _, (code,), kw in calls:
        fl = (32 if code == "G1" else 0) | sum(bit for bit, k in ((1, "x"), (2, "y"), (4, "z"), (8, "f")) if k in kw)
        if isinstance(kw.get("f"), int):
            fl |= 16
        blob.append(fl)
        for k in "xyzf":
            if k in kw:
                blob += struct.pack("<d", kw[k])
    with tempfile.NamedTemporaryFile(suffix=".moves") as f:
        f.write(blob)
        f.flush()
        exe = ROOT / "build" / "bench" / "bench" / "cpp" / "bench_cut_loop"  # built by scripts/bench
        n, s, lines = subprocess.run([exe, f.name, str(repeats)], capture_output=True, text=True,
                                     check=True).stdout.split()
    assert int(n) == len(calls)
    return float(s), int(lines)


class PlainWriter:
    """A host's writer in Python that keeps what it is given."""

    def __init__(self):
        self.moves = []

    def move(self, code, x=None, y=None, z=None, f=None):
        self.moves.append((code, x, y, z, f))


class MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in
                ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks",
                 "keepcost")]


def heap_bytes():
    libc = ctypes.CDLL(None)
    libc.mallinfo2.restype = MallInfo2
    m = libc.mallinfo2()
    return m.uordblks + m.hblkhd


def hole(shift, chords=64, r=10.0):
    pts = [(shift + r * math.cos(2 * math.pi * i / chords), r * math.sin(2 * math.pi * i / chords))
           for i in range(chords)]
    return pts + [pts[0]]


def entry_bytes(job, kw, entries=20, ring=contour):
    """Bytes that `entries` cache entries of shifted copies of a contour
    hold, C++ heap and interpreter objects together, per recorded move.
    Two entries are made before the count starts: the room of recordings
    gone before is kept for the next ones and would flatter the count."""
    rings = [ring(shift=1.0 + i) for i in range(entries + 2)]
    tp._LOOPS.clear()
    for ring in rings[:2]:
        tp.cut_loop(PlainWriter(), ring, job, "cut", True, **kw)
    gc.collect()
    before = list(tp._LOOPS)
    tracemalloc.start()
    py0, c0 = tracemalloc.get_traced_memory()[0], heap_bytes()
    for ring in rings[2:]:
        tp.cut_loop(PlainWriter(), ring, job, "cut", True, **kw)  # the writer's own list is dropped at once
    gc.collect()
    py1, c1 = tracemalloc.get_traced_memory()[0], heap_bytes()
    tracemalloc.stop()
    for k in before:
        del tp._LOOPS[k]
    moves = sum(len(v) for v in tp._LOOPS.values())
    sizeof = sum(k.__sizeof__() + v.__sizeof__() for k, v in tp._LOOPS.items())
    tp._LOOPS.clear()
    return ((py1 - py0) + (c1 - c0)) / moves, sizeof / moves


def main():
    # One processor for this process and the native half alike, so that the
    # times compare (the machine is shared).
    if hasattr(os, "sched_setaffinity"):
        os.sched_setaffinity(0, {sorted(os.sched_getaffinity(0))[-1]})
    pts = contour()
    job = tp.Job(name="bench", thickness=18.0, passes=3)
    per = sum(math.dist(pts[i], pts[i + 1]) for i in range(VERTICES))
    kw = dict(tabs=[per * (k + 0.5) / 4 for k in range(4)])
    rec = tp._Rec()
    tp._cut_loop(rec, pts, job, "cut", True, **kw)
    feeds = sorted({c[2]["f"] for c in rec.calls if "f" in c[2]})
    print(f"   contour: {VERTICES} vertices, {per:.0f} mm, 3 passes, 4 tabs; "
          f"{len(rec.calls)} moves, feeds {feeds}")


    # Each writer is handed back, so that freeing it is not timed (the
    # native baseline does not time it either).
    def cold():
        tp._LOOPS.clear()
        w = TapWriter()
        tp.cut_loop(w, pts, job, "cut", True, **kw)
        return w

    def hit():
        w = TapWriter()
        tp.cut_loop(w, pts, job, "cut", True, **kw)
        return w

    def hit_python():
        w = PlainWriter()
        tp.cut_loop(w, pts, job, "cut", True, **kw)
        return w

    def replay():
        w = TapWriter()
        stored.write(w)
        return w

    # The machine is shared: the measurements take turns, so that each
    # best time comes from the same stretch of load.
    tp.cut_loop(TapWriter(), pts, job, "cut", True, **kw)
    (stored,) = tp._LOOPS.values()
    plain = t_replay = t_cold = t_hit = t_py = math.inf
    for _ in range(ROUNDS):
        p, lines = plain_writing(rec.calls, REPEATS)
        plain = min(plain, p)
        t_replay = min(t_replay, best(replay))
        t_cold = min(t_cold, best(cold))
        tp.cut_loop(TapWriter(), pts, job, "cut", True, **kw)
        t_hit = min(t_hit, best(hit))
        t_py = min(t_py, best(hit_python, REPEATS // 4))
    w = TapWriter()
    tp.cut_loop(w, pts, job, "cut", True, **kw)
    assert len(w.lines) == lines
    measured, sizeof = entry_bytes(job, kw)
    small, _ = entry_bytes(job, {}, entries=200, ring=hole)
    print(f"   plain writing from C++: {plain * 1e3:.3f} ms ({lines} lines); a stored recording written "
          f"into a TapWriter in this process: {t_replay * 1e3:.3f} ms ({t_replay / plain:.2f} x)")
    print(f"1. cold:  {t_cold * 1e3:.3f} ms = {t_cold / plain:.2f} x plain (target <= 2)")
    print(f"2. hit:   {t_hit * 1e3:.3f} ms = {t_hit / plain:.2f} x plain (target <= 1.25)")
    print(f"3. hit into a Python writer: {t_py * 1e3:.3f} ms = {t_py / plain:.2f} x plain (report only)")
    print(f"4. cache entry: {measured:.1f} bytes per recorded move measured "
          f"({sizeof:.1f} by the entries' own count; target <= 48); for 64-chord round holes "
          f"{small:.1f} (report only)")
