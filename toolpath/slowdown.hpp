// Where a contour is cut slower than its base feed: before sharp corners and
// along short segments on a tight curve. The periods become a table of
// constant feeds along the contour, looked up by arc position; the positions
// where the table's feed changes are the feed marks that split the moves.
#pragma once

#include <functional>
#include <span>
#include <vector>

#include "common/point.hpp"
#include "common/writer.hpp"
#include "toolpath/job.hpp"

namespace brenmil::toolpath {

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

    Feed at(double s) const;
    bool empty() const { return fz_.empty(); }
    const std::vector<double>& breakpoints() const { return bp_; }
    const std::vector<Feed>& feeds() const { return fz_; }

private:
    double per_;
    Feed base_;
    std::vector<double> bp_;  // 0.0 .. per, ascending, distinct
    std::vector<Feed> fz_;    // one per interval
};

// The net signed turn in radians of the vertices whose arc position, over
// three laps of the contour, lies in [a, b].
class TurnSums {
public:
    TurnSums(std::span<const Point> pts, std::span<const double> cum, double per);
    double turned(double a, double b) const;

private:
    std::vector<double> pos3_, acc3_;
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
SlowDowns slow_downs(std::span<const Point> pts, std::span<const double> L, std::span<const double> cum,
                     double per, bool hole, Feed base, const CutSettings& st,
                     const std::function<double()>& small_window);

}  // namespace brenmil::toolpath
