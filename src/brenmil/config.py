"""Shop settings read by the toolpath and pocket modules (imported as ``C``).

The values suit a furniture or sign shop that cuts 18 mm sheets with a 6 mm
two-flute spiral cutter. Lengths are mm, areas mm², feeds whole mm/min,
angles degrees, spindle speeds rev/min.
"""

import math

# -- Feeds -------------------------------------------------------------------
F_CUT = 1800        # contour feed of a 6 mm two-flute cutter in plywood/MDF
F_PLUNGE = 500      # vertical entry: the cutter cannot clear chips sideways
F_HOLE = 900        # small round holes and drilling: tight radius, slower
F_AIR = 3000        # air frame above the sheet: nothing is cut
SPINDLE = 18000     # spindle speed of the 6 mm cutter

# -- Factors of the cutting feed ----------------------------------------------
SLOW_K = 0.5            # corners and short segments
END_K = 0.4             # the last millimetres before a part comes loose
SLOT_K = 0.6            # slots as wide as the cutter: full engagement
FINISH_K = 0.8          # finishing ring: light cut, clean edge
ORDER_SIZE_K = 0.5      # weight of part size against distance in the balanced order
ROUND_TOL = 0.02        # relative tolerance of the circle test
RIGID_SCREW_K = 0.5     # weight of the nearest screw in the entry score
POCKET_STEPOVER = 0.45  # pocket side step per cutter diameter

# -- Angles -----------------------------------------------------------------------
TURN_DEG = 30.0         # a vertex that turns more than this is a corner
RAMP_DEG = 8.0          # ramp angle into each contour pass
POCKET_RAMP_DEG = 5.0   # ramp angle into each pocket level

# -- Lengths ----------------------------------------------------------------------
SHORT = 2.0             # a segment shorter than this is short
SMALL_RADIUS = 10.0     # short segments are slowed where the path is tighter than this
BEFORE = 3.0            # slow down this far before a corner
END_SLOW = 8.0          # length of the exit slow-down
SLOT_WIDTH = 8.0        # cut-outs narrower than this are slots
LEAD_LEN = 5.0          # lead-in from the waste
EDGE_MIN = 20.0         # shortest straight side that may hold the entry
SKIN_T = 0.5            # skin left under the parts in the first stage
FINISH_ALLOW = 0.3      # stock left by the rough ring for the finishing ring
TAB_LEN = 12.0          # plateau of a tab's tool path: leaves about 6 mm standing with the 6 mm cutter
TAB_RAMP = 3.0          # flank of a "ramp" tab
TAB_MIN_FROM_START = 30.0  # tabs keep clear of the entry point
TOOL_D = 6.0            # the standard cutter
OVERCUT = 0.3           # cut this far into the sacrificial table
HOLE_MAX_D = 40.0       # round cut-outs up to this diameter are cut as holes
ENTRY_CORNER_MIN = 5.0  # an entry closer than this to a sharp corner is warned about
SMALL_WINDOW = 5.0      # half window in which the local path radius is measured
MIN_BRIDGE = 4.0        # least material between two parts
NARROW_MIN_LEN = 1.0    # a narrow spot shorter than cutter width plus this is not reported
THIN_WEB = 3.0          # webs thinner than this may break
RIGID_CUT_MAX = 2000.0  # cap of the cut-length term of the entry score
POCKET_TOL = 0.01       # arc tolerance of pocket offsets
POCKET_PASS = 3.0       # greatest pocket depth per pass
POCKET_THIN = 0.01      # simplification tolerance of long pocket rings
FIELD_X = 2500.0        # default blank: a 2500 x 1250 sheet
FIELD_Y = 1250.0
MACHINE_X = 2550.0      # working area of the machine
MACHINE_Y = 1300.0

# -- Heights ----------------------------------------------------------------------
Z_SAFE = 5.0            # first approach and footer height when no job says otherwise
Z_START = 20.0          # start, pause and default park height: clear of clamps
AIR_Z = 10.0            # air frame height above the sheet
TAB_H = 3.0             # holding tab height on thin sheets
TAB_H_THICK = 4.0       # holding tab height on thick sheets
TAB_H_THICK_FROM = 15.0  # from this thickness on a sheet is thick

# -- Areas ------------------------------------------------------------------------
TAB_SMALL_AREA = 10000.0   # parts below 100 x 100 mm count as small
PART_AREA_BUCKET = 5000.0  # step of the small-parts-first order

# -- Counts -----------------------------------------------------------------------
TAB_COUNT = 4           # tabs per contour
QUAD_SEGS = 16          # segments per quarter circle of offset arcs

# -- Other ------------------------------------------------------------------------
MATERIAL = "фанера"
OUTER_JOIN = "round"    # outward tool paths: round corners ("round"), else mitred
AIR_SPINDLE = False     # the air frame runs with the spindle off
PARK = (10.0, 10.0)     # park point, from the blank's lower left corner
# Known cutters: (cutting reach, title ending in its short label); the first
# is the standard cutter, the last one's reach serves as a fallback.
TOOLS = (
    (22.0, "Спиральная фреза 6 мм, вылет 22 мм 6x22"),
    (32.0, "Спиральная фреза 6 мм, вылет 32 мм 6x32"),
    (42.0, "Спиральная фреза 6 мм, вылет 42 мм 6x42"),
)

# Depth one pass of the 6 mm cutter may take, by material.
_PASS_DEPTH = {"фанера": 7.0, "мдф": 9.0, "лдсп": 9.0, "пластик": 4.0, "акрил": 3.0}
_ALIASES = {
    "plywood": "фанера", "фанера": "фанера",
    "mdf": "мдф", "мдф": "мдф",
    "chipboard": "лдсп", "лдсп": "лдсп", "дсп": "лдсп",
    "pvc": "пластик", "пвх": "пластик", "пластик": "пластик",
    "acrylic": "акрил", "оргстекло": "акрил", "акрил": "акрил",
}


def material_of(material):
    """Нормализованное название материала."""
    if not material:
        return MATERIAL
    name = str(material).strip().lower()
    return _ALIASES.get(name, name)


def passes_for(thickness, material):
    """Число проходов для листа этой толщины (материал уже нормализован)."""
    step = _PASS_DEPTH.get(material, 6.0)
    return max(1, math.ceil((thickness + OVERCUT) / step - 1e-9))


def climb_for(thickness, material, inside=None):
    """Попутное фрезерование или нет (inside: вырезы)."""
    # Plastics melt and chip less with conventional milling on small
    # cut-outs; wood-based sheets get the cleaner climb edge everywhere.
    if material in ("пластик", "акрил") and inside:
        return False
    return True


def z_safe_for(thickness):
    """Безопасная высота над листом."""
    return 5.0 if thickness <= 20 else 10.0


def tool_name(pass_depth):
    """Название известной фрезы, которая достаёт на эту глубину, или None."""
    for reach, title in TOOLS:
        if pass_depth <= reach:
            return title
    return None
