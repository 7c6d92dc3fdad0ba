// The arithmetic of pocket clearing: segment counts of offset arcs, depth
// levels, the row ramp, walks along rings and the corner slow zones.
#include <algorithm>
#include <cmath>
#include <limits>

#include "common/pynum.hpp"
#include "pocket/pocket.hpp"
#include "toolpath/contour.hpp"

namespace brenmil::pocket {

long long ceil_count(double q) {
    if (std::isnan(q)) throw std::invalid_argument("cannot convert float NaN to integer");
    if (std::isinf(q)) throw std::overflow_error("cannot convert float infinity to integer");
    const double c = std::ceil(q);
    // Beyond this no list or loop of that many items could be made anyway.
    if (std::fabs(c) >= 9.2e18) throw std::overflow_error("count too large");
    return static_cast<long long>(c);
}

void check_step(double step) {
    if (!std::isfinite(step) || step <= 0) throw UserError(kBadStep);
}

int quad_segs(double r, double tol) {
    const double rr = 0.1 > r ? 0.1 : r;
    const double tt = 0.0001 > tol ? 0.0001 : tol;
    double c = 1 - tt / rr;
    // NaN fails the first test and becomes 1.0, i.e. the finest arcs.
    c = c < 1.0 ? c : 1.0;
    c = c > -1.0 ? c : -1.0;
    // One segment spans the angle a itself, not 2a: its chord then deviates
    // well below the tolerance.
    const double a = std::acos(c);
    const double n = std::ceil((M_PI / 2) / (0.001 > a ? 0.001 : a));
    const double lim = n < 64 ? n : 64;
    return static_cast<int>(lim > 4 ? lim : 4);
}

std::vector<double> levels_for(double depth, double pass_max) {
    if (pass_max == 0) throw ZeroDivision();
    long long n = ceil_count(depth / pass_max - 1e-9);
    if (n <= 1) n = 1;
    if (n > kMaxLevels) throw UserError(kTooManyLevels);
    std::vector<double> out;
    out.reserve(static_cast<size_t>(n));
    // The product before the division, so a whole quotient gives the exact
    // multiples.
    for (long long i = 1; i <= n; ++i) out.push_back((-depth * static_cast<double>(i)) / static_cast<double>(n));
    return out;
}

void ramp_line(Writer& w, Point a, Point b, double z0, double z, double tan, Feed feed) {
    const double len = pynum::hypot(b.x - a.x, b.y - a.y);
    double need = 0.0;
    if (z0 > z) {
        if (tan == 0) throw ZeroDivision();
        need = (z0 - z) / tan;
    }
    if (need <= 0 || len < 1e-6) {
        w.move("G1", std::nullopt, std::nullopt, z, feed);
        return;
    }
    long long k = ceil_count(need / len);
    if (k <= 2) k = 2;
    if (k % 2) k += 1;
    const double kd = static_cast<double>(k);
    for (long long i = 1; i <= k; ++i) {
        const Point p = (i % 2) ? b : a;
        w.move("G1", p.x, p.y, z0 - ((z0 - z) * static_cast<double>(i)) / kd, feed);
    }
}

namespace {

// p + (q - p) * t, coordinate by coordinate.
Point along(Point p, Point q, double t) { return {p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t}; }

}  // namespace

double perimeter(std::span<const Point> pts) { return toolpath::ring_lengths(pts).sum; }

// The contour code measures rings the same way; its running totals are the
// starts (all but the last) and the ends (all but the first) of the segments.
RingWalk::RingWalk(std::span<const Point> pts) : pts_(pts) {
    toolpath::RingLengths m = toolpath::ring_lengths(pts);
    per_ = m.sum;
    seg_ = std::move(m.seg);
    starts_.assign(m.cum.begin(), m.cum.end() - 1);
    ends_.assign(m.cum.begin() + 1, m.cum.end());
}

Point RingWalk::at(double s) const {
    s = pynum::floor_mod(s, per_);
    // The first segment that ends at or after s (within 1e-9): a position on
    // a vertex belongs to the segment that arrives there.
    const size_t i = static_cast<size_t>(std::lower_bound(ends_.begin(), ends_.end(), s - 1e-9) - ends_.begin());
    if (i >= seg_.size()) return pts_.back();
    const double len = seg_[i];
    const double t = len != 0 ? (s - starts_[i]) / len : 0.0;
    return along(pts_[i], pts_[i + 1], t);
}

std::vector<std::pair<double, Point>> RingWalk::marks(double s0, double s1) const {
    if (per_ < 1e-9) return {{s0, pts_[0]}};
    if (std::isnan(s0)) throw std::invalid_argument("cannot convert float NaN to integer");
    if (std::isinf(s0)) throw std::overflow_error("cannot convert float infinity to integer");
    // The walk ends only when a vertex reaches s1.
    if (!std::isfinite(s1)) throw std::invalid_argument("the end of a walk must be a finite arc position");
    std::vector<std::pair<double, Point>> out;
    out.emplace_back(s0, at(s0));
    if (s0 < s1) {
        double k = std::floor(s0 / per_);
        // Vertices at or before s0 in its own lap give nothing: start after them.
        double base = k * per_;
        size_t j = static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), s0,
                                                        [base](double v, double off) { return v < base + off; }) -
                                       starts_.begin());
        bool done = false;
        while (!done) {
            for (; j < starts_.size(); ++j) {
                const double s = base + starts_[j];
                if (s0 < s && s < s1) out.emplace_back(s, at(s));
                if (s >= s1) {
                    done = true;
                    break;
                }
            }
            k = k + 1;
            base = k * per_;
            j = 0;
        }
    }
    out.emplace_back(s1, at(s1));
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

