"""Demo: a sample job for an 18 mm plywood sheet and what the system derives
from it, the whole program of a sample sheet first."""

import shapely

import contour
import framed
import pockets
import preview
import sheet_program
from brenmil import toolpath as tp


def geos_library():
    """The one GEOS C library in the process: shapely's, which the core runs too."""
    with open("/proc/self/maps") as maps:
        files = {line.split()[-1] for line in maps if "/libgeos_c" in line}
    return ", ".join(sorted(files))


def main():
    st = tp.CutSettings(skin=True, skin_t=0.5)
    job = tp.Job("Шкаф-купе, боковины", 18.0, settings=st, stock=(0.0, 0.0, 2500.0, 1250.0))
    print(job)
    print()
    print(f"фреза {job.tool_d:g} мм, радиус {job.r:g} мм, {job.direction}")
    print(f"глубина реза {job.depth:g} мм за {job.passes} прохода по {job.pass_depth:.3f} мм")
    print(f"безопасная высота {job.z_safe:g} мм, парковка {job.park} на {job.park_z:g} мм")
    print("проходы:", [tp.num(z) for z in job.levels()])
    print("шкурка, первый этап:", [tp.num(z) for z in tp._skin_levels(job)])
    print(f"геометрия: GEOS {shapely.geos_version_string}, {geos_library()}")
    sheet_program.main()
    contour.main()
    framed.main()
    pockets.main()
    preview.main()


if __name__ == "__main__":
    main()
