#include "toolpath/checks.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

#include "common/pynum.hpp"

namespace brenmil::toolpath {

namespace {

using geos::Bounds;
using geos::Geom;
using geos::Ref;

std::string f0(double x) { return pynum::fmt_fixed(x, 0); }
std::string f1(double x) { return pynum::fmt_fixed(x, 1); }
std::string g(double x) { return pynum::fmt_g(x); }

// Located problems of one kind worth a message each; the rest are counted
// in one summary, so a badly drawn sheet does not bury the list.
constexpr int kLocated = 5;

// Bounds and distance tolerance of the blank, field and spacing checks.
constexpr double kTol = 1e-6;

bool boxes_meet(const Bounds& a, const Bounds& b) {
    return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;
}

// A geometry's bounding box as the host's library reports it: all NaN for
// an empty geometry.
Bounds box_of(Ref g) {
    if (geos::is_empty(g)) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        return {nan, nan, nan, nan};
    }
    return geos::bounds(g);
}

bool forced(const std::vector<bool>& flags, size_t i) { return i < flags.size() && flags[i]; }

// -- Blank, machine field, part spacing --------------------------------------

// The drawing's extent as min() and max() over the boxes find it: the first
// value stands until a later one compares beyond it (so an empty
// geometry's NaN first is kept, later ones are passed over).
struct Extent {
    bool any = false;
    Bounds b{};
    void add(const Bounds& o) {
        if (!any) {
            b = o;
            any = true;
            return;
        }
        geos::widen(b, o);
    }
};

void blank_check(const SheetContours& sheet, const std::vector<Bounds>& outer_boxes, const BlankJob& job,
                 std::vector<std::string>& out) {
    Extent ext;
    for (const Bounds& b : outer_boxes) ext.add(b);
    for (Ref h : sheet.inner) ext.add(box_of(h));
    for (Ref s : sheet.screws) ext.add(box_of(s));
    if (!ext.any) return;
    // Outlines, cut-outs and screw holes are all widened by the cutter.
    const double minx = ext.b.x0 - job.r, miny = ext.b.y0 - job.r;
    const double maxx = ext.b.x1 + job.r, maxy = ext.b.y1 + job.r;
    const auto [bx0, by0, bx1, by1] = job.box;
    if (minx < bx0 - kTol || miny < by0 - kTol || maxx > bx1 + kTol || maxy > by1 + kTol)
        out.push_back("фреза выходит за заготовку X " + g(bx0) + ".." + g(bx1) + ", Y " + g(by0) + ".." + g(by1) +
                      " (от нуля): X " + f1(minx) + ".." + f1(maxx) + ", Y " + f1(miny) + ".." + f1(maxy));
}

void field_check(const BlankJob& job, const SheetLimits& limits, std::vector<std::string>& out) {
    const double bw = job.box[2] - job.box[0], bh = job.box[3] - job.box[1];
    if (bw > limits.machine_x + kTol || bh > limits.machine_y + kTol)
        out.push_back("заготовка " + g(bw) + " x " + g(bh) + " больше рабочего поля станка " + g(limits.machine_x) +
                      " x " + g(limits.machine_y));
}

// The web between two parts: boundary to boundary when one lies inside
// the other, else their distance (0 when they overlap or touch).
double gap_between(Ref p, Ref q) {
    if (geos::contains(p, q) || geos::contains(q, p)) return geos::distance(geos::boundary(p), geos::boundary(q));
    return geos::distance(p, q);
}

void spacing_check(const geos::Context& ctx, const SheetContours& sheet, const std::vector<Bounds>& boxes,
                   const BlankJob& job, const SheetLimits& limits, std::vector<std::string>& out) {
    const double min_gap = job.tool_d + limits.min_bridge;
    const double limit = min_gap - kTol;
    const std::vector<Ref>& outer = sheet.outer;
    // Every outline is buffered by min_gap, which refuses a distance that
    // is not finite.
    if (!std::isfinite(min_gap) && !outer.empty()) (void)geos::buffer(outer[0], min_gap);
    // A gap is never negative: with no positive limit no pair is too close.
    if (!(limit > 0) || !std::isfinite(min_gap)) return;
    const geos::StrTree tree(ctx, outer);

    // Pairs are those whose boxes meet the box of the first part's buffer
    // by min_gap. That buffer lies within the part's box widened by min_gap,
    // so the index is asked with the widened box, a little more for
    // rounding, and the buffer itself is made only for a pair that is close
    // enough to be reported, to confirm that its boxes meet.
    const double reach = min_gap + min_gap * 1e-9 + 1e-9;
    // Box-to-box distances clearly beyond the limit need no exact distance.
    const double clear = limit + 1e-7 + limit * 1e-9;
    int seen = 0;
    for (size_t i = 0; i < outer.size(); ++i) {
        const Bounds& pb = boxes[i];
        if (std::isnan(pb.x0)) continue;  // an empty outline is near nothing
        const std::vector<size_t> near = tree.query(Bounds{pb.x0 - reach, pb.y0 - reach, pb.x1 + reach, pb.y1 + reach});
        std::optional<Bounds> grown;
        for (size_t j : near) {
            if (j <= i) continue;
            const Bounds& qb = boxes[j];
            const double dx = std::max({qb.x0 - pb.x1, pb.x0 - qb.x1, 0.0});
            const double dy = std::max({qb.y0 - pb.y1, pb.y0 - qb.y1, 0.0});
            if (std::max(dx, dy) > clear) continue;
            const double gap = gap_between(outer[i], outer[j]);
            if (!(gap < limit)) continue;
            if (!grown) grown = box_of(geos::buffer(outer[i], min_gap));
            if (!boxes_meet(*grown, qb)) continue;
            if (++seen <= kLocated) {
                const Point c = geos::xy(geos::centroid(outer[i]));
                out.push_back("детали у (" + f0(c.x) + ", " + f0(c.y) + ") ближе " + g(min_gap) +
                              " мм друг к другу: " + f1(gap) + " мм, перемычка между резами сломается");
            }
        }
    }
    if (seen > kLocated) out.push_back("и ещё " + std::to_string(seen - kLocated) + " пар деталей слишком близко");
}

// -- Narrow places --------------------------------------------------------------

// Segments per quarter circle: the narrow-place searches follow the
// cutter's arc closely; the web search only needs a coarse one.
constexpr geos::BufferStyle kFine{16};
constexpr geos::BufferStyle kCoarse{8};
// What an opening or closing leaves along its own edge is grown away before
// it is subtracted, so that only real places remain.
constexpr double kGrowth = 0.02;
// Smaller pieces are slivers of rounding, not places.
constexpr double kMinArea = 0.5;
// Up to this many points are tested against an outline as they are; more
// pay for preparing it (both tests give the same answer).
constexpr size_t kPlainTests = 4;

// The message of one kind of place: "<head> у (x, y): примерно w x l мм, <tail>".
struct Message {
    std::string head, tail;
    const char* where;  // the kind word of the summary

