// The lead-in: a straight approach to the entry point from the waste, along
// the normal to the tool path there.
#include "common/pynum.hpp"
#include "toolpath/contour.hpp"

namespace brenmil::toolpath {

std::optional<Point> left_normal(Point q, Point next) {
    const double tx = next.x - q.x, ty = next.y - q.y;
    const double tl = pynum::hypot(tx, ty);
    if (tl < 1e-9) return std::nullopt;
    return Point{-ty / tl, tx / tl};
}

Point lead_normal(geos::Ref ring_poly, Point q, Point normal, bool inside) {
    geos::Geom probe = geos::point(ring_poly.ctx, {q.x + 0.5 * normal.x, q.y + 0.5 * normal.y});
    if (geos::contains(ring_poly, probe) != inside) return {-normal.x, -normal.y};
    return normal;
}

bool lead_within(geos::Ref ring_poly, Point q, Point lp) {
    // Grown by a hair, so that a lead ending exactly on the ring still fits.
    geos::Geom grown = geos::buffer(ring_poly, 1e-6);
    const Point ends[2] = {q, lp};
    geos::Geom seg = geos::line_string(ring_poly.ctx, ends);
    return geos::contains(grown, seg);
}

bool lead_touches(geos::Ref obstacles, Point q, Point lp) {
    const Point ends[2] = {q, lp};
    geos::Geom seg = geos::line_string(obstacles.ctx, ends);
    return geos::intersects(obstacles, seg);
}

}  // namespace brenmil::toolpath
