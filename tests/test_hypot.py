"""The C++ helpers that stand for Python's math.hypot and float powers agree
with Python to the last bit (through the numeric oracle of the C++ build)."""

import glob
import math
import pathlib
import random
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent


@pytest.fixture(scope="module")
def oracle():
    found = glob.glob(str(ROOT / "build" / "cp312-*" / "tests" / "cpp" / "pynum_oracle"))
    if not found:
        pytest.skip("the C++ build has no numeric oracle")

    def ask(lines):
        out = subprocess.run([found[0]], input="".join(f"{line}\n" for line in lines),
                             capture_output=True, text=True, check=True).stdout.split()
        return [float.fromhex(v) if v not in ("nan", "-nan", "inf", "-inf") else float(v) for v in out]

    return ask


def same(a, b):
    return a == b or (math.isnan(a) and math.isnan(b))


def test_hypot_is_pythons(oracle):
    rnd = random.Random(3)
    pairs = [(rnd.uniform(-1e3, 1e3), rnd.uniform(-1e3, 1e3)) for _ in range(20000)]
    pairs += [(rnd.uniform(-1, 1) * 10.0 ** rnd.randint(-320, 307), rnd.uniform(-1, 1) * 10.0 ** rnd.randint(-320, 307))
              for _ in range(5000)]
    pairs += [(3.0, 4.0), (0.0, -0.0), (5e-324, 5e-324), (1.7e308, 1.7e308), (math.inf, math.nan),
              (math.nan, 1.0), (-math.inf, 2.0)]
    got = oracle(f"hypot {x.hex()} {y.hex()}" for x, y in pairs)
    assert [(x, y) for (x, y), g in zip(pairs, got) if not same(g, math.hypot(x, y))] == []


def test_pow_is_pythons(oracle):
    rnd = random.Random(4)
    cases = [(rnd.uniform(-1e3, 1e3), 2.0) for _ in range(5000)] + [(rnd.uniform(0, 1e6), 0.5) for _ in range(5000)]
    got = oracle(f"pow {x.hex()} {y.hex()}" for x, y in cases)
    assert [(x, y) for (x, y), g in zip(cases, got) if g != x**y] == []
