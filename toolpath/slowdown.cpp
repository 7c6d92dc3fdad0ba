#include "toolpath/slowdown.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "common/pynum.hpp"

namespace brenmil::toolpath {

namespace {

constexpr double kPi = std::numbers::pi;

// min(a, b) as the host takes it: the first unless the second is smaller.
Feed first_min(Feed a, Feed b) { return b.value < a.value ? b : a; }

// The array library's order of floats: NaN after every number.
inline bool np_less(double a, double b) { return a < b || (b != b && a == a); }
struct NpLess {
    bool operator()(double a, double b) const { return np_less(a, b); }
};

// Sorted search from the left: the number of entries before x.
size_t search_left(const std::vector<double>& v, double x) {
    size_t lo = 0, hi = v.size();
    while (lo < hi) {
        size_t mid = lo + ((hi - lo) >> 1);
        if (np_less(v[mid], x)) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

// Sorted search from the right: the number of entries not after x.
size_t search_right(const std::vector<double>& v, double x) {
    size_t lo = 0, hi = v.size();
    while (lo < hi) {
        size_t mid = lo + ((hi - lo) >> 1);
        if (np_less(x, v[mid])) hi = mid;
        else lo = mid + 1;
    }
    return lo;
}

// bisect_left / bisect_right of a plain list.
size_t bisect_left(const std::vector<double>& v, double x) {
    size_t lo = 0, hi = v.size();
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (v[mid] < x) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

size_t bisect_right(const std::vector<double>& v, double x) {
    size_t lo = 0, hi = v.size();
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (x < v[mid]) hi = mid;
        else lo = mid + 1;
    }
    return lo;
}

// The element-wise minimum of the array library: NaN wins.
double np_min(double a, double b) {
    if (a != a) return a;
    if (b != b) return b;
    return b < a ? b : a;
}

bool is_whole(double v) { return std::isfinite(v) && v == std::trunc(v); }

}  // namespace

FeedTable::FeedTable(std::span<const SlowPeriod> slow, double per, Feed base) : per_(per), base_(base) {
    bp_.reserve(2 + 2 * slow.size());
    bp_.push_back(0.0);
    bp_.push_back(per);
    for (const SlowPeriod& p : slow) {
        bp_.push_back(arc_mod(p.a, per));
        bp_.push_back(arc_mod(p.b, per));
    }
    // Distinct values in ascending order; 0.0 and -0.0 are one value, and
    // the first one met (the 0.0 put in first) stays. A NaN goes last, so
    // the order stays a strict one.
    std::sort(bp_.begin(), bp_.end(), NpLess{});
    bp_.erase(std::unique(bp_.begin(), bp_.end(), [](double a, double b) { return a == b; }), bp_.end());

    std::vector<double> mids(bp_.size() - 1);
    for (size_t j = 0; j + 1 < bp_.size(); ++j) mids[j] = (bp_[j] + bp_[j + 1]) / 2;
    std::vector<double> fz(mids.size(), base.value);
    bool ordered = true;
    for (double v : mids) ordered = ordered && v == v;
    // Periods come vertex by vertex, so each search starts where the last
    // one of its lap ended.
    size_t hint_left[3] = {0, 0, 0}, hint_right[3] = {0, 0, 0};
    for (const SlowPeriod& p : slow) {
        if (p.fs.value >= base.value) continue;
        for (int k = -1; k <= 1; ++k) {
            const double shift = static_cast<double>(k) * per;
            const double a = p.a + shift, b = p.b + shift;
            size_t i0, i1;
            if (ordered) {
                i0 = partition_from(mids.size(), hint_left[k + 1], [&](size_t j) { return !np_less(mids[j], a); });
                i1 = partition_from(mids.size(), hint_right[k + 1], [&](size_t j) { return np_less(b, mids[j]); });
            } else {
                i0 = search_left(mids, a);
                i1 = search_right(mids, b);
            }
            for (size_t j = i0; j < i1; ++j) fz[j] = np_min(fz[j], p.fs.value);
        }
    }
    fz_.reserve(fz.size());
    for (double v : fz) fz_.push_back(Feed::of(v, is_whole(v)));
    for (double v : bp_) ordered_ = ordered_ && v == v;
}

Feed FeedTable::at(double s) const { return at(s, hint_); }

Feed FeedTable::at(double s, size_t& hint) const {
    if (fz_.empty()) return base_;
    const double x = arc_mod(s, per_);
    const long last = static_cast<long>(fz_.size()) - 1;
    const size_t right =
        ordered_ ? partition_from(bp_.size(), hint, [&](size_t j) { return x < bp_[j]; }) : bisect_right(bp_, x);
    long i = static_cast<long>(right) - 1;
    i = std::clamp(i, 0L, last);
    return fz_[static_cast<size_t>(i)];
}

TurnSums::TurnSums(std::span<const double> dir, double arrive0, std::span<const double> cum, double per) {
    const size_t n = dir.size();
    std::vector<double> tv(n);
    for (size_t j = 0; j < n; ++j) {
        const double u1 = j == 0 ? arrive0 : dir[j - 1], u2 = dir[j];
        tv[j] = arc_mod(u2 - u1 + kPi, 2 * kPi) - kPi;
    }
    pos3_.reserve(3 * n);
    acc3_.reserve(3 * n);
    double acc = 0.0;
    for (int lap = -1; lap <= 1; ++lap)
        for (size_t j = 0; j < n; ++j) {
            pos3_.push_back(lap < 0 ? cum[j] - per : lap > 0 ? cum[j] + per : cum[j]);
            acc += tv[j];
            acc3_.push_back(acc);
        }
    for (double v : pos3_) ordered_ = ordered_ && v == v;
}

double TurnSums::turned(double a, double b) const {
    size_t i0, i1;
    if (ordered_) {
        i0 = partition_from(pos3_.size(), hint_left_, [&](size_t j) { return !(pos3_[j] < a); });
        i1 = partition_from(pos3_.size(), hint_right_, [&](size_t j) { return b < pos3_[j]; });
    } else {
        i0 = bisect_left(pos3_, a);
        i1 = bisect_right(pos3_, b);
    }
    return (i1 > 0 ? acc3_[i1 - 1] : 0.0) - (i0 > 0 ? acc3_[i0 - 1] : 0.0);
}

SlowDowns slow_downs(std::span<const Point> pts, std::span<const double> L, std::span<const double> cum, double per,
                     bool hole, Feed base, const CutSettings& st, const std::function<double()>& small_window) {
    SlowDowns out{{}, FeedTable(per, base), {}};
    if (hole) return out;
    const size_t n = pts.size() - 1;
    const Feed f_corner = first_min(feed_of(speed(st, Slow::corner)), base);
    const Feed f_small = first_min(feed_of(speed(st, Slow::small)), base);
    const bool corners = st.slow_corners, small = st.slow_small;
    // Directions of the segments, each computed once: the one leaving a
    // vertex is the one arriving at the next.
    std::vector<double> dir(n);
    for (size_t j = 0; j < n; ++j) dir[j] = std::atan2(pts[j + 1].y - pts[j].y, pts[j + 1].x - pts[j].x);
    const double arrive0 = std::atan2(pts[0].y - pts[n - 1].y, pts[0].x - pts[n - 1].x);
    std::optional<TurnSums> turns;
    if (small) turns.emplace(dir, arrive0, cum, per);
    constexpr double kDeg = 180.0 / kPi;  // as the host converts radians
    bool window_read = false;
    double window = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double t1 = i == 0 ? arrive0 : dir[i - 1];
        const double t2 = dir[i];
        const double turn = std::fabs(arc_mod((t2 - t1) * kDeg + 180.0, 360.0) - 180.0);
        if (corners && turn > st.corner_deg.value())
            out.slow.push_back({cum[i] - st.slow_before.value(), cum[i] + 0.5, f_corner});
        if (small && L[i] < st.small_len.value()) {
            if (!window_read) {
                window = small_window();
                window_read = true;
            }
            const double a0 = cum[i] - window, b0 = cum[i + 1] + window;
            const double th = std::fabs(turns->turned(a0, b0));
            const double r = th > 1e-9 ? (b0 - a0) / th : 1e9;
            if (!st.small_radius.truth || r < st.small_radius.value())
                out.slow.push_back({cum[i] - st.slow_before.value(), cum[i + 1], f_small});
        }
    }
    if (out.slow.empty()) return out;
    out.feed = FeedTable(out.slow, per, base);
    // Starts and ends each ascend vertex by vertex: a search for each.
    size_t hints[2] = {0, 0};
    for (const SlowPeriod& p : out.slow)
        for (int e = 0; e < 2; ++e) {
            const double m = e == 0 ? p.a : p.b;
            if (out.feed.at(m - 0.0001, hints[e]).value != out.feed.at(m + 0.0001, hints[e]).value)
                out.marks.push_back(m);
        }
    return out;
}

}  // namespace brenmil::toolpath
