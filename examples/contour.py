"""One part cut as the contour loop cuts it: a 300 x 200 panel with rounded
corners, a round hole and a handle slot. The rings come from the contour
geometry (tool-centre offsets, entry points, tabs and the lead-in of the
part); every contour goes through cut_loop into one TapWriter, cut-outs
first, then the part on its tabs with a lead-in. The program goes to
out/contour.tap."""

import pathlib

from shapely.geometry import LineString, Point, box

from brenmil import toolpath as tp
from brenmil.tapwriter import TapWriter

OUT = pathlib.Path(__file__).resolve().parent.parent / "out"


def main():
    job = tp.Job("Панель с ручкой", 18.0, stock=(0.0, 0.0, 600.0, 400.0),
                 settings=tp.CutSettings(tabs="auto", tab_count=4, tab_len=8.0, tab_shape="ramp", lead=True))
    st = job.settings
    part = box(150, 100, 450, 300).buffer(12, quad_segs=8, join_style="round").buffer(-12, quad_segs=8)
    hole = Point(220, 200).buffer(15, quad_segs=16)
    slot = LineString([(320, 250), (400, 250)]).buffer(10, quad_segs=8)

    w = TapWriter()
    tp.header(w, job, tp.describe(job))
    for name, shape, mode in (("отверстие", hole, "hole"), ("паз ручки", slot, "cut")):
        ring = tp.start_at(tp.offset_rings(shape, True, job.r, job.climb_of(True))[0])
        w.raw(f"(вырез: {name})")
        tp.first_move(w, ring, job.zs)
        tp.cut_loop(w, ring, job, mode, True)

    ring = tp.start_at(tp.offset_rings(part, False, job.r, job.climb_of(False))[0])
    tabs = tp.tab_positions(ring, st)
    lead = tp.lead_point(ring, False, part.buffer(job.r), st.lead_len, None)  # no other part near
    w.raw(f"(деталь: {len(tabs)} мостика, подвод {'есть' if lead else 'нет'})")
    tp.first_move(w, [lead] if lead else ring, job.zs)
    tp.cut_loop(w, ring, job, "cut", True, lead=lead, tabs=tabs)
    tp.footer(w, job)

    OUT.mkdir(exist_ok=True)
    path = OUT / "contour.tap"
    path.write_text(w.text(), encoding="utf-8")
    print(f"контур детали с вырезами: {len(w.lines)} строк, {len(tp._LOOPS)} контура в кэше: {path}")


if __name__ == "__main__":
    main()