// -- Corner slow-down ---------------------------------------------------------

CornerSettings corner_settings(const toolpath::CutSettings& st) {
    CornerSettings out{st.slow_corners, 0.0, 0.0, Feed{}};
    if (out.slow_corners) {
        out.corner_feed = toolpath::feed_of(toolpath::speed(st, toolpath::Slow::corner));
        out.corner_deg = st.corner_deg.value();
        out.slow_before = st.slow_before.value();
    }
    return out;
}

double cutter_radius(double pocket_tool_d, const toolpath::Job& job) {
    const double wear = std::fabs(pocket_tool_d - job.tool_d.value()) < 1e-9 ? job.settings.wear.value() : 0.0;
    return pocket_tool_d / 2 - wear / 2;
}

CornerSlow corner_slow(std::span<const Point> ring, Feed feed, const CornerSettings& st) {
    CornerSlow out{true, {}, {}, feed};
    const long long n = static_cast<long long>(ring.size()) - 1;
    if (!st.slow_corners || n < 3) return out;
    // The smaller of the two, the ring's own feed on a tie.
    const Feed fc = st.corner_feed.value < feed.value ? st.corner_feed : feed;
    if (fc.value >= feed.value) return out;
    out.fc = fc;

    const size_t ns = static_cast<size_t>(n);
    const std::vector<double> cum = toolpath::ring_lengths(ring).cum;
    const double per = cum[ns];  // the running total, not the compensated sum

    // The zones follow the vertices, so their starts and their ends both
    // ascend (a constant is subtracted from, or added to, ascending totals).
    std::vector<double> lo, hi;
    for (size_t i = 0; i < ns; ++i) {
        const Point a = i >= 1 ? ring[i - 1] : ring[ns - 1];
        const Point b = ring[i], c = ring[i + 1];
        const double t1 = std::atan2(b.y - a.y, b.x - a.x);
        const double t2 = std::atan2(c.y - b.y, c.x - b.x);
        const double deg = (t2 - t1) * (180.0 / M_PI);
        const double turn = std::fabs(pynum::floor_mod(deg + 180, 360) - 180);
        if (turn > st.corner_deg) {
            lo.push_back(cum[i] - st.slow_before);
            hi.push_back(cum[i] + 0.5);
        }
    }

    std::vector<double> marks;
    marks.reserve(2 * lo.size() + ns);
    for (size_t z = 0; z < lo.size(); ++z) {
        marks.push_back(pynum::floor_mod(lo[z], per));
        marks.push_back(pynum::floor_mod(hi[z], per));
    }
    marks.insert(marks.end(), cum.begin(), cum.end() - 1);
    // A total order, so that a bound that is no number cannot upset the sort.
    auto less = [](double a, double b) { return std::isnan(b) ? !std::isnan(a) : a < b; };
    std::sort(marks.begin(), marks.end(), less);
    marks.erase(std::unique(marks.begin(), marks.end(), [](double a, double b) { return a == b; }), marks.end());

    // The point at arc position u: the first segment ending at or after u
    // (within 1e-9); past the end, the last point.
    auto at = [&](double u) -> Point {
        if (std::isnan(u)) return ring[ns];
        const size_t k =
            static_cast<size_t>(std::lower_bound(cum.begin() + 1, cum.end(), u - 1e-9) - (cum.begin() + 1));
        if (k >= ns) return ring[ns];
        const double t = cum[k + 1] > cum[k] ? (u - cum[k]) / (cum[k + 1] - cum[k]) : 0.0;
        return along(ring[k], ring[k + 1], t);
    };
    // Whether u lies in a zone: among the zones that start at or before u,
    // the last one reaches farthest.
    const bool nan_zone = std::isnan(st.slow_before);
    auto in_zone = [&](double u) {
        if (nan_zone || lo.empty()) return false;
        const size_t k = static_cast<size_t>(std::upper_bound(lo.begin(), lo.end(), u) - lo.begin());
        return k > 0 && u <= hi[k - 1];
    };
    auto slow = [&](double u) { return in_zone(u) || in_zone(u - per) || in_zone(u + per); };

    out.unchanged = false;
    out.points.reserve(marks.size() + 1);
    for (double u : marks) out.points.push_back(at(u));
    out.points.push_back(ring[0]);
    marks.push_back(per);
    out.slow.reserve(marks.size() - 1);
    for (size_t k = 0; k + 1 < marks.size(); ++k) out.slow.push_back(slow((marks[k] + marks[k + 1]) / 2) ? 1 : 0);
    return out;
}

}  // namespace brenmil::pocket
