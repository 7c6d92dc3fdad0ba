#include "relief/scan.hpp"

#include <algorithm>

#include "relief/numeric.hpp"

namespace brenmil::relief {

namespace {

// Rays probed side by side, level by level, so that one level is computed for
// all of them in vector instructions; a group ends when all have hit.
// Neighbouring camera rays end at about the same level, so few steps are
// spent on rays already done.
constexpr int kLanes = 32;

// Once no more than this many rays of a group are open, they go on one at a
// time: a level computed for all the lanes would serve only them.
constexpr int kTail = 8;

// One ray from level k on, sample after sample, with the same arithmetic as
// the lanes; stops at its first hit.
template <bool ExactCell>
BRENMIL_INLINE void cast_one(const RayGrid& g, const RaySet& rays, const CellDivisor& per, double bx, double by,
                             std::int32_t k, std::int32_t& cell, std::int32_t& level) {
    const float surface = -1e-6f;
    const double last_col = g.nx - 1, last_row = g.ny - 1, nx = g.nx;
    for (; k < rays.levels; ++k) {
        const double* o = rays.offsets + 3 * static_cast<std::ptrdiff_t>(k);
        const float depth = static_cast<float>(o[2]);
        double sx = bx + o[0], sy = by + o[1];
        bool inside = !(sx < g.left) & !(sx > g.right) & !(sy < g.bottom) & !(sy > g.top);
        if (!inside) continue;
        double qc = per_cell<ExactCell>(sx - g.x0, per), qr = per_cell<ExactCell>(sy - g.y0, per);
        auto at = static_cast<std::int32_t>(round_within(qr, last_row) * nx + round_within(qc, last_col));
        if ((depth + g.z[at] >= surface) & (g.solid[at] != 0)) {
            cell = at;
            level = k;
            return;
        }
    }
}

template <bool ExactCell>
BRENMIL_INLINE void scan_lanes(const RayGrid& g, const RaySet& rays, std::ptrdiff_t begin, std::ptrdiff_t end) {
    const CellDivisor per = cell_divisor(g.cell);
    const float surface = -1e-6f;  // a sample this far above the surface still hits
    const double last_col = g.nx - 1, last_row = g.ny - 1, nx = g.nx;
    for (std::ptrdiff_t p0 = begin; p0 < end; p0 += kLanes) {
        const int n = static_cast<int>(std::min<std::ptrdiff_t>(kLanes, end - p0));
        double bx[kLanes], by[kLanes];
        std::int32_t cell[kLanes], level[kLanes], open[kLanes];
        for (int l = 0; l < kLanes; ++l) {
            bool ray = l < n;
            bx[l] = ray ? rays.x[p0 + l] : 0.0;
            by[l] = ray ? rays.y[p0 + l] : 0.0;
            cell[l] = -1;
            level[l] = 0;
            open[l] = ray ? 1 : 0;
        }
        int remaining = n;
        for (std::int32_t k = 0; k < rays.levels && remaining > 0; ++k) {
            if (remaining <= kTail) {
                // The last few rays go on one at a time, each to its hit.
                for (int l = 0; l < kLanes; ++l)
                    if (open[l]) cast_one<ExactCell>(g, rays, per, bx[l], by[l], k, cell[l], level[l]);
                break;
            }
            const double* o = rays.offsets + 3 * static_cast<std::ptrdiff_t>(k);
            const double ox = o[0], oy = o[1];
            const float depth = static_cast<float>(o[2]);
            // Where each lane's sample falls, for all lanes at once; then the
            // lookups. Rounding limits every place to the map, a NaN to its
            // first cell, so every read stays in bounds.
            std::int32_t at[kLanes], live[kLanes];
            for (int l = 0; l < kLanes; ++l) {
                double sx = bx[l] + ox, sy = by[l] + oy;
                bool inside = !(sx < g.left) & !(sx > g.right) & !(sy < g.bottom) & !(sy > g.top);
                double qc = per_cell<ExactCell>(sx - g.x0, per), qr = per_cell<ExactCell>(sy - g.y0, per);
                // Whole numbers below 2^31: exact in double.
                at[l] = static_cast<std::int32_t>(round_within(qr, last_row) * nx + round_within(qc, last_col));
                live[l] = open[l] & static_cast<std::int32_t>(inside);
            }
            float surf[kLanes];
            std::int32_t part[kLanes];
            for (int l = 0; l < kLanes; ++l) surf[l] = g.z[at[l]];
            // Which open lanes reach the surface. At most levels none does (a
            // ray meets the surface once, and its neighbours at about the
            // same level): then the level is done without reading the
            // solid mask.
            std::int32_t near = 0;
            for (int l = 0; l < kLanes; ++l) {
                bool below = (live[l] != 0) & (depth + surf[l] >= surface);
                live[l] = static_cast<std::int32_t>(below);
                near |= live[l];
            }
            if (!near) continue;
            for (int l = 0; l < kLanes; ++l) part[l] = g.solid[at[l]];
            int found = 0;
            for (int l = 0; l < kLanes; ++l) {
                bool hit = (live[l] != 0) & (part[l] != 0);
                // Selects by mask: plain arithmetic keeps the lanes in step.
                std::int32_t take = -static_cast<std::int32_t>(hit);
                cell[l] = (at[l] & take) | (cell[l] & ~take);
                level[l] = (k & take) | (level[l] & ~take);
                open[l] &= ~take;
                found -= take;
            }
            remaining -= found;
        }
        std::int32_t* out = rays.hits + 2 * p0;
        for (int l = 0; l < n; ++l) {
            out[2 * l] = cell[l];
            out[2 * l + 1] = level[l];
        }
    }
}

BRENMIL_INLINE void scan_body(const RayGrid& g, const RaySet& rays, std::ptrdiff_t begin, std::ptrdiff_t end) {
    if (cell_divisor(g.cell).exact) scan_lanes<true>(g, rays, begin, end);
    else scan_lanes<false>(g, rays, begin, end);
}
}  // namespace

bool ray_grid_valid(std::ptrdiff_t x_count, std::ptrdiff_t y_count, std::ptrdiff_t z_rows, std::ptrdiff_t z_cols,
                    std::ptrdiff_t solid_rows, std::ptrdiff_t solid_cols, std::ptrdiff_t levels,
                    std::ptrdiff_t offset_cols, std::ptrdiff_t bound_count, std::ptrdiff_t hit_rows,
                    std::ptrdiff_t hit_cols, double cell) {
    const std::ptrdiff_t limit = std::ptrdiff_t{1} << 31;
    // Cell indices and levels are 32-bit numbers.
    return x_count == y_count && z_cols > 0 && z_rows > 0 && z_rows <= limit / z_cols && z_rows * z_cols < limit &&
           solid_rows == z_rows && solid_cols == z_cols && levels < limit && hit_rows == x_count && bound_count == 7 &&
           offset_cols == 3 && hit_cols == 2 && cell > 0.0;
}

void scan_rays(const RayGrid& grid, const RaySet& rays, std::ptrdiff_t begin, std::ptrdiff_t end, Isa isa) {
    on_path<scan_body>(isa, grid, rays, begin, end);
}

}  // namespace brenmil::relief
