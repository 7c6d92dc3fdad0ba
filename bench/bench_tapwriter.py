"""One million G1 moves through TapWriter: from C++ directly and from Python;
then what reading the program costs at that size: `len(w.lines)`, the last
line, and `text()`."""

import math
import pathlib
import subprocess
import time

from brenmil.tapwriter import TapWriter

ROOT = pathlib.Path(__file__).resolve().parent.parent
N = 1_000_000


def from_cpp():
    exe = ROOT / "build" / "bench" / "bench" / "cpp" / "bench_tapwriter"  # built by scripts/bench
    n, s, lines = subprocess.run([exe, str(N)], capture_output=True, text=True, check=True).stdout.split()
    return int(n) / float(s), int(lines)


def from_python():
    w = TapWriter()
    move = w.move
    t0 = time.perf_counter()
    for i in range(N):
        a = i * 0.01
        move("G1", x=500.0 + 400.0 * math.cos(a), y=300.0 + 250.0 * math.sin(a),
             z=-0.001 * (i % 18000), f=900 if i % 50 == 0 else 1800)
    s = time.perf_counter() - t0
    return N / s, w


def per_call(fn, reps):
    t0 = time.perf_counter()
    for _ in range(reps):
        fn()
    return (time.perf_counter() - t0) / reps


def main():
    cpp, lines_c = from_cpp()
    py, w = from_python()
    print(f"   C++:    {cpp / 1e6:6.2f} M moves/s ({lines_c} lines)")
    print(f"   Python: {py / 1e6:6.2f} M moves/s ({len(w.lines)} lines)")
    t_len = per_call(lambda: len(w.lines), 100_000)
    t_last = per_call(lambda: w.lines[-1], 100_000)
    t_text = per_call(w.text, 5)
    print(f"   len(w.lines) {t_len * 1e9:8.0f} ns   w.lines[-1] {t_last * 1e9:6.0f} ns   "
          f"text() {t_text * 1e3:6.1f} ms  (at {len(w.lines)} lines)")
