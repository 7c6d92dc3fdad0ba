"""The operation writers: engraving, V-carving and drilling, written through
the program writer and read back as moves."""

import dataclasses
import math

import pytest
from shapely.geometry import MultiPolygon, Point, Polygon, box

from brenmil import ops
from brenmil import toolpath as tp
from brenmil.tapwriter import TapWriter
from brenmil.verify import parse_tap

JOB = tp.Job("Полка", 18.0)
RING_WITH_HOLE = Polygon([(0, 0), (60, 0), (60, 40), (0, 40)], [[(20, 10), (40, 10), (40, 30), (20, 30)]])


def run(write, op, *extra):
    w, log = TapWriter(), []
    n = write(w, op, JOB, log, *extra)
    return n, w, log, parse_tap(w.text()).moves


CASES = {
    "engrave": (ops.write_engrave, ops.Engrave([([(5, 5), (50, 5), (50, 30)], "A"), ([(70, 70), (90, 90)], None)]), ()),
    "vcarve": (ops.write_vcarve, ops.VCarve(RING_WITH_HOLE), ()),
    "drill": (ops.write_drill, ops.Drill([(30, 30), (10, 10), (80, 5)]), ((0.0, 0.0),)),
}


@pytest.mark.parametrize("name", CASES)
def test_moves_are_safe(name):
    # The shop's rule: no move across the sheet below the safe height, every
    # descent at a feed, and the cutter lifted at the end.
    write, op, extra = CASES[name]
    n, w, log, moves = run(write, op, *extra)
    assert n > 0 and moves
    assert moves[0].g == 0 and moves[0].x is None and moves[0].z == JOB.zs
    z = JOB.zs
    for m in moves:
        travels = m.x0 is not None and (m.x, m.y) != (m.x0, m.y0)
        if m.g == 0:
            assert m.z == JOB.zs, m
            assert not travels or z == JOB.zs, f"rapid across the sheet at Z{z}: {m}"
        else:
            assert m.g == 1
        z = m.z
    assert moves[-1].z == JOB.zs and w.z == JOB.zs
    plunges = [line for line in w.lines if line.startswith("G1Z")]
    assert plunges and all(f"F{JOB.settings.f_plunge}" in line for line in plunges[:1])
    assert log and all(isinstance(r, dict) for r in log)


def test_engrave_scores_every_path_of_two_points_at_a_shallow_depth():
    op = ops.Engrave([([(0, 0)], "dot"), ([(5, 5), (50, 5)], "a"), ([], "none"), ([(0, 20), (10, 20), (10, 30)], "b")])
    n, _, _, moves = run(ops.write_engrave, op)
    assert n == 2
    cutting = [m for m in moves if m.g == 1 and m.z < 0]
    assert {m.z for m in cutting} == {-ops.ENGRAVE_DEPTH}
    assert [(m.x, m.y) for m in cutting if m.x0 is not None and (m.x, m.y) != (m.x0, m.y0)] == [
        (50, 5), (10, 20), (10, 30)]


def test_engrave_without_paths_writes_nothing():
    n, w, _, _ = run(ops.write_engrave, ops.Engrave([([(1, 1)], None)]))
    assert n == 0 and w.lines == [] and w.x is None


def test_drill_goes_nearest_first_from_the_given_point_through_the_job_depth():
    op = ops.Drill([(100, 0), (10, 0), (0, 50), (40, 0)])
    n, _, _, moves = run(ops.write_drill, op, (0.0, 0.0))
    assert n == 4
    bottoms = [(m.x, m.y) for m in moves if m.z == -JOB.depth]
    assert bottoms == [(10, 0), (40, 0), (100, 0), (0, 50)]
    assert sorted({m.z for m in moves if m.g == 1}, reverse=True) == [float(tp.num(z)) for z in JOB.levels()]
    assert run(ops.write_drill, ops.Drill([]), (5.0, 5.0))[0] == 0


def test_vcarve_follows_the_region_inset_by_the_groove_half_width():
    n, _, _, moves = run(ops.write_vcarve, ops.VCarve(RING_WITH_HOLE))
    assert n == 2  # the outline and the hole's ring
    cut = [m for m in moves if m.g == 1 and m.z < 0]
    assert {m.z for m in cut} == {-ops.VCARVE_DEPTH}
    # Every point of the groove lies inside the area, its half width from the edge.
    assert all(RING_WITH_HOLE.contains(Point(m.x, m.y)) for m in cut)
    assert all(math.isclose(RING_WITH_HOLE.boundary.distance(Point(m.x, m.y)), ops.VCARVE_DEPTH, abs_tol=1e-3)  # written to 0.001 mm
               for m in cut)


@pytest.mark.parametrize("region", [box(0, 0, 1.5, 40), Polygon(), MultiPolygon()], ids=["narrow", "empty", "no parts"])
def test_vcarve_of_a_region_too_narrow_builds_nothing(region):
    n, w, _, _ = run(ops.write_vcarve, ops.VCarve(region))
    assert n == 0 and w.x is None


def test_records_as_the_driver_uses_them():
    assert [t.__name__ for t in (ops.Engrave, ops.Drill, ops.VCarve)] == ["Engrave", "Drill", "VCarve"]
    v = ops.VCarve(MultiPolygon([box(0, 0, 10, 10), box(20, 0, 30, 10)]), tool="6x22")
    part = dataclasses.replace(v, region=v.region.geoms[1])
    assert part.tool == "6x22" and part.region.equals(box(20, 0, 30, 10)) and v.region.geom_type == "MultiPolygon"
