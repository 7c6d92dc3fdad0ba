"""Whole programs from random but realistic sheets, read back move by move.

Every program a shop runs must be safe whatever the sheet holds: no rapid
move near or in the material, every move in the material a feed move with a
feed in force, no cut deeper than the job's depth and every outline cut
through, the cutter kept clear of the parts by its radius, clean text, and
the same program for the same sheet. The generator below draws small sheets
with the features a furniture shop draws (rectangles, rounded and L-shaped
parts, round holes, slots and windows inside them, a loose cut-out in the
waste, screws) and jobs with the switches a shop turns (tabs, lead-ins,
skin, finishing, milling direction, cutter, thickness, wear).

`python tests/test_program_safety.py N [FIRST]` checks N seeds from FIRST.
"""

import math
import random
import re
import sys

import pytest
from shapely.geometry import LineString, Point, box
from shapely.ops import unary_union

from brenmil import config as C
from brenmil import toolpath as tp
from brenmil.samples import l_part, rounded, slot
from brenmil.sheet import Sheet
from brenmil.verify import parse_tap

STOCK = (0.0, 0.0, 820.0, 620.0)
TOL = 0.02      # mm: coordinates are written with a few decimals
PATH_TOL = 0.05  # mm: arcs of the offsets are drawn with a few segments
_FEED = re.compile(r"F\s*([-+]?\d*\.?\d+)")


def random_case(seed):
    """A sheet and a job drawn from `seed`; the same seed gives the same case."""
    rng = random.Random(seed)
    tool_d = rng.choice([3.175, 6.0, 6.0, 8.0])
    thickness = rng.choice([6.0, 12.0, 16.0, 18.0, 18.0, 25.0])
    r = tool_d / 2
    outer, inner, clicked = [], [], []
    # Parts in a 3 x 2 grid of cells: the waste between two parts is at least
    # two cutters and a bridge wide, often hardly more, so lead-ins are crowded.
    room = 270 - (2 * tool_d + 5)
    for cx in (10.0, 280.0, 550.0):
        for cy in (10.0, 280.0):
            if rng.random() < 0.15:
                continue
            w, h = rng.uniform(70, room), rng.uniform(60, room)
            x, y = cx + rng.uniform(0, room - w), cy + rng.uniform(0, room - h)
            kind = rng.choice(["box", "rounded", "l", "strip"])
            if kind == "strip":
                # A narrow strip or a small block: little room for holes and tabs.
                kind, h = "box", rng.uniform(10, 40)
            if kind == "box":
                part = box(x, y, x + w, y + h)
            elif kind == "rounded":
                part = rounded(x, y, w, h, rng.uniform(2, min(w, h) / 3))
            else:
                part = l_part(x, y, w, h, rng.uniform(0.35, 0.6) * min(w, h))
            outer.append(part)
            if rng.random() < 0.2:
                # Tabs clicked on the bottom and top sides.
                clicked.append((part, [(x + w * 0.6, y), (x + w * 0.3, y + h) if kind != "l" else (x + 1, y + h * 0.7)]))
            for _ in range(rng.choice([0, 1, 1, 2, 3])):
                hole = _random_hole(rng, part, r, tool_d)
                if hole is not None and all(hole.buffer(tool_d + 3).disjoint(o) for o in inner):
                    inner.append(hole)
    # The bottom strip of waste holds a loose cut-out and the screws.
    if rng.random() < 0.5:
        x = rng.uniform(200, 550)
        inner.append(rng.choice([Point(x, 575).buffer(rng.uniform(r + 2, 22), quad_segs=16),
                                 rounded(x, 555, 60, 40, max(r + 0.5, 4))]))
    screws = []
    if rng.random() < 0.6:
        screws = [Point(x, 585).buffer(rng.choice([4.0, 5.0]), quad_segs=8) for x in (30.0, 790.0)]
    st = tp.CutSettings(
        tabs=rng.choice(["off", "off", "all"]),
        tab_shape=rng.choice(["flat", "ramp"]),
        tab_len=rng.choice([6.0, 8.0]),
        lead=rng.random() < 0.5,
        skin=rng.random() < 0.35,
        skin_t=rng.choice([0.3, 0.5, 0.5, 1.0]),
        finish=rng.random() < 0.3,
        dir_outer=rng.choice(["auto", "climb", "conv"]),
        dir_inner=rng.choice(["auto", "climb", "conv"]),
        slow_slots=rng.random() < 0.5,
        slow_end=rng.random() < 0.8,
        wear=rng.choice([0.0, 0.0, 0.1]),
        ramp_deg=rng.choice([3.0, 8.0, 15.0]),
        z_safe=rng.choice([0.0, 0.0, 3.0, 12.0]),
        z_screws=rng.choice([0.0, 0.0, 8.0, 20.0]),
        tab_h=rng.choice([0.0, 0.0, 2.0]),
        outer_join=rng.choice(["round", "round", "miter"]),
    )
    job = tp.Job(f"seed {seed}", thickness, tool_d=tool_d, passes=rng.choice([1, 2, 3, 4]), stock=STOCK,
                 settings=st)
    return (lambda: Sheet(outer=list(outer), inner=list(inner), screws=list(screws),
                          manual_tabs=list(clicked))), job


