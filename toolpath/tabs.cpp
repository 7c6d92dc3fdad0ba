// Holding tabs: automatic and clicked positions, moving the entry away from
// clicked tabs, and the band shown for a tab.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <numbers>
#include <stdexcept>

#include "common/pynum.hpp"
#include "toolpath/contour.hpp"
#include "toolpath/job.hpp"

namespace brenmil::toolpath {

namespace {

// More tabs than this on one contour is no setting anyone means; refusing it
// bounds the work of a call (four probes per tab, all held in memory).
constexpr long long kMaxTabs = 1'000'000;

// math.ceil(x) as a count: the host's errors for values with no whole number.
long long ceil_count(double x) {
    if (std::isnan(x)) throw std::domain_error("cannot convert float NaN to integer");
    if (std::isinf(x)) throw std::overflow_error("cannot convert float infinity to integer");
    const double c = std::ceil(x);
    if (c >= static_cast<double>(LLONG_MAX / 4)) throw std::overflow_error("too many tabs");
    if (c < 1.0) return 1;  // every caller takes at least one
    return static_cast<long long>(c);
}

// min(a, b) as the host takes it: a unless b is smaller.
double first_min(double a, double b) { return b < a ? b : a; }

// Whether a sorted list holds a value less than 1 mm from q. Rounding keeps
// |q - c| monotone on either side of q, so the two neighbours of q decide.
bool any_within_1mm(const std::vector<double>& sorted, double q) {
    auto it = std::lower_bound(sorted.begin(), sorted.end(), q);
    if (it != sorted.end() && std::fabs(q - *it) < 1.0) return true;
    return it != sorted.begin() && std::fabs(q - *std::prev(it)) < 1.0;
}

// Sums of the turn angles of the vertices near a probe, without adding up
// every vertex for every probe. The vertices are in ring order, so their arc
// positions ascend and the vertices within a distance of a probe are a run
// of them; prefix sums give that run's total to within a known bound, and
// only a total too near the threshold to tell is added up as the host adds.
class TurnWindows {
public:
    TurnWindows(std::vector<double> at, std::vector<double> deg) : at_(std::move(at)), deg_(std::move(deg)) {
        prefix_.reserve(deg_.size() + 1);
        long double s = 0;
        prefix_.push_back(s);
        for (double d : deg_) prefix_.push_back(s += d);
        // Recursive summation of non-negative terms is off by at most n
        // roundings of the total at each prefix; two prefixes and their
        // difference make the error of a run's total at most this.
        const long double u = std::numeric_limits<long double>::epsilon() / 2;
        slack_ = 4.0L * static_cast<long double>(deg_.size() + 2) * u * s;
    }

