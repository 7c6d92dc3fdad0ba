"""Runs the benchmarks: python bench/run.py [name ...] (all of bench_*.py by default).

Each bench_NAME.py defines main(), which prints its own figures.
"""

import importlib
import pathlib
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent


def main(names):
    sys.path.insert(0, str(HERE))
    found = sorted(p.stem[len("bench_"):] for p in HERE.glob("bench_*.py"))
    for name in names or found:
        if name not in found:
            sys.exit(f"no benchmark {name!r}; have: {', '.join(found)}")
        print(f"== {name}")
        t0 = time.perf_counter()
        importlib.import_module(f"bench_{name}").main()
        print(f"   ({time.perf_counter() - t0:.1f} s)")


if __name__ == "__main__":
    main(sys.argv[1:])