    std::string at(Point c, const PieceSize& s) const {
        return head + " у (" + f1(c.x) + ", " + f1(c.y) + "): примерно " + f1(s.width) + " x " + f0(s.length) +
               " мм, " + tail;
    }
};

// The places one contour left: each piece of at least kMinArea and minlen
// long counts; the first few are located, the others summed up.
void report(Ref rest, const Message& msg, std::vector<std::string>& out, double minlen) {
    int n = 0;
    for (Ref q : pieces(rest)) {
        if (geos::area(q) < kMinArea) continue;
        const PieceSize s = piece_size(q);
        if (s.length < minlen) continue;
        if (++n <= kLocated) out.push_back(msg.at(geos::xy(geos::point_on_surface(q)), s));
    }
    if (n > kLocated) out.push_back("и ещё " + std::to_string(n - kLocated) + " таких мест (" + msg.where + ")");
}

// The shape minus its grown opening (or closing) `op`.
Geom remainder(Ref shape, Ref op) { return geos::difference(shape, geos::buffer(op, kGrowth)); }

// Whether a polygon is convex: no holes, finite corners that all turn one
// way, once around. Such a shape lets the searches below skip work whose
// result cannot reach a message (see `nothing_left`); a shape this test
// refuses is searched in full, so the test may be strict.
bool convex(Ref g) {
    if (geos::type_id(g) != GEOS_POLYGON || geos::is_empty(g) || !geos::interiors(g).empty()) return false;
    const Ring xy = geos::coords(geos::exterior(g));
    const size_t n = xy.size();
    if (n < 4 || !(xy.front() == xy.back())) return false;
    int sign = 0;
    double turning = 0;
    for (size_t i = 0; i + 1 < n; ++i) {
        const Point a = xy[i == 0 ? n - 2 : i - 1], b = xy[i], c = xy[i + 1];
        const double ux = b.x - a.x, uy = b.y - a.y, vx = c.x - b.x, vy = c.y - b.y;
        const double cross = ux * vy - uy * vx, dot = ux * vx + uy * vy;
        if (!std::isfinite(cross) || !std::isfinite(dot)) return false;
        if (cross == 0 && dot < 0) return false;  // the ring turns back on itself
        const int s = (cross > 0) - (cross < 0);
        if (s != 0) {
            if (sign != 0 && s != sign) return false;
            sign = s;
        }
        turning += std::atan2(cross, dot);
    }
    // Corners that all turn one way add up to a whole number of turns:
    // exactly one for a simple ring.
    return sign != 0 && std::fabs(turning) > std::numbers::pi && std::fabs(turning) < 3 * std::numbers::pi;
}

// Whether `shape` minus its grown opening `op` can hold no piece that is
// reported, for a convex shape. Both buffers of the opening of a convex
// shape stay inside it: the inward one meets only convex corners and cuts
// them exactly, the outward one rounds its corners with chords inside the
// true arcs. So everything the difference leaves lies in the shape outside
// the opening, whose area is the difference of the two areas; well below
// the least area of a piece, no piece can count, whatever the rounding.
bool nothing_left(Ref shape, Ref op) {
    constexpr double kSlack = kMinArea / 2;
    return geos::area(shape) - geos::area(op) < kSlack;
}

}  // namespace

