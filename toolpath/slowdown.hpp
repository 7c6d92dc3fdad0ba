// Where a contour is cut slower than its base feed: before sharp corners and
// along short segments on a tight curve. The periods become a table of
// constant feeds along the contour, looked up by arc position; the positions
// where the table's feed changes are the feed marks that split the moves.
#pragma once

#include <functional>
#include <span>
#include <vector>

#include "common/point.hpp"
#include "common/pynum.hpp"
#include "common/writer.hpp"
#include "toolpath/job.hpp"

namespace brenmil::toolpath {

// s mod per, floored (as the host takes it), for a divisor per > 0. Within
// a lap on either side of the first the remainder is one exact step away
// (s itself, s - per by Sterbenz's lemma, or s + per rounded as the host
// rounds it); further out the library's exact remainder is needed.
inline double arc_mod(double s, double per) {
    if (s > 0.0 && s < per) return s;
    if (s >= per && s < 2 * per) return s - per;
    if (s < 0.0 && s > -per) return s + per;
    return pynum::floor_mod(s, per);
}

// The first index in [0, len) at which the predicate holds (len when it
// holds nowhere), for a predicate that never turns false again once true:
// the result of bisection, found by walking from the last result `hint`
// when the answer lies just after it, as it does for ascending queries.
template <typename Pred>
size_t partition_from(size_t len, size_t& hint, Pred pred) {
    size_t lo = 0, hi = len;
    size_t h = hint < len ? hint : len;
    if (h > 0 && pred(h - 1)) {
        hi = h - 1;
    } else {
        lo = h;
        for (int step = 0; step < 8 && lo < len; ++step, ++lo)
            if (pred(lo)) return hint = lo;
    }
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (pred(mid)) hi = mid;
        else lo = mid + 1;
    }
    return hint = lo;
}

// From arc position a to b (unreduced) the feed is at most fs.
struct SlowPeriod {
    double a, b;
    Feed fs;
};

// The feed along a contour: the base feed everywhere without periods, else a
// table of intervals between breakpoints. Whole table entries are whole
// feeds; the base feed without a table keeps its own kind.
class FeedTable {
public:
    FeedTable(double per, Feed base) : per_(per), base_(base) {}
    FeedTable(std::span<const SlowPeriod> slow, double per, Feed base);

    Feed at(double s) const;  // ascending positions are found fastest
    // The same, the search starting from `hint` (the last result of a
    // caller's own run of ascending positions).
    Feed at(double s, size_t& hint) const;

private:
    double per_;
    Feed base_;
    std::vector<double> bp_;  // 0.0 .. per, ascending, distinct
    std::vector<Feed> fz_;    // one per interval
    bool ordered_ = true;     // bp_ holds no NaN: the search may start at the last result
    mutable size_t hint_ = 0;
};

// The net signed turn in radians of the vertices whose arc position, over
// three laps of the contour, lies in [a, b].
class TurnSums {
public:
    // `dir[j]`: direction of the segment leaving vertex j; `arrive0`: of the
    // segment from the last vertex into vertex 0.
    TurnSums(std::span<const double> dir, double arrive0, std::span<const double> cum, double per);
    double turned(double a, double b) const;

private:
    std::vector<double> pos3_, acc3_;
    bool ordered_ = true;
    mutable size_t hint_left_ = 0, hint_right_ = 0;
};

struct SlowDowns {
    std::vector<SlowPeriod> slow;
    FeedTable feed;
    std::vector<double> marks;  // period ends where the feed changes
};

// The slow-downs of a contour (`pts` closed, `L` segment lengths, `cum`
// vertex positions, `per` its length). `small_window` gives the curvature
// window of short segments; it is asked only when a short segment needs it.
// A round hole ("hole" mode) has none.
SlowDowns slow_downs(std::span<const Point> pts, std::span<const double> L, std::span<const double> cum, double per,
                     bool hole, Feed base, const CutSettings& st, const std::function<double()>& small_window);

}  // namespace brenmil::toolpath
