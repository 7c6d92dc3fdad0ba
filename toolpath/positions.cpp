// Places along a ring: from the plane to an arc position and back.
#include "common/pynum.hpp"
#include "toolpath/contour.hpp"

namespace brenmil::toolpath {

double arc_pos(std::span<const Point> pts, Point q) {
    double best = 0.0, best_d = 1e18, s0 = 0.0;
    for (size_t i = 0; i + 1 < pts.size(); ++i) {
        const Point a = pts[i], b = pts[i + 1];
        const double dx = b.x - a.x, dy = b.y - a.y;
        const double len = pynum::hypot(dx, dy);
        double t = 0.0;  // a (nearly) zero segment counts as its start
        if (!(len < 1e-12)) {
            const double r = ((q.x - a.x) * dx + (q.y - a.y) * dy) / (len * len);
            t = r < 1.0 ? r : 1.0;
            t = t > 0.0 ? t : 0.0;
        }
        const double d = pynum::hypot(a.x + t * dx - q.x, a.y + t * dy - q.y);
        // Only a strictly nearer segment replaces the answer, so that a
        // shared vertex, and the entry point of a closed ring, go to the
        // earlier segment.
        if (d < best_d) {
            best = s0 + t * len;
            best_d = d;
        }
        s0 = s0 + len;
    }
    return best;
}

Point point_at(std::span<const Point> pts, double s) {
    for (size_t i = 0; i + 1 < pts.size(); ++i) {
        const Point a = pts[i], b = pts[i + 1];
        const double len = pynum::hypot(b.x - a.x, b.y - a.y);
        if (s <= len || i + 2 == pts.size()) {
            double t = 0.0;
            if (!(len < 1e-12)) t = s / len < 1.0 ? s / len : 1.0;
            return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
        }
        s = s - len;
    }
    return pts.empty() ? Point{} : pts.back();
}

double perimeter(std::span<const Point> pts) {
    std::vector<double> lengths;
    lengths.reserve(pts.size());
    for (size_t i = 0; i + 1 < pts.size(); ++i)
        lengths.push_back(pynum::hypot(pts[i + 1].x - pts[i].x, pts[i + 1].y - pts[i].y));
    return pynum::py_sum(lengths);
}

}  // namespace brenmil::toolpath