BlankJob blank_job(const Job& job) {
    const Box b = box(job);
    return {r(job), {b.v[0].value(), b.v[1].value(), b.v[2].value(), b.v[3].value()}, job.tool_d.value()};
}

std::vector<std::string> sheet_checks(const geos::Context& ctx, const SheetContours& sheet, const BlankJob& job,
                                      const SheetLimits& limits) {
    std::vector<std::string> out;
    std::vector<Bounds> outer_boxes;
    outer_boxes.reserve(sheet.outer.size());
    for (Ref o : sheet.outer) outer_boxes.push_back(box_of(o));
    blank_check(sheet, outer_boxes, job, out);
    field_check(job, limits, out);
    spacing_check(ctx, sheet, outer_boxes, job, limits, out);
    return out;
}

NarrowPlaces narrow_places(const geos::Context& ctx, const SheetContours& sheet, double r, double tool_d,
                           const NarrowLimits& limits) {
    NarrowPlaces res;
    const double lim = 2 * r + limits.narrow_min_len;

    // Narrow spots: what the opening by the cutter leaves of a cut-out.
    const Message spot{"узкое место в вырезе", "фреза " + g(tool_d) + " мм туда не заходит, материал останется",
                       "вырез"};
    for (size_t i = 0; i < sheet.inner.size(); ++i) {
        if (forced(sheet.inner_forced, i)) continue;
        Ref h = sheet.inner[i];
        Geom shrunk = geos::buffer(h, -r, kFine);
        // The cutter does not fit at all: nothing to say about spots.
        if (geos::is_empty(shrunk)) continue;
        Geom op = geos::buffer(shrunk, r, kFine);
        if (geos::is_empty(op)) continue;
        if (convex(h) && nothing_left(h, op)) continue;
        report(remainder(h, op), spot, res.block, lim);
    }

    // Narrow slots: what the closing by the cutter adds to an outline.
    const Message slot{"узкий паз на контуре детали", "фреза " + g(tool_d) + " мм туда не заходит", "деталь"};
    for (size_t i = 0; i < sheet.outer.size(); ++i) {
        if (forced(sheet.outer_forced, i)) continue;
        Ref o = sheet.outer[i];
        // A convex outline has no slot: its closing is itself, the outward
        // buffer rounds its corners inside the true arcs and the inward one
        // cuts corners exactly, so what the closing adds is rounding far
        // below the least area of a piece.
        if (convex(o)) continue;
        Geom cl = geos::buffer(geos::buffer(o, r, kFine), -r, kFine);
        report(remainder(cl, o), slot, res.block, lim);
    }

    // Thin webs: what the opening by the web limit leaves of a part body,
    // the part with its holes taken out.
    const double web = limits.thin_web;
    const Message thin{"перемычка тоньше " + g(web) + " мм", "может сломаться", "перемычка"};
    std::vector<Ref> holes;
    if (!sheet.outer.empty()) {
        holes.reserve(sheet.inner.size() + sheet.screws.size());
        for (Ref h : sheet.inner) holes.push_back(h);
        for (Ref h : sheet.screws) holes.push_back(h);
    }
    // A hole belongs to every outline that holds a point inside it: each
    // test is a point in a polygon, found through one index per call.
    std::vector<Geom> centers;
    std::vector<Ref> center_refs;
    centers.reserve(holes.size());
    center_refs.reserve(holes.size());
    for (Ref h : holes) {
        centers.push_back(geos::point_on_surface(h));
        center_refs.push_back(centers.back());
    }
    const geos::StrTree tree(ctx, center_refs);
    for (Ref o : sheet.outer) {
        // Ascending, as the index gives them.
        std::vector<size_t> inside;
        if (!holes.empty()) {
            const std::vector<size_t> near = tree.query(o);
            if (near.size() > kPlainTests) {
                const geos::Prepared po(o);
                for (size_t i : near)
                    if (po.contains(centers[i])) inside.push_back(i);
            } else {
                for (size_t i : near)
                    if (geos::contains(o, centers[i])) inside.push_back(i);
            }
        }
        Geom owned;  // the body once a hole is taken out
        for (size_t i : inside) owned = geos::difference(owned ? Ref(owned) : o, holes[i]);
        const Ref body = owned ? Ref(owned) : o;
        Geom op = geos::buffer(geos::buffer(body, -web / 2, kCoarse), web / 2, kCoarse);
        if (!owned && convex(body) && nothing_left(body, op)) continue;
        report(remainder(body, op), thin, res.warn, 2 * web);
    }
    return res;
}

