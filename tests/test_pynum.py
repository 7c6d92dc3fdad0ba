"""The C++ numeric helpers held against Python's own arithmetic."""

import math
import os
import pathlib
import random
import subprocess

from brenmil.tapwriter import num

ROOT = pathlib.Path(__file__).resolve().parent.parent


# The build whose oracle answers: scripts/test names it, the plain build by default.
BUILD = pathlib.Path(os.environ.get("BRENMIL_BUILD_DIR", ROOT / "build" / "release"))


def oracle(lines):
    exe = BUILD / "tests" / "cpp" / "pynum_oracle"
    assert exe.is_file(), f"{exe} is not built (scripts/test builds it)"
    out = subprocess.run([exe], input="\n".join(lines) + "\n", capture_output=True, text=True,
                         check=True).stdout
    return out.splitlines()


def h(x):
    return x.hex() if math.isfinite(x) else repr(x)


def floats(lines):
    # repr tells -0.0 from 0.0 and shows every bit of the value.
    return [repr(float.fromhex(t)) for t in lines]


def numbers(seed, n=3000):
    rnd = random.Random(seed)
    out = [0.0, -0.0, 1e-20, -1e-20, 0.5, 1.5, 2.5, -2.5, 525.0, 12.5, -15.0, 0.0625, 2.675,
           1e16, 1e15 + 0.5, 4503599627370497.0, 1e300, 5e-324, 0.1, 0.0005, 0.00005, 123456.0005]
    for _ in range(n):
        kind = rnd.random()
        if kind < 0.3:
            out.append(rnd.uniform(-1e4, 1e4))
        elif kind < 0.5:
            out.append(round(rnd.uniform(-1e4, 1e4), rnd.randint(0, 4)))      # decimal ties
        elif kind < 0.7:
            out.append(rnd.randint(-100000, 100000) / 2 ** rnd.randint(0, 12))  # exact halves
        else:
            out.append(math.ldexp(rnd.random(), rnd.randint(-60, 60)) * rnd.choice((1, -1)))
    return out