    // Whether the turn angles of the vertices within half of q, summed as
    // the host's sum() adds floats, stay below limit.
    bool below(double q, double half, double limit) const {
        const auto first = std::partition_point(at_.begin(), at_.end(),
                                                [&](double a) { return a < q && !(std::fabs(a - q) <= half); });
        const auto last =
            std::partition_point(first, at_.end(), [&](double a) { return a < q || std::fabs(a - q) <= half; });
        const auto i = static_cast<size_t>(first - at_.begin()), j = static_cast<size_t>(last - at_.begin());
        if (i == j) return 0.0 < limit;
        const long double s = prefix_[j] - prefix_[i];
        // The host's compensated sum is within a few roundings of the exact
        // total; 1e-12 of it is far more than that.
        const long double rel = 1e-12L;
        if ((s + slack_) * (1 + rel) < limit) return true;
        if ((s - slack_) * (1 - rel) > limit) return false;
        return pynum::py_sum(std::span<const double>(deg_).subspan(i, j - i)) < limit;
    }

private:
    std::vector<double> at_, deg_;
    std::vector<long double> prefix_;
    long double slack_ = 0;
};

}  // namespace

std::vector<double> tab_positions(std::span<const Point> pts, const TabSettings& st) {
    return tab_positions(pts, ring_lengths(pts), st);
}

std::vector<double> tab_positions(std::span<const Point> pts, const RingLengths& lengths, const TabSettings& st) {
    const double span = st.tab_len + 2 * st.flank;
    // With span + 1 <= 0 even zero-length segments would carry tabs; such
    // settings place none.
    if (!(span + 1.0 > 0.0) && !std::isnan(span)) return {};
    if (pts.size() < 2) return {};
    const size_t n = pts.size() - 1;

    const std::vector<double>& len = lengths.seg;
    const std::vector<double>& cum = lengths.cum;
    const double per = cum[n];

    long long k = 1;
    if (st.tab_spacing > 0) k = ceil_count(per / st.tab_spacing);
    else if (st.tab_count > 1) k = st.tab_count;
    if (k > kMaxTabs) throw std::overflow_error("too many tabs");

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
    // Finite segments whose sum overflows: no arc position along such a ring
    // means anything, and an infinite one would reach the cut.
    if (std::isinf(per)) throw std::overflow_error("contour too long for tabs");

    // How far the path turns at every vertex, the entry point counted at the
    // end of the lap.
    constexpr double rad_to_deg = 180.0 / std::numbers::pi;
    std::vector<double> turn_at, turn_deg;
    turn_at.reserve(n);
    turn_deg.reserve(n);
    for (size_t v = 1; v <= n; ++v) {
        const Point a = pts[v - 1], b = pts[v % n], c = v < n ? pts[(v + 1) % n] : pts[1];
        const double t1 = std::atan2(b.y - a.y, b.x - a.x), t2 = std::atan2(c.y - b.y, c.x - b.x);
        turn_at.push_back(v < n ? cum[v] : per);
        turn_deg.push_back(std::fabs(pynum::floor_mod(rad_to_deg * (t2 - t1) + 180, 360) - 180));
    }
    const TurnWindows turns(std::move(turn_at), std::move(turn_deg));

    // Probe candidates: evenly spaced positions where the path runs nearly
    // straight over one tab span and no candidate lies within 1 mm. Probes
    // ascend, so of those taken so far the last one is the nearest.
    std::vector<double> seg_sorted(cands);
    std::sort(seg_sorted.begin(), seg_sorted.end());
    const long long probes = 4 * k;
    bool have_probe = false;
    double last_probe = 0.0;
    for (long long i = 0; i < probes; ++i) {
        const double q = ((static_cast<double>(i) + 0.5) * per) / static_cast<double>(probes);
        if (!(lo <= q && q <= hi)) continue;
        if (any_within_1mm(seg_sorted, q) || (have_probe && std::fabs(q - last_probe) < 1.0)) continue;
        if (!turns.below(q, span / 2, 30.0)) continue;
        cands.push_back(q);
        have_probe = true;
        last_probe = q;
    }

    // Greedy choice: again and again the candidate farthest from the entry
    // point and from the tabs chosen so far, the first of equals.
    //
    // With the candidates in order of position, the chosen tabs cut them into
    // stretches, and within a stretch the nearest tabs are the two at its
    // ends (rounding keeps |q - o| monotone on either side of q); the tabs
    // farthest away, which count the other way round the ring, are the first
    // and the last. Each stretch is queued with its best candidate. Choosing
    // a tab only ever shrinks gaps, so a stretch's best stays an upper bound
    // of its gaps: a tab chosen elsewhere changes nothing in it but the first
    // or the last tab, and a stretch worked out before that is worked out
    // again when it comes to the top. A stretch on top that is up to date
    // holds the candidate the plain scan of all of them would take.
    if (cands.size() >= UINT32_MAX) throw std::overflow_error("too many tab candidates");
    constexpr uint32_t none = UINT32_MAX;
    const auto c = static_cast<uint32_t>(cands.size());
    std::vector<uint32_t> order(c);
    for (uint32_t i = 0; i < c; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return cands[a] < cands[b]; });
    std::vector<double> pos(c);
    for (uint32_t r = 0; r < c; ++r) pos[r] = cands[order[r]];

    std::vector<double> out;
    uint32_t first = none, last = none;  // ranks of the outermost tabs
    uint32_t ends_seen = 0;              // how often first or last has moved
    struct Stretch {
        double gap;             // of its best candidate
        uint32_t best;          // rank of that candidate
        uint32_t lo, hi;        // ranks lo … hi - 1
        uint32_t below, above;  // ranks of the tabs at its ends, or none
        uint32_t ends_seen;     // first and last as they were when worked out
    };
    auto work_out = [&](uint32_t lo_r, uint32_t hi_r, uint32_t below, uint32_t above) {
        Stretch sp{0.0, lo_r, lo_r, hi_r, below, above, ends_seen};
        for (uint32_t r = lo_r; r < hi_r; ++r) {
            const double q = pos[r];
            double g = first_min(q, per - q);
            if (!out.empty()) {
                if (below != none) g = first_min(g, std::fabs(q - pos[below]));
                if (above != none) g = first_min(g, std::fabs(q - pos[above]));
                g = first_min(g, per - std::fabs(q - pos[first]));
                g = first_min(g, per - std::fabs(q - pos[last]));
            }
            if (r == lo_r || g > sp.gap || (g == sp.gap && order[r] < order[sp.best])) {
                sp.gap = g;
                sp.best = r;
            }
        }
        return sp;
    };
    auto behind = [&](const Stretch& a, const Stretch& b) {
        return a.gap < b.gap || (a.gap == b.gap && order[a.best] > order[b.best]);
    };
    std::vector<Stretch> queue;
    auto push = [&](const Stretch& sp) {
        queue.push_back(sp);
        std::push_heap(queue.begin(), queue.end(), behind);
    };
    if (c > 0) push(work_out(0, c, none, none));
    while (!queue.empty() && static_cast<long long>(out.size()) < k) {
        std::pop_heap(queue.begin(), queue.end(), behind);
        const Stretch top = queue.back();
        queue.pop_back();
        if (top.ends_seen != ends_seen) {
            push(work_out(top.lo, top.hi, top.below, top.above));
            continue;
        }
        // Tabs keep at least 2 mm of path between their ends.
        if (top.gap < span + 2) break;
        const uint32_t r = top.best;
        out.push_back(pos[r]);
        if (first == none || r < first) first = r, ++ends_seen;
        if (last == none || r > last) last = r, ++ends_seen;
        if (top.lo < r) push(work_out(top.lo, r, top.below, r));
        if (r + 1 < top.hi) push(work_out(r + 1, top.hi, r, top.above));
    }
    std::stable_sort(out.begin(), out.end());
    return out;
}

