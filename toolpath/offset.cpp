// Tool-centre rings and the round-hole measures.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "common/pynum.hpp"
#include "toolpath/contour.hpp"

namespace brenmil::toolpath {

std::vector<Ring> offset_rings(const geos::Context& ctx, std::span<const Point> shell, const OffsetRequest& req) {
    // Inward offsets always round their corners: a mitre would reach past
    // the contour into the part.
    geos::BufferStyle style;
    style.quad_segs = req.quad_segs;
    style.join = (req.inside || req.round_outer) ? geos::Join::Round : geos::Join::Mitre;
    style.mitre_limit = 10.0;  // a mitred tip lies at most 10 r from the contour's vertex

    geos::Geom contour = geos::polygon(ctx, shell);
    geos::Geom offset = geos::buffer(contour, req.inside ? -req.r : req.r, style);
    std::vector<Ring> out;
    if (geos::is_empty(offset)) return out;

    const bool want_ccw = req.inside ? req.climb : !req.climb;
    for (geos::Ref piece : geos::members(offset)) {
        // A sliver where the offset nearly vanishes is no path.
        if (geos::type_id(piece) != GEOS_POLYGON || geos::area(piece) < 1e-6) continue;
        geos::Ref ext = geos::exterior(piece);
        Ring ring = geos::coords(ext);
        ring.pop_back();
        if (geos::is_ccw(ext) != want_ccw) std::reverse(ring.begin(), ring.end());
        out.push_back(std::move(ring));
    }
    return out;
}

bool ccw(std::span<const Point> pts) {
    std::vector<double> terms;
    for (size_t i = 0; i + 1 < pts.size(); ++i) {
        const Point a = pts[i], b = pts[i + 1];
        terms.push_back(a.x * b.y - b.x * a.y);
    }
    return pynum::py_sum(terms) > 0.0;
}

namespace {

// The diameter of the circle of this area.
double equivalent_diameter(double area) {
    const double q = area / std::numbers::pi;
    if (q < 0.0) throw std::domain_error("math domain error");
    return 2.0 * std::sqrt(q);
}

// How far a perimeter departs from that of the circle of diameter d.
double circularity_deviation(double length, double d) { return std::fabs(length / (std::numbers::pi * d) - 1.0); }

}  // namespace

bool is_circle(double area, const Read& length, const Read& round_tol) {
    const double d = equivalent_diameter(area);
    if (!(d > 0)) return false;
    const double deviation = circularity_deviation(length(), d);
    return deviation < round_tol();
}

bool is_round(double area, const Read& length, const Read& hole_max_d, const Read& round_tol) {
    const double d = equivalent_diameter(area);
    if (!(d > 0)) return false;
    if (!(d < hole_max_d())) return false;
    const double deviation = circularity_deviation(length(), d);
    return deviation < round_tol();
}

}  // namespace brenmil::toolpath
