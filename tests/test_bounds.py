"""Bounded work: outlines of any size in the index of outlines already cut,
and every count that sizes work refused above its bound before the work
begins. Each case runs in a child process with a time limit (and, on the
plain build, a memory limit), so that a regression fails instead of holding
the suite or filling the machine's memory."""

import json
import math
import os
import subprocess
import sys
import textwrap

import pytest

from brenmil import config as C

SANITIZED = bool(os.environ.get("BRENMIL_SANITIZED"))
TIME_LIMIT = 240 if SANITIZED else 60

PASSES = "Укажите не больше 10000 проходов."
RAMP = "Рампа делает больше 100000 кругов по контуру: увеличьте угол рампы."
LEVELS = "Выборка глубже 10000 проходов: увеличьте шаг по глубине."
RINGS = "Выборка больше 100000 колец: увеличьте шаг выборки в сторону."
ROWS = "Выборка больше 1000000 строк: увеличьте шаг выборки в сторону."

# The child's common part: a memory limit where the allocator can fail (the
# sanitizers' allocator reserves far more address space than it uses), the
# modules, and helpers that give a refusal's text and the lines a writer got.
PRELUDE = """
import json, os, resource
if not os.environ.get("BRENMIL_SANITIZED"):
    resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
from shapely.geometry import box
from brenmil import pocket as pk
from brenmil import toolpath as tp
from brenmil.sheet import Sheet
from brenmil.tapwriter import TapWriter

PART = box(100, 100, 400, 300)

def job(**kw):
    return tp.Job("t", kw.pop("thickness", 18.0), stock=(0.0, 0.0, 2500.0, 1250.0), **kw)

def refusal(call):
    try:
        call()
    except ValueError as e:
        return str(e)
    return None

def refusal_and_lines(call):
    w = TapWriter()
    return [refusal(lambda: call(w)), list(w.lines)]
"""


def in_child(code):
    """The JSON the child prints as its last line, from `result`."""
    src = PRELUDE + textwrap.dedent(code) + "\nprint(json.dumps(result))\n"
    try:
        r = subprocess.run([sys.executable, "-c", src], capture_output=True, text=True, timeout=TIME_LIMIT)
    except subprocess.TimeoutExpired:
        pytest.fail(f"no answer within {TIME_LIMIT} s")
    assert r.returncode == 0, r.stderr[-3000:]
    return json.loads(r.stdout.splitlines()[-1])


# -- Outlines of any size beside ordinary parts -------------------------------------

def test_the_outline_of_2e15_mm_beside_a_part():
    got = in_child("""
        part, wide = box(10, 10, 310, 210), box(-1e15, -1e15, 1e15, 1e15)
        res = tp.generate(Sheet(outer=[part, wide]), job())
        alone = tp.generate(Sheet(outer=[part]), job())
        lines = list(res.writer.lines)
        result = [res.counts["детали"], res.starts[0] == alone.starts[0],
                  any(ln.startswith("G1X-1000000000000003") for ln in lines), lines[-1]]
    """)
    assert got == [2, True, True, "M30"]


# Parts cut in their numbers' order: a small one, the outline of the row, then
# PART, whose entry is chosen by its distance from the outlines cut before
# it. An outline whose cells no index can count must give the same entry as
# its twin, a modest outline at the same distances from PART.
@pytest.mark.parametrize(
    "outline, twin, matters",
    [
        # A strip just above PART, its cells beyond counting; then beyond
        # the numbers of any cell.
        ("box(-1e15, 320, 1e15, 321)", "box(-1e4, 320, 1e4, 321)", True),
        ("box(-1e20, 320, 1e20, 321)", "box(-1e4, 320, 1e4, 321)", True),
        # A part far beyond the numbers of any cell, itself measured from
        # the part before it, and too far to change PART's entry.
        ("box(2e18, 0, 2e18 + 1e4, 1e4)", None, False),
    ],
)
def test_outlines_of_any_size_in_the_index_of_cut_outlines(outline, twin, matters):
    got = in_child(f"""
        def start(extra):
            first = box(150, 20, 350, 60)
            outer = [first] + ([extra] if extra is not None else []) + [PART]
            numbers = {{o: n for n, o in enumerate(outer, 1)}}
            res = tp.generate(Sheet(outer=outer, priorities=numbers), job())
            assert res.counts["детали"] == len(outer)
            return list(res.starts[-1][:2])
        result = [start({outline}), start({twin}), start(None)]
    """)
    wide, same, none = got
    assert wide == same
    assert (wide != none) == matters


# -- Counts that size work ---------------------------------------------------------

