#include "toolpath/generate/cut_region.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

namespace brenmil::toolpath::gen {

void CutRegion::add(geos::Ref outline, double r) {
    geos::Geom grown = geos::buffer(outline, r);
    if (geos::is_empty(grown)) return;
    const geos::Bounds b = geos::bounds(grown);
    if (grid_.side() == 0.0) {
        const double side = std::max({b.x1 - b.x0, b.y1 - b.y0, 1.0});
        if (std::isfinite(side)) grid_.lay_out(side, {0.0, 0.0});
    }
    const size_t id = items_.size();
    items_.push_back({std::move(grown), b});
    stamp_.push_back(0);
    // An outline that spans many cells, or lies beyond the cells a key
    // can number, is kept apart and measured at every query; its cells
    // are counted in floating point, where no size overflows.
    const std::optional<long long> ix0 = column(b.x0), ix1 = column(b.x1), iy0 = row(b.y0), iy1 = row(b.y1);
    if (!ix0 || !ix1 || !iy0 || !iy1 ||
        static_cast<double>(*ix1 - *ix0 + 1) * static_cast<double>(*iy1 - *iy0 + 1) > 1024) {
        grid_.add_apart(id);
        return;
    }
    grid_.add(id, {*ix0, *iy0, *ix1, *iy1});
}

double CutRegion::distance(Point m, double cap) {
    ++query_;
    double best = std::numeric_limits<double>::infinity();
    geos::Geom pt = geos::point(ctx_, m);
    auto visit = [&](size_t id) {
        if (stamp_[id] == query_) return;
        stamp_[id] = query_;
        const geos::Bounds& b = items_[id].box;
        const double dx = std::max({b.x0 - m.x, 0.0, m.x - b.x1}), dy = std::max({b.y0 - m.y, 0.0, m.y - b.y1});
        if (std::hypot(dx, dy) > best) return;
        best = std::min(best, geos::distance(items_[id].grown, pt));
    };
    for (size_t id : grid_.apart()) visit(id);
    if (!grid_.has_cells()) return cap < best ? cap : best;
    const std::optional<long long> qx = column(m.x), qy = qx ? row(m.y) : std::nullopt;
    if (!qx || !qy) {
        for (size_t id = 0; id < items_.size(); ++id) visit(id);
        return cap < best ? cap : best;
    }
    const long long cx = *qx, cy = *qy;
    const double cell = grid_.side();
    for (long long k = 0;; ++k) {
        // A block of more cells than there are outlines costs more
        // than measuring every outline: far from all of them (or
        // between outlines far apart) the search stops growing.
        const double side = static_cast<double>(2 * k + 1);
        if (side * side > 4.0 * static_cast<double>(items_.size()) + 64.0) {
            for (size_t id = 0; id < items_.size(); ++id) visit(id);
            break;
        }
        grid_.visit_ring(cx, cy, k, visit);
        // Outlines not met yet lie beyond the block of cells searched.
        const double reach =
            std::min({m.x - static_cast<double>(cx - k) * cell, static_cast<double>(cx + k + 1) * cell - m.x,
                      m.y - static_cast<double>(cy - k) * cell, static_cast<double>(cy + k + 1) * cell - m.y});
        const GridIndex::Block e = grid_.extent();
        const bool all = cx - k <= e.x0 && cx + k >= e.x1 && cy - k <= e.y0 && cy + k >= e.y1;
        if (all || best <= reach || reach >= cap) break;
    }
    return cap < best ? cap : best;
}

std::optional<long long> CutRegion::column(double x) const {
    if (grid_.side() == 0.0) return std::nullopt;
    return GridIndex::key(grid_.column(x));
}

std::optional<long long> CutRegion::row(double y) const {
    if (grid_.side() == 0.0) return std::nullopt;
    return GridIndex::key(grid_.row(y));
}

}  // namespace brenmil::toolpath::gen
