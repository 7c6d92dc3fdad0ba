// The lead-in: a straight approach to the entry point from the waste, along
// the normal to the tool path there.
#include "common/pynum.hpp"
#include "toolpath/contour.hpp"

namespace brenmil::toolpath {

std::optional<Point> lead_point(Point q, Point next, bool inside, const std::function<geos::Geom()>& ring_poly,
                                const Read& length, const std::function<geos::Geom()>& obstacles) {
    return lead_point_avoiding(q, next, inside, ring_poly, length, [&](geos::Ref seg) {
        const geos::Geom obs = obstacles();
        return obs && geos::intersects(obs, seg);
    });
}

std::optional<Point> lead_point_avoiding(Point q, Point next, bool inside, const std::function<geos::Geom()>& ring_poly,
                                         const Read& length, const std::function<bool(geos::Ref)>& touches) {
    const double tx = next.x - q.x, ty = next.y - q.y;
    const double tl = pynum::hypot(tx, ty);
    if (tl < 1e-9) return std::nullopt;
    // The left normal, turned round when a probe 0.5 mm along it says it
    // points out of a cut-out or into a part.
    double nx = -ty / tl, ny = tx / tl;
    const geos::Geom ring = ring_poly();
    const geos::Geom probe = geos::point(ring.ctx(), {q.x + 0.5 * nx, q.y + 0.5 * ny});
    if (geos::contains(ring, probe) != inside) {
        nx = -nx;
        ny = -ny;
    }
    const double len = length();
    const Point lp{q.x + nx * len, q.y + ny * len};
    const Point ends[2] = {q, lp};
    const geos::Geom seg = geos::line_string(ring.ctx(), ends);
    if (inside) {
        // Grown by a hair, so that a lead ending exactly on the ring still fits.
        const geos::Geom grown = geos::buffer(ring, 1e-6);
        if (!geos::contains(grown, seg)) return std::nullopt;
        return lp;
    }
    if (touches(seg)) return std::nullopt;
    return lp;
}

}  // namespace brenmil::toolpath