STEPDOWN_PASSES = math.ceil((18.0 + C.OVERCUT) / 1e-6 - 1e-9)


@pytest.mark.parametrize(
    "code, want",
    [
        # Pass counts: the job reports the count it was given or asked for;
        # its levels and the program refuse it.
        ("j = job(tool_stepdown=1e-6)\n"
         "result = [j.passes, refusal(j.levels), refusal(lambda: tp.generate(Sheet(outer=[PART]), j))]",
         [STEPDOWN_PASSES, PASSES, PASSES]),
        ("result = refusal(lambda: tp.generate(Sheet(outer=[PART]), job(thickness=1e9)))", PASSES),
        ("result = refusal(lambda: tp.generate(Sheet(outer=[PART]), job(thickness=2**31)))", PASSES),
        ("result = [len(tp.pass_levels(10, 10000)), refusal(lambda: tp.pass_levels(10, 10001)),"
         " refusal(lambda: tp.pass_levels(10, 2**40))]",
         [10000, PASSES, PASSES]),
        ("result = refusal(lambda: tp._skin_levels(job(passes=20000, settings=tp.CutSettings(skin=True))))",
         PASSES),
        # The program refuses the count before its first line.
        ("made = []\n"
         "class Kept(TapWriter):\n"
         "    def __init__(self):\n"
         "        super().__init__()\n"
         "        made.append(self)\n"
         "tp.TapWriter = Kept\n"
         "msg = refusal(lambda: tp.generate(Sheet(outer=[PART]), job(passes=10001)))\n"
         "result = [msg, [list(w.lines) for w in made]]",
         [PASSES, [[]]]),
        # Ramps: at a billionth of a degree the ramp winds round PART some 3e8 times.
        ("result = refusal(lambda: tp.generate(Sheet(outer=[PART]), job(settings=tp.CutSettings(ramp_deg=1e-9))))",
         RAMP),
        ("ring = [(0.0, 0.0), (300.0, 0.0), (300.0, 200.0), (0.0, 200.0), (0.0, 0.0)]\n"
         "j = job(settings=tp.CutSettings(ramp_deg=1e-9))\n"
         "result = refusal_and_lines(lambda w: tp.cut_loop(w, ring, j, 'cut', False))",
         [RAMP, []]),
        # Pocket levels.
        ("result = [len(pk.levels_for(20000, 2.0)), refusal(lambda: pk.levels_for(1e9, 2.0))]", [10000, LEVELS]),
        ("result = refusal_and_lines(lambda w: pk.write(w, pk.Pocket(box(0, 0, 100, 100), depth=1e9), job(), []))",
         [LEVELS, []]),
        ("p = pk.Pocket(box(0, 0, 100, 100), depth=5.0, pass_count=2**31)\n"
         "result = refusal_and_lines(lambda w: pk.write(w, p, job(), []))",
         [PASSES, []]),
        ("p = pk.Pocket(box(500, 100, 600, 200), depth=1e9)\n"
         "result = refusal(lambda: tp.generate(Sheet(user=[p]), job()))",
         LEVELS),
        # Pocket rings and rows.
        ("p = pk.Pocket(box(0, 0, 300, 300), depth=5.0, stepover=1e-6)\n"
         "result = refusal_and_lines(lambda w: pk.write(w, p, job(), []))",
         [RINGS, []]),
        ("result = refusal(lambda: pk.rings(box(0, 0, 100, 100), 3.0, 1e-12))", RINGS),
        ("result = refusal(lambda: pk.plan(box(0, 0, 100, 100), 3.0, 1e-12, True, 0.0, 0.01))", RINGS),
        ("result = refusal(lambda: pk.line_chains(box(0, 0, 10, 1001), 1e-12))", ROWS),
        ("wide = box(-1e15, -1e15, 1e15, 1e15)\n"
         "result = [refusal(lambda: pk.plan(wide, 3.0, 5.0, True, 0.0, 0.01, 'raster')),\n"
         "          refusal_and_lines(lambda w: pk.write(w, pk.Pocket(wide, depth=5.0), job(), []))]",
         [ROWS, [RINGS, []]]),
    ],
    ids=["stepdown 1e-6", "thickness 1e9", "thickness 2**31", "pass_levels", "skin levels",
         "before the first line", "ramp in generate", "ramp in cut_loop", "levels_for", "pocket depth",
         "pocket pass_count", "pocket in generate", "stepover 1e-6", "rings 1e-12", "plan 1e-12",
         "rows 1e-12", "2e15-wide pocket"],
)
def test_counts_that_size_work_are_bounded(code, want):
    assert in_child(code) == want
