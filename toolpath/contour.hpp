// The geometry of one contour: tool-centre rings, round-hole tests, places
// along a closed ring, the entry point, holding tabs and the lead-in. Plain
// points in, plain values out; GEOS only where the plane needs an engine.
//
// Rings: an open ring is the tool path without its closing point; a closed
// ring starts and ends at the entry point, in cutting order. Arc positions
// are mm along a closed ring from its first point.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "common/geos.hpp"
#include "common/point.hpp"

namespace brenmil::toolpath {

// -- Tool-centre rings ------------------------------------------------------

struct OffsetRequest {
    bool inside;       // the cutter runs inside the contour
    double r;          // offset distance (the tool radius)
    bool climb;        // climb milling asked for
    bool round_outer;  // outward corners rounded (else mitred)
    int quad_segs;     // segments per quarter circle of round joins
};

// The open rings the cutter centre follows round the polygon bounded by
// `shell` (a closed exterior ring): one per piece of the offset, oriented for
// the milling direction; none when the cutter does not fit.
std::vector<Ring> offset_rings(const geos::Context& ctx, std::span<const Point> shell, const OffsetRequest& req);

// Whether the points run counter-clockwise: the pairs (p0, p1) … (pn-2, pn-1)
// only, so a list closes only when its first point is repeated at its end.
bool ccw(std::span<const Point> pts);

// -- Round holes ----------------------------------------------------------

// The diameter of the circle of this area; a negative area is refused as
// the square root refuses it (std::domain_error).
double equivalent_diameter(double area);
// How far a perimeter departs from that of the circle of diameter d.
double circularity_deviation(double length, double d);

// -- Places along a ring ------------------------------------------------------

// The arc position of the ring point nearest to q; the earliest of equally
// near points wins. 0.0 for fewer than two points.
double arc_pos(std::span<const Point> pts, Point q);
// The point at arc position s (beyond the end: the last point; negative:
// before the first, on the first segment's line). At least two points.
Point point_at(std::span<const Point> pts, double s);
// The sum of the segment lengths, added as the host's sum() adds floats.
double perimeter(std::span<const Point> pts);

// -- Entry point -------------------------------------------------------------

// How an open ring of n points becomes a closed one: its n points cyclically
// from `start`, then closed with point `start` again; or, when `inserted`,
// with the new point q at both ends.
struct ClosedPlan {
    std::size_t start = 0;
    bool inserted = false;
    Point q{};
};

// The entry requested at e: projected onto the nearest edge, snapped to a
// vertex at the ends of it. At least one point.
ClosedPlan entry_at(std::span<const Point> pts, Point e);

// A score of an entry point: higher is better.
using Score = std::function<double(Point)>;

// The entry at the middle of an edge at least edge_min long (else of the
// longest edge), the best by score and then by length, the first on ties;
// `score` (when set) is called once per candidate edge, in edge order. At
// least one point.
ClosedPlan entry_on_edge(std::span<const Point> pts, double edge_min, const Score& score);

// The closed ring a plan describes.
Ring closed_ring(std::span<const Point> pts, const ClosedPlan& plan);

// The middle of the longest axis-parallel straight side (corner to corner) of
// an outline (its points without the closing one) at least edge_min long;
// the lowest, then the leftmost of equal ones. `measured` tells whether a
// side was compared with edge_min at all.
std::optional<Point> straight_entry(std::span<const Point> outline, double edge_min, bool* measured);

// The vertices of an outline (without the closing point) at which it turns
// by at least deg degrees, either way.
std::vector<Point> sharp_vertices(std::span<const Point> outline, double deg);
// The least distance from e to one of the vertices when below limit.
std::optional<double> nearest_within(std::span<const Point> vertices, Point e, double limit);

// -- Holding tabs ----------------------------------------------------------

struct TabSettings {
    double tab_len;         // plateau
    double flank;           // each side of the plateau
    double tab_spacing;     // > 0: the count follows from the perimeter
    long long tab_count;    // read only when tab_spacing is not > 0
    double tab_from_start;  // least path between the entry and a tab
};

// The arc positions of the automatic tab centres of a closed ring, ascending
// (fewer than asked, or none, when they do not fit).
std::vector<double> tab_positions(std::span<const Point> closed, const TabSettings& st);

// The tab positions of clicked points: distinct (to 6 decimals), strictly
// inside the lap, ascending.
std::vector<double> manual_tabs(std::span<const Point> closed, std::span<const Point> clicks);

// The least distance an automatic entry keeps from a clicked tab.
double entry_clearance(double per, double tab_len, double tab_from_start, double clearance);

// A new entry point in the middle of the longest stretch between the clicked
// tabs when one lies nearer than lo to the entry, else none. A click position
// that repeats another is the same tab. A ring of positive perimeter.
std::optional<Point> entry_away_from_tabs(std::span<const Point> closed, std::span<const Point> clicks, double lo);

// The band shown for a tab: the stretch of path `length` long round arc
// position s (cut off at the entry point), widened by r + 0.3. Empty for a
// ring of fewer than two points.
geos::Geom tab_zone(const geos::Context& ctx, std::span<const Point> closed, double s, double length, double r);

// -- Lead-in --------------------------------------------------------------

// The unit normal to the left of the path from q to next, or none when the
// two points (nearly) coincide.
std::optional<Point> left_normal(Point q, Point next);
// The normal turned, if need be, to point into the ring's polygon for a
// cut-out and out of it round a part, as a probe 0.5 mm along it tells.
Point lead_normal(geos::Ref ring_poly, Point q, Point normal, bool inside);
// Whether the lead from q to lp stays within the ring's polygon (grown by
// 1e-6 mm).
bool lead_within(geos::Ref ring_poly, Point q, Point lp);
// Whether the lead from q to lp touches the obstacles.
bool lead_touches(geos::Ref obstacles, Point q, Point lp);

}  // namespace brenmil::toolpath
