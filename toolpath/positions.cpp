// Places along a ring: from the plane to an arc position and back.
#include "common/pynum.hpp"
#include "toolpath/contour.hpp"

namespace brenmil::toolpath {

RingLengths ring_lengths(std::span<const Point> pts) {
    RingLengths m;
    const size_t n = pts.empty() ? 0 : pts.size() - 1;
    m.seg.resize(n);
    m.cum.resize(n + 1);
    m.cum[0] = 0.0;
    for (size_t i = 0; i < n; ++i) {
        m.seg[i] = pynum::hypot(pts[i + 1].x - pts[i].x, pts[i + 1].y - pts[i].y);
        m.cum[i + 1] = m.cum[i] + m.seg[i];
    }
    m.sum = pynum::py_sum(m.seg);
    return m;
}

double arc_pos(std::span<const Point> pts, Point q) { return arc_pos(pts, ring_lengths(pts), q); }

double arc_pos(std::span<const Point> pts, const RingLengths& lengths, Point q) {
    double best = 0.0, best_d = 1e18;
    for (size_t i = 0; i + 1 < pts.size(); ++i) {
        const Point a = pts[i], b = pts[i + 1];
        const double dx = b.x - a.x, dy = b.y - a.y;
        const double len = lengths.seg[i];
        const double s0 = lengths.cum[i];  // the lengths before it, added in ring order
        double t = 0.0;                    // a (nearly) zero segment counts as its start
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
    }
    return best;
}

Point point_at(std::span<const Point> pts, double s) { return point_at(pts, ring_lengths(pts), s); }

Point point_at(std::span<const Point> pts, const RingLengths& lengths, double s) {
    for (size_t i = 0; i + 1 < pts.size(); ++i) {
        const Point a = pts[i], b = pts[i + 1];
        const double len = lengths.seg[i];
        if (s <= len || i + 2 == pts.size()) {
            double t = 0.0;
            if (!(len < 1e-12)) t = s / len < 1.0 ? s / len : 1.0;
            return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
        }
        s = s - len;
    }
    return pts.empty() ? Point{} : pts.back();
}

}  // namespace brenmil::toolpath
