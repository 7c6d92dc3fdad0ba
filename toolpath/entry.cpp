// The entry point of a contour: requested, at the middle of an edge, on a
// straight side of the drawing, and how near it lies to a sharp corner.
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "common/pynum.hpp"
#include "toolpath/contour.hpp"

namespace brenmil::toolpath {

namespace {

Point mid(std::span<const Point> pts, size_t k) {
    const Point a = pts[k], b = pts[(k + 1) % pts.size()];
    return {(a.x + b.x) / 2, (a.y + b.y) / 2};
}

// Tuples compared as the host compares them: the first pair of elements that
// are not equal decides.
template <size_t N>
bool tuple_less(const double (&a)[N], const double (&b)[N]) {
    for (size_t i = 0; i < N; ++i)
        if (!(a[i] == b[i])) return a[i] < b[i];
    return false;
}

// math.isclose(a, b, rel_tol=0, abs_tol=tol).
bool close_abs(double a, double b, double tol) {
    if (a == b) return true;
    if (std::isinf(a) || std::isinf(b)) return false;
    return std::fabs(b - a) <= tol;
}

}  // namespace

ClosedPlan entry_at(std::span<const Point> pts, Point e) {
    const size_t n = pts.size();
    double best_d = 0.0, best_t = 0.0;
    size_t best_k = 0;
    Point best_q{};
    for (size_t k = 0; k < n; ++k) {
        const Point a = pts[k], b = pts[(k + 1) % n];
        const double dx = b.x - a.x, dy = b.y - a.y;
        const double ll = dx * dx + dy * dy;
        double t = 0.0;  // an edge shorter than 1e-6 mm acts as its start point
        if (!(ll < 1e-12)) {
            const double u = ((e.x - a.x) * dx + (e.y - a.y) * dy) / ll;
            const double v = u < 1.0 ? u : 1.0;
            t = v > 0.0 ? v : 0.0;
        }
        const Point q{a.x + dx * t, a.y + dy * t};
        const double d = pynum::hypot(q.x - e.x, q.y - e.y);
        // Of equally near edges the lower index wins.
        if (k == 0 || d < best_d) {
            best_d = d;
            best_k = k;
            best_q = q;
            best_t = t;
        }
    }
    // A projection within a hair of an edge's end is that vertex, so that no
    // near-duplicate point enters the ring.
    if (best_t >= 0.999999999) return {(best_k + 1) % n, false, {}};
    if (best_t <= 1e-9) return {best_k, false, {}};
    return {(best_k + 1) % n, true, best_q};
}

ClosedPlan entry_on_edge(std::span<const Point> pts, double edge_min, const Score& score) {
    const size_t n = pts.size();
    std::vector<double> len(n);
    size_t longest = 0;
    for (size_t k = 0; k < n; ++k) {
        const Point a = pts[k], b = pts[(k + 1) % n];
        len[k] = pynum::hypot(b.x - a.x, b.y - a.y);
        if (len[k] > len[longest]) longest = k;
    }
    std::vector<size_t> cand;
    for (size_t k = 0; k < n; ++k)
        if (len[k] >= edge_min) cand.push_back(k);
    if (cand.empty()) cand.push_back(longest);

    size_t chosen = cand[0];
    if (score) {
        // Every candidate is scored, in edge order, before any is compared.
        std::vector<double> s(cand.size());
        for (size_t i = 0; i < cand.size(); ++i) s[i] = score(mid(pts, cand[i]));
        double best[2] = {s[0], len[cand[0]]};
        for (size_t i = 1; i < cand.size(); ++i) {
            const double key[2] = {s[i], len[cand[i]]};
            if (tuple_less(best, key)) {
                best[0] = key[0];
                best[1] = key[1];
                chosen = cand[i];
            }
        }
    } else {
        for (size_t k : cand)
            if (len[k] > len[chosen]) chosen = k;
    }
    return {(chosen + 1) % n, true, mid(pts, chosen)};
}

ClosedPlan closed_plan(std::span<const Point> pts, const std::optional<Point>& entry, const Read& edge_min,
                       const Score& score) {
    if (pts.empty()) throw std::out_of_range("list index out of range");
    if (entry) return entry_at(pts, *entry);
    return entry_on_edge(pts, edge_min(), score);
}

Ring closed_ring(std::span<const Point> pts, const ClosedPlan& plan) {
    const size_t n = pts.size();
    Ring out;
    out.reserve(n + 2);
    if (plan.inserted) out.push_back(plan.q);
    for (size_t i = 0; i < n; ++i) out.push_back(pts[(plan.start + i) % n]);
    out.push_back(plan.inserted ? plan.q : pts[plan.start]);
    return out;
}

std::optional<Point> straight_entry(std::span<const Point> outline, const Read& edge_min) {
    const size_t n = outline.size();
    std::optional<double> least;  // read when the first axis-parallel side is measured
    // Corners: points off the line through their neighbours, or where the
    // outline turns back; collinear pieces join into one side.
    std::vector<Point> corners;
    for (size_t i = 0; i < n; ++i) {
        const Point p = outline[i], a = outline[(i + n - 1) % n], b = outline[(i + 1) % n];
        const double ux = p.x - a.x, uy = p.y - a.y, vx = b.x - p.x, vy = b.y - p.y;
        if (std::fabs(ux * vy - uy * vx) > 0.000001 * pynum::hypot(b.x - a.x, b.y - a.y) || ux * vx + uy * vy < 0)
            corners.push_back(p);
    }
    // (-length, y, x rounded to 4 decimals, then x, y): the longest, then the
    // lowest, then the leftmost side, lengths equal to 0.1 µm tying.
    bool found = false;
    double best[5] = {};
    Point best_mid{};
    const size_t m = corners.size();
    for (size_t k = 0; k < m; ++k) {
        const Point a = corners[k], b = corners[(k + 1) % m];
        if (!close_abs(a.x, b.x, 0.000001) && !close_abs(a.y, b.y, 0.000001)) continue;
        const double length = pynum::hypot(b.x - a.x, b.y - a.y);
        if (!least) least = edge_min();
        if (!(length >= *least)) continue;
        const Point c{(a.x + b.x) / 2, (a.y + b.y) / 2};
        const double key[5] = {-pynum::round_to(length, 4), pynum::round_to(c.y, 4), pynum::round_to(c.x, 4), c.x, c.y};
        if (!found || tuple_less(key, best)) {
            std::copy(key, key + 5, best);
            best_mid = c;
            found = true;
        }
    }
    if (!found) return std::nullopt;
    return best_mid;
}

std::optional<double> near_corner(std::span<const Point> outline, double deg, const std::function<Point()>& entry,
                                  const Read& limit) {
    const size_t n = outline.size();
    constexpr double rad_to_deg = 180.0 / std::numbers::pi;
    std::optional<Point> e;  // read at the first sharp vertex
    std::optional<double> best;
    for (size_t i = 0; i < n; ++i) {
        const Point b = outline[i], a = outline[(i + n - 1) % n], c = outline[(i + 1) % n];
        const double ux = b.x - a.x, uy = b.y - a.y, wx = c.x - b.x, wy = c.y - b.y;
        const double l1 = std::sqrt(ux * ux + uy * uy), l2 = std::sqrt(wx * wx + wy * wy);
        // A repeated point has no direction on one side: no corner there.
        if (l1 < 0.000000001 || l2 < 0.000000001) continue;
        const double r = (ux * wx + uy * wy) / (l1 * l2);
        const double r1 = r < 1.0 ? r : 1.0;  // also maps a NaN to 1.0
        const double r2 = r1 > -1.0 ? r1 : -1.0;
        const double turn = rad_to_deg * std::acos(r2);
        if (!(turn >= deg)) continue;
        if (!e) e = entry();
        const double d = pynum::hypot(b.x - e->x, b.y - e->y);
        // The limit is the configuration's value at this moment.
        if (d < limit() && (!best || d < *best)) best = d;
    }
    return best;
}

}  // namespace brenmil::toolpath