NarrowPlaces narrow_places(const geos::Context& ctx, const SheetContours& sheet, const Job& job,
                           const NarrowLimits& limits) {
    return narrow_places(ctx, sheet, r(job), job.tool_d.value(), limits);
}

std::vector<Ref> pieces(Ref g) {
    std::vector<Ref> out;
    for (Ref m : geos::members(g))
        if (geos::type_id(m) == GEOS_POLYGON && !geos::is_empty(m)) out.push_back(m);
    return out;
}

PieceSize piece_size(Ref polygon) {
    const Geom rr = geos::minimum_rotated_rectangle(polygon);
    // A piece without area has a line or a point for its rectangle; its
    // length is then the line's.
    Ring xy;
    switch (geos::type_id(rr)) {
        case GEOS_POLYGON:
            if (!geos::is_empty(rr)) xy = geos::coords(geos::exterior(rr));
            break;
        case GEOS_LINESTRING: xy = geos::coords(rr); break;
        default: break;
    }
    // The first two edges are the rectangle's two sides.
    std::vector<double> sides;
    for (size_t i = 0; i + 1 < xy.size() && i < 2; ++i)
        sides.push_back(pynum::hypot(xy[i + 1].x - xy[i].x, xy[i + 1].y - xy[i].y));
    std::sort(sides.begin(), sides.end());
    const double length = sides.empty() ? 0.0 : sides.back();
    const double width = length > 1e-9 ? geos::area(polygon) / length : 0.0;
    return {length, width};
}

SheetLimits sheet_limits(const Config& config) {
    SheetLimits lim{};
    lim.machine_x = config.number(Cfg::MACHINE_X);
    lim.machine_y = config.number(Cfg::MACHINE_Y);
    lim.min_bridge = config.number(Cfg::MIN_BRIDGE);
    return lim;
}

NarrowLimits narrow_limits(const Config& config) {
    NarrowLimits lim{};
    lim.narrow_min_len = config.number(Cfg::NARROW_MIN_LEN);
    lim.thin_web = config.number(Cfg::THIN_WEB);
    return lim;
}

}  // namespace brenmil::toolpath
