"""A sheet as the host describes one drawing to cut, for tests, the demo and
the benchmarks.

The generation driver reads the host's sheet by attribute name only, and
some attributes may be missing on the host's object. This record has every
attribute the system reads; `user`, `entries`, `manual_tabs` and `forced`
are left off unless given, and any other attribute is left off when given
as `ABSENT`, so a sheet can be built exactly as sparse as a host's:

    Sheet(outer=[part], priorities=ABSENT)   # reading `priorities` fails

`tabs` and `tab_targets` are what the driver writes back for display.
"""

import dataclasses
from typing import Any

__all__ = ["ABSENT", "Sheet"]


class _Absent:
    def __repr__(self):
        return "ABSENT"


ABSENT = _Absent()


def _list():
    return dataclasses.field(default_factory=list)


def _dict():
    return dataclasses.field(default_factory=dict)


def _absent():
    # A factory, not a default: a plain default would stay on the class and
    # answer for an attribute that was taken off the instance.
    return dataclasses.field(default_factory=lambda: ABSENT)


@dataclasses.dataclass(eq=False, repr=False)
class Sheet:
    outer: list = _list()            # part outlines (polygons)
    inner: list = _list()            # cut-outs (polygons)
    screws: list = _list()           # screw holes (polygons)
    warnings: list = _list()         # the host's messages about the drawing
    blockers: list = _list()         # the host's blocking messages
    protected: list = _list()        # shapes lead-ins keep clear of; empty: the outlines
    manual_entries: dict = _dict()   # polygon -> entry point set by hand
    priorities: dict = _dict()       # polygon -> manual cutting number
    parking_screws: list = _list()   # screws the pause keeps clear of; empty: all screws
    user: Any = _absent()            # operations (pockets, engravings, drillings, V-carvings)
    entries: Any = _absent()         # clicked entry points not tied to a contour
    manual_tabs: Any = _absent()     # pairs (polygon, clicked tab points)
    forced: Any = _absent()          # contours cut as drawn (the very polygons of outer/inner)
    # The air frame's view of the work: other cutters' geometry and the operations by kind.
    other_tools: dict = _dict()      # name -> {"outer": [...], "inner": [...]}
    pockets: list = _list()
    vcarves: list = _list()
    engraves: list = _list()
    drills: list = _list()
    # Written back by the driver: tab zones and tab targets (x, y, z) for display.
    tabs: list = _list()
    tab_targets: list = _list()

    def __post_init__(self):
        for f in dataclasses.fields(self):
            if getattr(self, f.name) is ABSENT:
                delattr(self, f.name)

    def __repr__(self):
        shown = []
        for f in dataclasses.fields(self):
            if hasattr(self, f.name):
                v = getattr(self, f.name)
                shown.append(f"{f.name}={len(v)}" if isinstance(v, (list, tuple, dict)) else f"{f.name}={v!r}")
        return f"Sheet({', '.join(shown)})"
