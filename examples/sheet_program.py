"""The main job: one program for a whole sheet of kitchen-cabinet parts.

The sheet holds two large side panels with hinge-cup holes, a handle slot
and a narrow cable slot, a tall L-shaped panel, shelves with rounded
corners and a hole each, L-shaped brackets with a window, fronts and small
blocks; a loose cut-out in the waste; six screw holes; a pocket, an
engraving and a drilling. The large parts are held by clicked tabs, every
contour leaves a skin that the second stage cuts through, and the cutter
enters from the waste where it can. `generate` writes the program to
out/sheet.tap, `air_frame` its air frame to out/sheet_air_frame.tap, and the
program, read back as moves, lowers a height map of the sheet drawn into
out/sheet_camera.png, out/sheet_plan.png and out/sheet_top.png.
"""

import collections
import pathlib

from shapely.geometry import Point, box

import preview
from brenmil import ops
from brenmil import pocket as pk
from brenmil import toolpath as tp
from brenmil.samples import l_part, rounded, slot
from brenmil.sheet import Sheet

ROOT = pathlib.Path(__file__).resolve().parent.parent
OUT = ROOT / "out"
STOCK = (0.0, 0.0, 1500.0, 1100.0)
TOOL = "6x22"


def side_tabs(x, y, w, h):
    """Clicked tab points: two on each long side of a w x h panel."""
    return [(x + w / 4, y), (x + 3 * w / 4, y), (x + w / 4, y + h), (x + 3 * w / 4, y + h)]


def sample_sheet():
    outer, inner, tabs = [], [], []
    # Two side panels 560 x 300, each with four hinge-cup holes, a handle
    # slot and a cable slot only a little wider than the cutter.
    for x in (20.0, 600.0):
        panel = box(x, 80, x + 560, 380)
        outer.append(panel)
        inner += [Point(x + dx, 80 + dy).buffer(17.5, quad_segs=16) for dx in (60, 500) for dy in (60, 240)]
        inner.append(slot(x + 230, 330, x + 330, 330, 14.0))
        inner.append(slot(x + 150, 140, x + 410, 140, 7.5))
        tabs.append((panel, side_tabs(x, 80, 560, 300)))
    tall = l_part(1180, 80, 300, 300, 110)
    outer.append(tall)
    tabs.append((tall, [(1330, 80), (1480, 135), (1180, 230), (1235, 380)]))
    # Six shelves with rounded corners and a hole for a cable each.
    for k in range(6):
        x = 20.0 + 240 * k
        outer.append(rounded(x, 400, 220, 200, 15))
        inner.append(Point(x + 110, 500).buffer(10, quad_segs=16))
    # Three L-shaped brackets with a window, four fronts.
    for k in range(3):
        x = 20.0 + 240 * k
        outer.append(l_part(x, 620, 200, 200, 80))
        inner.append(rounded(x + 15, 640, 50, 50, 6))
    for k in range(4):
        outer.append(box(740 + 180 * k, 620, 900 + 180 * k, 820))
    # Twelve small blocks.
    for k in range(12):
        outer.append(box(20 + 120 * k, 840, 120 + 120 * k, 940))
    # A vent in the waste, in no part.
    inner.append(Point(750, 1010).buffer(25, quad_segs=16))
    screws = [Point(x, y).buffer(4.0, quad_segs=8) for y in (40, 1060) for x in (60, 750, 1440)]

    recess = pk.Pocket(box(700, 200, 800, 260), 6.0, tool=TOOL, stepdown=3.0)
    label = ops.Engrave([([(250, 200), (250, 240), (280, 220), (310, 240), (310, 200)], "M"),
                         ([(330, 200), (370, 200)], "_")], tool=TOOL)
    pins = ops.Drill([(x, y) for x in (640, 1120) for y in (200, 260)], tool=TOOL)
    return Sheet(outer=outer, inner=inner, screws=screws, manual_tabs=tabs, user=[recess, label, pins],
                 pockets=[recess], engraves=[label], drills=[pins])


def summary(res):
    """The warnings, counters and a short account of the log, as printed lines."""
    lines = [f"предупреждения ({len(res.warnings)}, из них блокирующих {len(res.blockers)}):"]
    lines += [f"  - {m}" for m in res.warnings]
    lines.append("счётчики: " + ", ".join(f"{k} {v}" for k, v in res.counts.items()))
    # Pocket records name no kind of their own; every other record does.
    kinds = collections.Counter(rec.get("что", "выборка") for rec in res.log)
    leads = collections.Counter(rec["подвод"] for rec in res.log if "подвод" in rec)
    entries = collections.Counter(rec["почему здесь"] for rec in res.log if "почему здесь" in rec)
    lines.append(f"журнал: {len(res.log)} записей: " + ", ".join(f"{k} {v}" for k, v in kinds.items()))
    lines.append("  подвод: " + ", ".join(f"{k} {v}" for k, v in leads.most_common()))
    lines.append("  врезание: " + ", ".join(f"{k} {v}" for k, v in entries.most_common()))
    return lines


def draw(text, job):
    """Preview images of the program: its moves lower a height map of the stock."""
    moves = preview.program_moves(text, preview.tool_columns("flat", job.tool_d))
    stock = job.box
    grid = preview.height_map(moves, stock)
    grain = preview.grain_texture()
    views = {
        "sheet_camera.png": preview.render(grid, grain, *preview.slanted_camera(1280, 720, stock, thickness=job.thickness),
                                           stock=stock, thickness=job.thickness),
        "sheet_plan.png": preview.render(grid, grain, *preview.plan_camera(1280, 720, stock), stock=stock,
                                         thickness=job.thickness),
        "sheet_top.png": preview.top_view(grid, grain, stock=stock, thickness=job.thickness),
    }
    for name, image in views.items():
        preview.save_png(OUT / name, image)
    through = (grid <= -job.thickness).sum()
    return len(moves), grid.shape, through, list(views)


def main():
    print()
    if not hasattr(tp, "generate"):
        print("лист целиком: пропущен, в этой сборке toolpath нет generate")
        return
    settings = tp.CutSettings(skin=True, skin_t=0.5, lead=True, slow_slots=True, tab_shape="ramp")
    job = tp.Job("Кухня: шкаф 600, лист 1", 18.0, tool_label=TOOL, stock=STOCK, settings=settings)
    sheet = sample_sheet()
    res = tp.generate(sheet, job)
    text = res.writer.text()
    OUT.mkdir(exist_ok=True)
    (OUT / "sheet.tap").write_text(text + "\n", encoding="utf-8")
    (OUT / "sheet_air_frame.tap").write_text(tp.air_frame(sheet, job) + "\n", encoding="utf-8")
    print(f"лист целиком: {len(sheet.outer)} деталей, {len(sheet.inner)} вырезов, {len(sheet.screws)} саморезов, "
          f"{len(sheet.user)} операции; {len(res.writer.lines)} строк программы, "
          f"{len(res.starts)} точек врезания, {len(sheet.tabs)} мостиков")
    print(f"  {(OUT / 'sheet.tap').relative_to(ROOT)}, рамка по воздуху {(OUT / 'sheet_air_frame.tap').relative_to(ROOT)}")
    for line in summary(res):
        print(line)
    n, shape, through, names = draw(text, job)
    print(f"предпросмотр программы: {n} ходов, карта {shape[1]}×{shape[0]}, насквозь {through} ячеек: "
          + ", ".join(str((OUT / name).relative_to(ROOT)) for name in names))


if __name__ == "__main__":
    main()
