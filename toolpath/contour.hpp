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

struct CutSettings;
struct Num;

// A value read only when a rule needs it (a host's argument or setting
// whose reading may fail or is not due otherwise).
using Read = std::function<double()>;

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

// Whether a polygon of this area and perimeter is a circle of any size
// (deviation below round_tol), and whether it is a round hole (also smaller
// than hole_max_d). A polygon without area is neither; the perimeter and the
// limits are read only once the area leaves the question open. A negative
// area is refused as the square root refuses it (std::domain_error).
bool is_circle(double area, const Read& length, const Read& round_tol);
bool is_round(double area, const Read& length, const Read& hole_max_d, const Read& round_tol);

// -- Places along a ring ------------------------------------------------------

// The segment lengths of a ring and the arc positions of its points,
// measured once for every function that walks the same ring.
struct RingLengths {
    std::vector<double> seg;  // seg[i]: from pts[i] to pts[i + 1]
    std::vector<double> cum;  // cum[0] = 0, cum[i + 1] = cum[i] + seg[i]
    double sum = 0.0;         // the lengths added as the host's sum() adds floats
};
RingLengths ring_lengths(std::span<const Point> pts);

// The arc position of the ring point nearest to q; the earliest of equally
// near points wins. 0.0 for fewer than two points.
double arc_pos(std::span<const Point> pts, Point q);
double arc_pos(std::span<const Point> pts, const RingLengths& lengths, Point q);
// The point at arc position s (beyond the end: the last point; negative:
// before the first, on the first segment's line). At least two points.
Point point_at(std::span<const Point> pts, double s);
Point point_at(std::span<const Point> pts, const RingLengths& lengths, double s);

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

// The entry of an open ring: the requested point when given, else the
// middle of an edge (edge_min read only then). An empty ring has no entry
// (std::out_of_range).
ClosedPlan closed_plan(std::span<const Point> pts, const std::optional<Point>& entry, const Read& edge_min,
                       const Score& score);

// The closed ring a plan describes.
Ring closed_ring(std::span<const Point> pts, const ClosedPlan& plan);

// The middle of the longest axis-parallel straight side (corner to corner) of
// an outline (its points without the closing one) at least edge_min long;
// the lowest, then the leftmost of equal ones. edge_min is read when the
// first axis-parallel side is measured.
std::optional<Point> straight_entry(std::span<const Point> outline, const Read& edge_min);

// The distance from the entry to the nearest vertex of an outline (without
// the closing point) at which it turns by at least deg degrees, when below
// the limit; the entry is read at the first such vertex, the limit at every
// one.
std::optional<double> near_corner(std::span<const Point> outline, double deg, const std::function<Point()>& entry,
                                  const Read& limit);

// -- Holding tabs ----------------------------------------------------------

struct TabSettings {
    double tab_len;         // plateau
    double flank;           // each side of the plateau
    double tab_spacing;     // > 0: the count follows from the perimeter
    long long tab_count;    // read only when tab_spacing is not > 0
    double tab_from_start;  // least path between the entry and a tab
};

// What the automatic tabs read of the settings, each only when the rule
// needs it: the flank is tab_ramp for the "ramp" shape, else 0.05 mm; the
// count is read only without a spacing, as a whole number (a count too large
// for any ring is refused with std::overflow_error).
struct TabFields {
    std::function<bool()> ramp_shape;
    Read tab_ramp, tab_len, tab_spacing;
    std::function<Num()> tab_count;
    Read tab_from_start;
};
TabSettings tab_settings(const TabFields& fields);
TabSettings tab_settings(const CutSettings& st);

// The arc positions of the automatic tab centres of a closed ring, ascending
// (fewer than asked, or none, when they do not fit). More than a million tabs
// asked for, and a ring whose length overflows, are refused with
// std::overflow_error.
std::vector<double> tab_positions(std::span<const Point> closed, const TabSettings& st);
std::vector<double> tab_positions(std::span<const Point> closed, const RingLengths& lengths, const TabSettings& st);

// The tab positions of clicked points: distinct (to 6 decimals), strictly
// inside the lap, ascending.
std::vector<double> manual_tabs(std::span<const Point> closed, std::span<const Point> clicks);
std::vector<double> manual_tabs(std::span<const Point> closed, const RingLengths& lengths,
                                std::span<const Point> clicks);

// A new entry point in the middle of the longest stretch between the clicked
// tabs when one lies nearer than lo to the entry, else none. A click position
// that repeats another is the same tab. A ring of positive perimeter.
std::optional<Point> entry_away_from_tabs(std::span<const Point> closed, const RingLengths& lengths,
                                          std::span<const Point> clicks, double lo);

// The same with the least distance found as the caller asks: `clearance`
// when the entry was chosen by hand, else at least half a tab plus the
// tab's distance from the entry (at most a quarter of the lap). No clicks,
// or a ring without length to share out between them: the entry stays.
std::optional<Point> entry_away_from_tabs(std::span<const Point> closed, const RingLengths& lengths,
                                          std::span<const Point> clicks, const std::function<bool()>& manual,
                                          const Read& clearance, const Read& tab_len, const Read& tab_from_start);

// The band shown for a tab: the stretch of path `length` long round arc
// position s (cut off at the entry point), widened by r + 0.3. Empty for a
// ring of fewer than two points.
geos::Geom tab_zone(const geos::Context& ctx, std::span<const Point> closed, double s, double length, double r);

// -- Lead-in --------------------------------------------------------------

// The lead point of a closed ring that enters at q towards next: `length`
// along the normal at q, into a cut-out's polygon (inside) or out of a
// part's; none when the first segment has no direction, when the lead leaves
// the cut-out (grown by 1e-6 mm), or when it touches the obstacles (a null
// geometry: none). The polygon, the length and the obstacles are read only
// when the rule comes to them.
std::optional<Point> lead_point(Point q, Point next, bool inside, const std::function<geos::Geom()>& ring_poly,
                                const Read& length, const std::function<geos::Geom()>& obstacles);
// The same with the obstacles as a test of the lead segment (true: it
// touches them), for a caller that tests many leads against one set.
std::optional<Point> lead_point_avoiding(Point q, Point next, bool inside, const std::function<geos::Geom()>& ring_poly,
                                         const Read& length, const std::function<bool(geos::Ref)>& touches);

}  // namespace brenmil::toolpath
