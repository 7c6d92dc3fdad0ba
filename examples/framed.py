"""A whole framed program for one part of the sample sheet: the header with
the job summary, the screw holes drilled, the first approach, the cut-out
and the outline cut through, and the footer; beside it the air-frame
program that flies the cutter round all of the sheet's work. Both go to
out/ (framed.tap, air_frame.tap)."""

import pathlib
import types

from shapely.geometry import Point, box

from brenmil import toolpath as tp
from brenmil.tapwriter import TapWriter

OUT = pathlib.Path(__file__).resolve().parent.parent / "out"


def sample_sheet():
    # A side panel with a handle slot, held by four screws in the waste.
    panel = box(100, 100, 700, 500)
    slot = box(350, 420, 450, 450).buffer(5, quad_segs=8)
    screws = [Point(x, y).buffer(2.5, quad_segs=8) for x, y in ((60, 60), (740, 60), (740, 540), (60, 540))]
    return types.SimpleNamespace(outer=[panel], inner=[slot], screws=screws, other_tools={}, pockets=[],
                                 vcarves=[], engraves=[], drills=[])


def framed_program(sheet, job):
    w = TapWriter()
    tp.header(w, job, tp.describe(job), screws=True)
    w.raw("(1 Отверстия под саморезы)")
    for screw in sheet.screws:
        c = screw.centroid
        tp.first_move(w, [(c.x, c.y)], job.zs)
        tp.drill(w, (c.x, c.y), job)
    px, py = tp.screw_pause_xy(job, sheet.screws)
    w.raw(f"(пауза над X{tp.num(px)} Y{tp.num(py)})")
    w.raw("(2 Детали от мелких к крупным: пазы, ручки, отверстия, затем контур детали)")
    for shape, inside in ((sheet.inner[0], True), (sheet.outer[0], False)):
        ring = tp.start_at(tp.offset_rings(shape, inside, job.r, job.climb_of(inside))[0])
        tp.first_move(w, ring, job.zs)
        tp.cut_loop(w, ring, job, "hole" if inside else "cut", True, levels=job.levels())
    tp.footer(w, job)
    return w.text()


def main():
    sheet = sample_sheet()
    job = tp.Job("Боковина (левая)", 18.0, tool_label="6x22", stock=(0.0, 0.0, 800.0, 600.0),
                 settings=tp.CutSettings(air_margin=5.0))
    text = framed_program(sheet, job)
    frame = tp.air_frame(sheet, job)
    OUT.mkdir(exist_ok=True)
    (OUT / "framed.tap").write_text(text + "\n", encoding="utf-8")
    (OUT / "air_frame.tap").write_text(frame + "\n", encoding="utf-8")
    lines = text.splitlines()
    print("\n".join(lines[:7]))
    print(f"... {len(lines)} строк: {OUT / 'framed.tap'}")
    print(frame.splitlines()[3])
    print(f"рамка по воздуху: {OUT / 'air_frame.tap'}")


if __name__ == "__main__":
    main()