TabSettings tab_settings(const TabFields& f) {
    TabSettings st{};
    const bool ramp = f.ramp_shape();
    st.flank = tab_flank(ramp, ramp ? f.tab_ramp() : 0.0);
    st.tab_len = f.tab_len();
    st.tab_spacing = f.tab_spacing();
    if (!(st.tab_spacing > 0)) {
        // int(tab_count): truncated toward zero; a count beyond every long
        // long is more tabs than any ring takes.
        const Num c = f.tab_count();
        const double v = c.value();
        if (std::isnan(v)) throw std::domain_error("cannot convert float NaN to integer");
        if (std::isinf(v) && !c.whole) throw std::overflow_error("cannot convert float infinity to integer");
        if (v >= 9.2e18) throw std::overflow_error("too many tabs");
        st.tab_count = v <= -9.2e18 ? LLONG_MIN : static_cast<long long>(v);
    }
    st.tab_from_start = f.tab_from_start();
    return st;
}

TabSettings tab_settings(const CutSettings& st) {
    return tab_settings(TabFields{[&] { return st.tab_shape.is("ramp"); }, [&] { return st.tab_ramp.value(); },
                                  [&] { return st.tab_len.value(); }, [&] { return st.tab_spacing.value(); },
                                  [&] { return st.tab_count; }, [&] { return st.tab_from_start.value(); }});
}

std::vector<double> manual_tabs(std::span<const Point> closed, std::span<const Point> clicks) {
    return manual_tabs(closed, ring_lengths(closed), clicks);
}

std::vector<double> manual_tabs(std::span<const Point> closed, const RingLengths& lengths,
                                std::span<const Point> clicks) {
    const double per = lengths.sum;
    std::vector<double> ts;
    for (const Point& q : clicks) ts.push_back(pynum::round_to(arc_pos(closed, lengths, q), 6));
    std::stable_sort(ts.begin(), ts.end());
    ts.erase(std::unique(ts.begin(), ts.end()), ts.end());
    // A click nearest to the entry point, at either end of the lap, is no tab.
    std::erase_if(ts, [per](double t) { return !(0 < t && t < per); });
    return ts;
}

std::optional<Point> entry_away_from_tabs(std::span<const Point> closed, const RingLengths& lengths,
                                          std::span<const Point> clicks, const std::function<bool()>& manual,
                                          const Read& clearance, const Read& tab_len, const Read& tab_from_start) {
    const double per = lengths.sum;
    // No clicks, or a ring without length to share out between them: the
    // entry stays.
    if (clicks.empty() || !(per > 0.0)) return std::nullopt;
    double lo = 0.0;
    if (manual()) {
        lo = clearance();
    } else {
        // Half a tab plus the tab's distance from the entry, that distance
        // capped at a quarter of the lap, and never less than the clearance.
        const double h = tab_len() / 2;
        const double from_start = tab_from_start();
        const double m = per / 4 < from_start ? per / 4 : from_start;
        const double c = h + m;
        const double least = clearance();
        lo = c > least ? c : least;
    }
    return entry_away_from_tabs(closed, lengths, clicks, lo);
}

std::optional<Point> entry_away_from_tabs(std::span<const Point> closed, const RingLengths& lengths,
                                          std::span<const Point> clicks, double lo) {
    const double per = lengths.sum;
    std::vector<double> ts;
    for (const Point& q : clicks) ts.push_back(pynum::floor_mod(arc_pos(closed, lengths, q), per));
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
    return point_at(closed, lengths, pynum::floor_mod(best_t + best_g / 2, per));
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
