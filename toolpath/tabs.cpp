// Holding tabs: automatic and clicked positions, moving the entry away from
// clicked tabs, and the band shown for a tab.
#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "common/pynum.hpp"
#include "toolpath/contour.hpp"

namespace brenmil::toolpath {

namespace {

// math.ceil(x) as a count: the host's errors for values with no whole number.
long long ceil_count(double x) {
    if (std::isnan(x)) throw std::domain_error("cannot convert float NaN to integer");
    if (std::isinf(x)) throw std::overflow_error("cannot convert float infinity to integer");
    const double c = std::ceil(x);
    // Four probes per tab are counted in whole numbers.
    if (c >= static_cast<double>(LLONG_MAX / 4)) throw std::overflow_error("too many tabs");
    if (c < 1.0) return 1;  // every caller takes at least one
    return static_cast<long long>(c);
}

// min(a, b) as the host takes it: a unless b is smaller.
double first_min(double a, double b) { return b < a ? b : a; }

}  // namespace

std::vector<double> tab_positions(std::span<const Point> pts, const TabSettings& st) {
    const double span = st.tab_len + 2 * st.flank;
    // With span + 1 <= 0 even zero-length segments would carry tabs; such
    // settings place none.
    if (!(span + 1.0 > 0.0) && !std::isnan(span)) return {};
    if (pts.size() < 2) return {};
    const size_t n = pts.size() - 1;

    std::vector<double> len(n), cum(n + 1);
    cum[0] = 0.0;
    for (size_t i = 0; i < n; ++i) {
        len[i] = pynum::hypot(pts[i + 1].x - pts[i].x, pts[i + 1].y - pts[i].y);
        cum[i + 1] = cum[i] + len[i];
    }
    const double per = cum[n];

    long long k = 1;
    if (st.tab_spacing > 0) k = ceil_count(per / st.tab_spacing);
    else if (st.tab_count > 1) {
        if (st.tab_count >= LLONG_MAX / 4) throw std::overflow_error("too many tabs");
        k = st.tab_count;
    }

    // Every tab keeps min(tab_from_start, per / 4) of path from the entry
    // point, at both ends of the lap.
    const double lo = first_min(st.tab_from_start, per / 4) + span / 2;
    const double hi = per - lo;

    // Segment candidates: the middles of equal pieces of every straight
    // segment that can carry a whole tab.
    std::vector<double> cands;
    const double spacing = per / static_cast<double>(k);
    for (size_t i = 0; i < n; ++i) {
        if (len[i] < span + 1.0) continue;
        // A ratio a hair above a whole number counts as that number.
        const long long m = ceil_count(len[i] / spacing - 1e-9);
        for (long long j = 0; j < m; ++j) {
            const double q = cum[i] + (len[i] * (static_cast<double>(j) + 0.5)) / static_cast<double>(m);
            if (lo <= q && q <= hi) cands.push_back(q);
        }
    }

    // How far the path turns at every vertex, the entry point counted at the
    // end of the lap.
    constexpr double rad_to_deg = 180.0 / std::numbers::pi;
    struct Turn {
        double at, deg;
    };
    std::vector<Turn> turn;
    turn.reserve(n);
    for (size_t v = 1; v <= n; ++v) {
        const Point a = pts[v - 1], b = pts[v % n], c = v < n ? pts[(v + 1) % n] : pts[1];
        const double t1 = std::atan2(b.y - a.y, b.x - a.x), t2 = std::atan2(c.y - b.y, c.x - b.x);
        const double deg = std::fabs(pynum::floor_mod(rad_to_deg * (t2 - t1) + 180, 360) - 180);
        turn.push_back({v < n ? cum[v] : per, deg});
    }

    // Probe candidates: evenly spaced positions where the path runs nearly
    // straight over one tab span and no candidate lies within 1 mm.
    const long long probes = 4 * k;
    std::vector<double> window;
    for (long long i = 0; i < probes; ++i) {
        const double q = ((static_cast<double>(i) + 0.5) * per) / static_cast<double>(probes);
        if (!(lo <= q && q <= hi)) continue;
        if (std::any_of(cands.begin(), cands.end(), [q](double c) { return std::fabs(q - c) < 1.0; })) continue;
        window.clear();
        for (const Turn& t : turn)
            if (std::fabs(t.at - q) <= span / 2) window.push_back(t.deg);
        if (pynum::py_sum(window) < 30.0) cands.push_back(q);
    }

    // Greedy choice: again and again the candidate farthest from the entry
    // point and from the tabs chosen so far, the first of equals.
    auto gap = [per](double q, const std::vector<double>& chosen) {
        double g = first_min(q, per - q);
        for (double o : chosen) {
            const double d = std::fabs(q - o);
            g = first_min(g, first_min(d, per - d));
        }
        return g;
    };
    std::vector<double> out;
    while (!cands.empty() && static_cast<long long>(out.size()) < k) {
        size_t best = 0;
        double best_gap = gap(cands[0], out);
        for (size_t i = 1; i < cands.size(); ++i) {
            const double g = gap(cands[i], out);
            if (g > best_gap) {
                best_gap = g;
                best = i;
            }
        }
        // Tabs keep at least 2 mm of path between their ends.
        if (best_gap < span + 2) break;
        out.push_back(cands[best]);
        cands.erase(cands.begin() + static_cast<std::ptrdiff_t>(best));
    }
    std::stable_sort(out.begin(), out.end());
    return out;
}

std::vector<double> manual_tabs(std::span<const Point> closed, std::span<const Point> clicks) {
    const double per = perimeter(closed);
    std::vector<double> ts;
    for (const Point& q : clicks) ts.push_back(pynum::round_to(arc_pos(closed, q), 6));
    std::stable_sort(ts.begin(), ts.end());
    ts.erase(std::unique(ts.begin(), ts.end()), ts.end());
    // A click nearest to the entry point, at either end of the lap, is no tab.
    std::erase_if(ts, [per](double t) { return !(0 < t && t < per); });
    return ts;
}

double entry_clearance(double per, double tab_len, double tab_from_start, double clearance) {
    const double h = tab_len / 2;
    const double m = per / 4 < tab_from_start ? per / 4 : tab_from_start;
    const double c = h + m;
    return c > clearance ? c : clearance;
}

std::optional<Point> entry_away_from_tabs(std::span<const Point> closed, std::span<const Point> clicks, double lo) {
    const double per = perimeter(closed);
    std::vector<double> ts;
    for (const Point& q : clicks) ts.push_back(pynum::floor_mod(arc_pos(closed, q), per));
    std::stable_sort(ts.begin(), ts.end());
    // Two clicks at one position are one tab: counted twice, their zero gap
    // would stand for the whole ring and put the entry on another tab.
    ts.erase(std::unique(ts.begin(), ts.end()), ts.end());
    if (ts.empty()) return std::nullopt;

    double least = 0.0;
    for (size_t i = 0; i < ts.size(); ++i) {
        const double t = ts[i];
        const double d = per - t < t ? per - t : t;
        least = i == 0 ? d : first_min(least, d);
    }
    if (least >= lo) return std::nullopt;

    // The middle of the longest gap between tabs; of equal gaps the one that
    // starts farther along the ring.
    double best_g = 0.0, best_t = 0.0;
    for (size_t i = 0; i < ts.size(); ++i) {
        const double t = ts[i];
        double g = pynum::floor_mod(ts[(i + 1) % ts.size()] - t, per);
        if (g == 0) g = per;  // a single tab: the whole ring
        if (i == 0 || (g == best_g ? t > best_t : g > best_g)) {
            best_g = g;
            best_t = t;
        }
    }
    return point_at(closed, pynum::floor_mod(best_t + best_g / 2, per));
}

geos::Geom tab_zone(const geos::Context& ctx, std::span<const Point> closed, double s, double length, double r) {
    if (closed.size() < 2) return geos::empty_polygon(ctx);
    geos::Geom line = geos::line_string(ctx, closed);
    const double full = geos::length(line);
    // The zone stops at the entry point on both sides: a negative start
    // would otherwise count back from the end of the line.
    double a = s - length / 2;
    if (!(a > 0.0)) a = 0.0;
    double b = s + length / 2;
    if (!(b < full)) b = full;
    geos::Geom stretch = geos::line_substring(line, a, b);
    return geos::buffer(stretch, r + 0.3);
}

}  // namespace brenmil::toolpath
