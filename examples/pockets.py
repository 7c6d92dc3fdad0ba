"""Two pockets of the sample sheet written into one program: a hinge-plate
recess cleared by rings round a screw boss that stays, and a drawer-slide
groove cleared by raster rows; the program goes to out/pockets.tap."""

import pathlib

from shapely.geometry import Point, box

from brenmil import pocket as pk
from brenmil import toolpath as tp
from brenmil.tapwriter import TapWriter

OUT = pathlib.Path(__file__).resolve().parent.parent / "out"


def pockets():
    # A rounded plate recess, 8 mm deep in two passes, round a boss of 10 mm.
    plate = box(40, 40, 120, 100).buffer(6, quad_segs=8).difference(Point(80, 70).buffer(5, quad_segs=16))
    rings = pk.Pocket(plate, 8.0, tool="6x22", stepdown=4.0, f_wall=1500, allow=0.3)
    # A groove 300 x 40 mm, 5 mm deep, rows along its length.
    groove = pk.selected_region([box(150, 40, 450, 80)], "groups")
    raster = pk.Pocket(groove, 5.0, tool="6x22", strategy="raster", stepover=2.5)
    return rings, raster


def main():
    job = tp.Job("Шкаф-купе, выборки", 18.0, tool_label="6x22")
    w, log = TapWriter(), []
    for p in pockets():
        for part in pk.ordered_regions(p):
            n = pk.write(w, part, job, log)
            print(f"выборка {part.strategy}: {n} проходов, {len(w.lines)} строк программы всего")
    for rec in log:
        print("  ", {k: rec[k] for k in ("центр", "стратегия", "проходы", "колец", "подача")})
    OUT.mkdir(exist_ok=True)
    (OUT / "pockets.tap").write_text(w.text() + "\n", encoding="utf-8")
    print(f"программа выборок: {OUT / 'pockets.tap'}")


if __name__ == "__main__":
    main()
