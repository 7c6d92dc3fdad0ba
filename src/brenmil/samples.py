"""Sample part shapes for the demo, the tests and the benchmarks: parts as a
drawing program hands them over (rectangles with rounded corners, L-shaped
parts, slots, round holes), built either by the geometry library's buffer
or, as a CAD export draws arcs, from chords."""

import math

from shapely.geometry import LineString, Polygon, box

CHORDS = 8  # segments per quarter arc of a drawn fillet or hole


def rounded(x, y, w, h, r):
    """A w × h rectangle at (x, y) with corners rounded by r (buffered arcs)."""
    return box(x + r, y + r, x + w - r, y + h - r).buffer(r, quad_segs=8)


def l_part(x, y, w, h, t):
    """An L of legs t wide: w along the bottom, h up the left side."""
    return Polygon([(x, y), (x + w, y), (x + w, y + t), (x + t, y + t), (x + t, y + h), (x, y + h)])


def slot(x0, y0, x1, y1, width):
    """A slot of round ends from (x0, y0) to (x1, y1)."""
    return LineString([(x0, y0), (x1, y1)]).buffer(width / 2, quad_segs=8)


def drawn_rounded(x, y, w, h, r, chords=CHORDS):
    """A rounded rectangle drawn with `chords` segments per corner,
    anticlockwise from the end of the lower right corner's arc."""
    pts = []
    corners = [(x + w - r, y + r, -90), (x + w - r, y + h - r, 0), (x + r, y + h - r, 90), (x + r, y + r, 180)]
    for cx, cy, a0 in corners:
        for i in range(chords + 1):
            a = math.radians(a0 + 90 * i / chords)
            pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return Polygon(pts)


def drawn_circle(cx, cy, r, n=8 * CHORDS):
    """A round hole drawn with n chords."""
    return Polygon([(cx + r * math.cos(2 * math.pi * i / n), cy + r * math.sin(2 * math.pi * i / n))
                    for i in range(n)])