def _random_hole(rng, part, r, tool_d):
    x0, y0, x1, y1 = part.bounds
    for _ in range(20):
        kind = rng.choice(["round", "slot", "window"])
        x, y = rng.uniform(x0, x1), rng.uniform(y0, y1)
        if kind == "round":
            hole = Point(x, y).buffer(rng.uniform(r + 1.5, 20), quad_segs=16)
        elif kind == "slot":
            a = rng.uniform(0, math.pi)
            half = rng.uniform(8, 40)
            hole = slot(x - half * math.cos(a), y - half * math.sin(a), x + half * math.cos(a),
                        y + half * math.sin(a), rng.uniform(tool_d + 1.0, 14))
        else:
            hole = rounded(x, y, rng.uniform(25, 60), rng.uniform(25, 60), r + rng.uniform(0.5, 6))
        # A web of at least two cutters between the hole and the outline.
        if part.buffer(-(2 * tool_d + 4)).contains(hole):
            return hole
    return None


def program(case):
    make_sheet, job = case
    sheet = make_sheet()
    return sheet, tp.generate(sheet, job)


def check_program(case):
    """Every safety property of the program of one case; a failure names the line."""
    make_sheet, job = case
    sheet, res = program(case)
    text = res.writer.text()
    lines = text.splitlines()
    depth, r, zs = job.depth, job.r, job.zs
    assert depth <= job.thickness + C.OVERCUT + 1e-9
    lowest_safe = min(zs, job.z_screws, job.park_z)

    # Clean text, header first, footer last.
    for n, ln in enumerate(lines, 1):
        assert not re.search(r"nan|inf", ln, re.I) or ln.startswith("("), f"line {n}: {ln}"
    assert lines[0] == f"({job.name})" and lines[1].startswith("(Material Size) ")
    assert lines[2].startswith("(Tool Number:1) ") and lines[3].startswith("(")
    assert lines[4] == "G21 G49 G80 G90" and lines[5].startswith("G0Z") and float(lines[5][3:]) > 0
    assert lines[-2:] == ["M5", "M30"]

    moves = parse_tap(text).moves
    assert moves and moves[0].line == 6, "the first motion is the start height"
    if len(moves) > 1:
        first = moves[1]
        assert first.g == 0 and first.z >= lowest_safe, f"line {first.line}: first approach"

    st = job.settings
    skin_floor = -(depth - st.skin_t) if st.skin and not res.blockers else None
    # Rings shorter than the cutter's circumference round which a ramp would
    # wind more than 20 times are entered straight down, at the plunge feed.
    lv = [0.0] + job.levels()
    longest_ramp = job.ramp_len(max(a - b for a, b in zip(lv, lv[1:])))
    tiny = [c for c in (h.buffer(-r, quad_segs=16) for h in list(sheet.inner) + list(sheet.screws))
            if not c.is_empty and c.length * 20 < longest_ramp and c.length < 2 * math.pi * r]
    tiny = unary_union([c.boundary for c in tiny]).buffer(0.01) if tiny else None
    feed = None
    z = None
    cutting = []          # (segment, z at its end, z at its start) of feed moves in the material
    fed_lines = {}
    for n, ln in enumerate(lines, 1):
        if not ln.startswith("("):
            m = _FEED.search(ln)
            if m:
                feed = float(m.group(1))
        fed_lines[n] = feed
    for mv in moves:
        z_prev, z = z, mv.z
        where = f"line {mv.line}: {lines[mv.line - 1]}"
        assert mv.g in (0, 1), where
        assert z is not None and z >= -depth - 1e-9, where
        if mv.g == 0:
            # A rapid never ends at or below the sheet top, and never moves
            # sideways unless it starts and ends at a safe height.
            assert z > 0, where
            if mv.x0 is not None and (mv.x0, mv.y0) != (mv.x, mv.y):
                assert z_prev is not None and min(z_prev, z) >= lowest_safe, where
        else:
            assert fed_lines[mv.line] is not None and fed_lines[mv.line] > 0, where
            if z < 0 and z < z_prev and (mv.x0, mv.y0) == (mv.x, mv.y):
                # Straight down only into a kerf already cut (through the
                # cut of the first stage to the skin) or into a ring too
                # short for a ramp, at the plunge feed.
                into_kerf = skin_floor is not None and z >= skin_floor - 1e-6
                assert into_kerf or (tiny is not None and tiny.contains(Point(mv.x, mv.y))), where
                assert fed_lines[mv.line] == job.settings.f_plunge, where
            if min(z, z_prev) < 0 and mv.x0 is not None:
                seg = LineString([(mv.x0, mv.y0), (mv.x, mv.y)]) if (mv.x0, mv.y0) != (mv.x, mv.y) \
                    else Point(mv.x, mv.y)
                cutting.append((seg, z, z_prev))
    through = bool(sheet.outer or sheet.inner or sheet.screws)
    if not (res.blockers or not through):
        assert min(mv.z for mv in moves) == pytest.approx(-depth, abs=1e-3)

    # The cutter never cuts into what is kept, the parts less their cut-outs:
    # its centre stays a radius away from them.
    parts = unary_union(sheet.outer) if sheet.outer else None
    if parts is not None and cutting:
        kept = parts.difference(unary_union(sheet.inner)) if sheet.inner else parts
        core = kept.buffer(r - TOL, quad_segs=16)
        for seg, z_end, _ in cutting:
            assert not seg.intersects(core), f"cutter in a part at {seg.wkt[:80]}, Z {z_end}"

    # Every outline and cut-out is cut through all round, but where its tabs
    # hold it: the tool centre at the full depth follows the offset of the
    # drawn contour by the cutter radius.
    if not res.blockers:
        bottom = unary_union([seg for seg, z_end, z_start in cutting
                              if z_end <= -depth + 1e-6 and z_start <= -depth + 1e-6])
        near = bottom.buffer(PATH_TOL)
        held = unary_union(sheet.tabs).buffer(r + 1.0) if sheet.tabs else None
        for contour, grow in [(p, r) for p in sheet.outer] + [(h, -r) for h in sheet.inner]:
            if grow > 0 and job.settings.outer_join != "round":
                ideal = contour.buffer(grow, join_style="mitre", mitre_limit=10.0)
            else:
                ideal = contour.buffer(grow, quad_segs=16)
            if ideal.is_empty or ideal.geom_type != "Polygon":
                continue
            rest = ideal.exterior.difference(near)
            if held is not None:
                rest = rest.difference(held)
            assert rest.length < 0.1, f"contour not cut through along {rest.wkt[:120]}"

    # Off the blank the cutter is below the sheet top only on the tool-centre
    # path of a contour that itself reaches over the edge, never on a lead-in.
    x0, y0, x1, y1 = job.box
    off = [(mv.x, mv.y) for mv in moves if mv.g == 1 and mv.z < 0 and not (x0 <= mv.x <= x1 and y0 <= mv.y <= y1)]
    if off:
        paths = unary_union([c.buffer(g, quad_segs=16).boundary
                             for c, g in [(p, r) for p in sheet.outer] + [(h, -r) for h in sheet.inner]])
        for x, y in off:
            assert paths.distance(Point(x, y)) < PATH_TOL, f"cutting off the blank at ({x:.3f}, {y:.3f})"

    # The same sheet gives the same program, also when it is served from the
    # recorded contours.
    assert program(case)[1].writer.text() == text
    return res


FAST = list(range(12))


@pytest.mark.parametrize("seed", FAST)
def test_random_sheets_make_safe_programs(seed):
    check_program(random_case(seed))
    tp._LOOPS.clear()


def main(argv):
    count = int(argv[1]) if len(argv) > 1 else 300
    first = int(argv[2]) if len(argv) > 2 else 0
    failed = 0
    for seed in range(first, first + count):
        try:
            check_program(random_case(seed))
        except AssertionError as e:
            failed += 1
            print(f"seed {seed}: {str(e).splitlines()[0][:300]}")
        tp._LOOPS.clear()
    print(f"{count} sheets, {failed} failed")


if __name__ == "__main__":
    main(sys.argv)