def test_floored_remainder_and_division():
    xs = numbers(1)
    divs = [10.0, -3.0, 0.7, 360.0, 1e-3]
    qs = [f"mod {h(x)} {h(d)}" for x in xs for d in divs] + [f"div {h(x)} {h(d)}" for x in xs for d in divs]
    want = [(x % d).hex() for x in xs for d in divs] + [(x // d).hex() for x in xs for d in divs]
    assert floats(oracle(qs)) == [repr(float.fromhex(t)) for t in want]


def test_rounding():
    xs = numbers(2)
    ns = [-3, -1, 0, 1, 2, 3, 6]
    got = oracle([f"round {h(x)} {n}" for x in xs for n in ns])
    assert floats(got) == [repr(round(x, n)) for x in xs for n in ns]
    # round(x) is an integer in Python: compare values, not the sign of zero.
    got = [float.fromhex(t) for t in oracle([f"rint {h(x)}" for x in xs])]
    assert got == [round(x) for x in xs]


def test_sums():
    rnd = random.Random(3)
    cases = [[0.1] * 10, [1e100, 1.0, -1e100], [1e-16, 1.0, 1e16], [7.1, 7.1, 7.09996], []]
    for _ in range(400):
        cases.append([rnd.choice((1, -1)) * math.ldexp(rnd.random(), rnd.randint(-40, 40))
                      for _ in range(rnd.randint(1, 30))])
    got = oracle([" ".join(["fsum"] + [h(x) for x in c]) for c in cases]
                 + [" ".join(["sum"] + [h(x) for x in c]) for c in cases])
    want = [math.fsum(c) for c in cases] + [float(sum(c)) for c in cases]
    assert floats(got) == [repr(x) for x in want]


def test_text_forms():
    xs = numbers(4, 1500) + [math.inf, -math.inf, 1e-5, 1e-4, 1e6, 123456789.0, 1e22, 0.3]
    specs = [("f1", ".1f"), ("f3", ".3f"), ("f4", ".4f"), ("g", "g")]
    got = oracle([f"{op} {h(x)}" for x in xs for op, _ in specs] + [f"repr {h(x)}" for x in xs])
    want = [format(x, spec) for x in xs for _, spec in specs] + [repr(x) for x in xs]
    assert got == want


def test_num_matches_three_decimal_rounding():
    xs = [x for x in numbers(5) if abs(x) < 1e15]
    for x in xs:
        text = format(x, ".3f").rstrip("0").rstrip(".")
        assert num(x) == ("0" if text in ("-0", "") else text)


def test_hypot_and_powers():
    # The C library's hypot differs from math.hypot in the last bit now and
    # then; lengths along rings must be Python's.
    rnd = random.Random(6)
    pairs = [(rnd.uniform(-1e3, 1e3), rnd.uniform(-1e3, 1e3)) for _ in range(20000)]
    pairs += [(math.ldexp(rnd.random(), rnd.randint(-1070, 1020)), math.ldexp(rnd.random(), rnd.randint(-1070, 1020)))
              for _ in range(5000)]
    pairs += [(3.0, 4.0), (0.0, -0.0), (5e-324, 5e-324), (1.7e308, 1.7e308), (math.inf, math.nan),
              (math.nan, 1.0), (-math.inf, 2.0)]
    got = oracle([f"hypot {h(x)} {h(y)}" for x, y in pairs])
    assert floats(got) == [repr(math.hypot(x, y)) for x, y in pairs]
    bases = [x for x in numbers(7) if abs(x) < 1e150]
    got = oracle([f"pow {h(x)} {h(2.0)}" for x in bases] + [f"pow {h(abs(x))} {h(0.5)}" for x in bases])
    assert floats(got) == [repr(x ** 2.0) for x in bases] + [repr(abs(x) ** 0.5) for x in bases]


def sort_keys(seed):
    # Runs up, down and level, as real keys come (manual numbers, ties), with
    # NaN mixed in at several rates: short lists are sorted by binary
    # insertion alone, long ones also merge their runs with galloping.
    rnd = random.Random(seed)
    yield from ([], [1.0], [math.nan, 1.0, 0.0], [2.0, 1.0, math.nan, 0.5, math.inf, -0.0, 0.0, -math.inf])
    for _ in range(300):
        n = rnd.choice([2, 3, 7, 63, 64, 65, 200, 1000])
        nan_share = rnd.choice([0.0, 0.01, 0.1, 0.5])
        keys = []
        while len(keys) < n:
            step, x = rnd.choice([1.0, -1.0, 0.0]), float(rnd.randint(-50, 50))
            for _ in range(rnd.randint(1, 100)):
                keys.append(math.nan if rnd.random() < nan_share else x)
                x += step * rnd.choice([0, 1, 1, 3])
        yield keys[:n]


def test_sorted_order_matches_python():
    cases = list(sort_keys(8))
    got = oracle(["sort " + " ".join(h(x) for x in keys) for keys in cases])
    want = [" ".join(map(str, sorted(range(len(keys)), key=keys.__getitem__))) for keys in cases]
    bad = [(keys, g) for keys, g, w in zip(cases, got, want) if g != w]
    assert not bad[:3]


def test_capitalize_matches_python():
    # Every code point of the planes that hold cased or case-ignorable
    # characters: alone (its title case), and round a capital sigma, whose
    # final or medial form depends on what stands before and after it. Line
    # breaks would split the oracle's answer.
    breaks = {ord(c) for c in "\n\r\v\f\x1c\x1d\x1e\x85\u2028\u2029"}
    cps = [c for c in [*range(0x20000), *range(0xE0000, 0xE1000)]
           if not 0xD800 <= c <= 0xDFFF and c not in breaks]
    texts = [chr(c) for c in cps] + ["Α" + chr(c) + "Σ" for c in cps] + ["ΑΣ" + chr(c) for c in cps]
    texts += ["фанера", "МДФ", "лдсп", "ВВОД ЧЕРЕЗ ОТХОД 5 ММ", "ßtraße", "ǆemal", "ΟΔΟΣ", "ΟΔΟΣ.",
              "ΑΣ'Β", "ΑΣ'", "Σ", "ΑΣ\u0345", "Α\u0345Σ", "ΑΣΑ", "1Σ", "ﬁle", "İSTANBUL", "\U00010400\U00010401", ""]
    got = oracle(["cap " + " ".join(f"{ord(c):x}" for c in t) for t in texts])
    bad = [(t, g) for t, g in zip(texts, got) if g != t.capitalize()]
    assert not bad[:10]
