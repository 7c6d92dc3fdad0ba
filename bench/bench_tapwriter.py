"""One million G1 moves through TapWriter: from C++ directly and from Python."""

import glob
import math
import pathlib
import subprocess
import time

from brenmil.tapwriter import TapWriter

ROOT = pathlib.Path(__file__).resolve().parent.parent
N = 1_000_000


def from_cpp():
    exe = sorted(glob.glob(str(ROOT / "build" / "cp312-*" / "bench" / "cpp" / "bench_tapwriter")))[0]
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
    return N / s, len(w.lines)


def main():
    cpp, lines_c = from_cpp()
    py, lines_p = from_python()
    print(f"   C++:    {cpp / 1e6:6.2f} M moves/s ({lines_c} lines)")
    print(f"   Python: {py / 1e6:6.2f} M moves/s ({lines_p} lines)")
