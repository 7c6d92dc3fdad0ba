#include "relief/sweep.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "relief/numeric.hpp"

namespace brenmil::relief {

namespace {

// The tool's profile over a cell: height of its surface above the tip.
enum class Profile { flat, ball, cone };

// How the tip position with the lowest surface over a cell is found: fixed
// for a level or vertical move, else the stationary point of the ball, of
// the cone's flank (with or without its tip sphere), or the lowest end of the
// reachable interval.
enum class Touch { fixed, ball, lowest, flank, flank_tip };

// What one move needs per cell, computed once per move.
struct Stamp {
    double xa, ya, za, dx, dy, dz, dd, inv;
    double radius, rr;
    double fixed_tip;     // min(za, za + dz)
    double neg_gradient;  // -gradient
    double ball_norm;     // sqrt(gradient² + 1)
    bool falling;         // dz < 0: the lowest reachable tip lies ahead
    double slope, ball, bb, join, jj, height;
    double flank_denom;  // 1 - slope²·gradient²
    double flank_gain;   // -gradient·slope
    // The strip within the radius of the line of the move, on a row at ay:
    // X from xa + ay·strip_slant - strip_half to xa + ay·strip_slant + strip_half.
    bool strip;
    double strip_slant, strip_half;
};

// Stamps cell c of a row (column number also as the double cd) with ay the
// row's Y relative to the start of the move.
template <Profile P, Touch T>
BRENMIL_INLINE void stamp_cell(float* row, std::ptrdiff_t c, double cd, bool in_range, double ay, const Stamp& m,
                               double x0, double step) {
    double ax = (x0 + cd * step) - m.xa;
    double foot = (m.dx * ax + m.dy * ay) * m.inv;
    double t = clamp(foot, 0.0, 1.0);
    double ex = ax - m.dx * t, ey = ay - m.dy * t;
    double dist = ex * ex + ey * ey;
    double tip, d2;
    if constexpr (T == Touch::fixed) {
        tip = m.fixed_tip;
        d2 = dist;
    } else {
        double cross = m.dy * ax - m.dx * ay;
        double h2 = cross * cross * m.inv;
        double reach = std::sqrt(std::max((m.rr - h2) * m.inv, 0.0));
        double delta;
        if constexpr (T == Touch::ball) {
            delta = m.neg_gradient * reach / m.ball_norm;
        } else if constexpr (T == Touch::lowest) {
            delta = m.falling ? reach : -reach;
        } else {
            double w = std::sqrt(h2 * m.inv / m.flank_denom);
            double flank = m.flank_gain * w;
            if constexpr (T == Touch::flank_tip) {
                double tip_reach = std::sqrt(std::max(m.bb - h2, 0.0) * m.inv);
                double tip_delta = m.neg_gradient * tip_reach / m.ball_norm;
                // The tip sphere's own touch point, if it lies within the sphere's part.
                delta = m.jj >= tip_delta * tip_delta * m.dd + h2 ? tip_delta : flank;
            } else {
                delta = flank;
            }
        }
        double s = clamp(foot + clamp(delta, -reach, reach), 0.0, 1.0);
        tip = m.za + m.dz * s;
        double sx = ax - m.dx * s, sy = ay - m.dy * s;
        d2 = sx * sx + sy * sy;
    }
    double value;
    if constexpr (P == Profile::flat) {
        value = tip;
    } else if constexpr (P == Profile::ball) {
        value = tip + m.radius - std::sqrt(std::max(m.rr - d2, 0.0));
    } else {
        double sphere = tip + m.ball - std::sqrt(std::max(m.bb - d2, 0.0));
        double flank = tip + (std::sqrt(d2) - m.join) / m.slope + m.height;
        value = d2 <= m.jj ? sphere : flank;
    }
    // Written back unchanged where the tool does not go lower, so that the
    // loop has no branch; a NaN value is never stored.
    // The select is made in double (a float widened and narrowed again is
    // itself), so that all masks are of one width.
    double cur = static_cast<double>(row[c]);
    bool lower = in_range & (dist <= m.rr) & (cur > value);
    row[c] = static_cast<float>(lower ? value : cur);
}

// Stamps cells c0 .. c1 - 1 of a row. The range is widened to whole multiples
// of kCellBlock cells within the row, so that the vector loop needs no scalar
// remainder; the cells it adds are masked out.
constexpr std::int32_t kCellBlock = 4;

template <Profile P, Touch T>
BRENMIL_INLINE void stamp_row(float* row, std::ptrdiff_t cols, std::ptrdiff_t c0, std::ptrdiff_t c1, double ay,
                              const Stamp& m, double x0, double step) {
    if (cols > std::numeric_limits<std::int32_t>::max()) {
        for (std::ptrdiff_t c = c0; c < c1; ++c)
            stamp_cell<P, T>(row, c, static_cast<double>(c), true, ay, m, x0, step);
        return;
    }
    // The widened range is found in 64 bits: near the end of a row 2^31 - 1
    // cells wide it passes the 32-bit range before it is cut back to the row.
    std::ptrdiff_t wide_begin = c0 - c0 % kCellBlock;
    std::ptrdiff_t wide_end = wide_begin + (c1 - wide_begin + kCellBlock - 1) / kCellBlock * kCellBlock;
    if (wide_end > cols) {
        wide_begin = std::max<std::ptrdiff_t>(wide_begin - (wide_end - cols), 0);
        wide_end = cols;
    }
    // Column numbers within the row fit 32 bits, which convert to double in
    // one vector instruction.
    const auto begin = static_cast<std::int32_t>(wide_begin), end = static_cast<std::int32_t>(wide_end);
    const double lo_d = static_cast<double>(c0), hi_d = static_cast<double>(c1);
    for (std::int32_t c = begin; c < end; ++c) {
        double cd = static_cast<double>(c);
        stamp_cell<P, T>(row, c, cd, (cd >= lo_d) & (cd < hi_d), ay, m, x0, step);
    }
}

// v / step, as a multiplication where that is exact.
BRENMIL_INLINE double in_cells(double v, const CellDivisor& per) { return per.exact ? v * per.inverse : v / per.cell; }

constexpr std::ptrdiff_t kRowsAhead = 2, kPrefetchSlack = 8, kFloatsPerLine = 16;

BRENMIL_INLINE void prefetch(const float* p) {
#if defined(__GNUC__)
    __builtin_prefetch(p, 1);
#else
    (void)p;
#endif
}

template <Profile P, Touch T>
BRENMIL_INLINE void stamp_rows(const SweepGrid& g, const CellDivisor& per, const Stamp& m, std::ptrdiff_t r0,
                               std::ptrdiff_t r1) {
    for (std::ptrdiff_t r = r0; r < r1; ++r) {
        double ay = (g.y0 + static_cast<double>(r) * g.step) - m.ya;
        // Only the part of the move within the radius of this row reaches it.
        double lo, hi;
        if (std::fabs(m.dy) > m.radius) {
            double s1 = clamp((ay - m.radius) / m.dy, 0.0, 1.0) * m.dx;
            double s2 = clamp((ay + m.radius) / m.dy, 0.0, 1.0) * m.dx;
            lo = std::min(s1, s2);
            hi = std::max(s1, s2);
        } else {
            lo = std::min(m.dx, 0.0);
            hi = std::max(m.dx, 0.0);
        }
        std::ptrdiff_t c0 = index_within(std::floor(in_cells(m.xa + lo - m.radius - g.x0, per)), g.cols);
        std::ptrdiff_t c1 = index_within(std::ceil(in_cells(m.xa + hi + m.radius - g.x0, per)) + 1.0, g.cols);
        // Every cell the tool reaches lies within the radius of the line of
        // the move: on a slanted line that strip is narrower than the part of
        // the move within the radius of the row, so only its cells (and a
        // margin of two cells and of rounding) are visited. The cells left
        // out are all farther than the radius from the move.
        std::ptrdiff_t v0 = c0, v1 = c1;
        if (m.strip) {
            double centre = m.xa + ay * m.strip_slant - g.x0;
            v0 = std::max(c0, index_within(std::floor(in_cells(centre - m.strip_half, per)), g.cols));
            v1 = std::min(c1, index_within(std::ceil(in_cells(centre + m.strip_half, per)) + 1.0, g.cols));
        }
        if (v0 >= v1) continue;
        // The rows of a move lie a whole row apart in memory, too far apart for
        // the processor to fetch them ahead by itself: ask for the cells of the
        // rows ahead (about the columns of this one) while this one is stamped.
        if (r + kRowsAhead < r1) {
            const float* ahead = g.cells + (r + kRowsAhead) * g.cols;
            std::ptrdiff_t from = std::max<std::ptrdiff_t>(v0 - kPrefetchSlack, 0);
            std::ptrdiff_t to = std::min(v1 + kPrefetchSlack, g.cols);
            for (std::ptrdiff_t c = from; c < to; c += kFloatsPerLine) prefetch(ahead + c);
            prefetch(ahead + to - 1);
        }
        stamp_row<P, T>(g.cells + r * g.cols, g.cols, v0, v1, ay, m, g.x0, g.step);
    }
}

BRENMIL_INLINE void stamp_move(const SweepGrid& g, const CellDivisor& per, const double* mv) {
    double xa = mv[kStartX], ya = mv[kStartY], za = mv[kStartZ];
    double xb = mv[kEndX], yb = mv[kEndY], zb = mv[kEndZ];
    double radius = mv[kRadius], slope = mv[kSlope];
    // A move with a coordinate or radius that is not a finite number has no
    // place on the map, and a NaN slope names no tool shape.
    if (!(std::isfinite(xa) && std::isfinite(ya) && std::isfinite(za) && std::isfinite(xb) && std::isfinite(yb) &&
          std::isfinite(zb) && std::isfinite(radius)) ||
        std::isnan(slope))
        return;
    if (!(radius > 0.0)) return;
    double dz = zb - za;
    if (std::min(za, za + dz) >= 0.0) return;  // never below the top of the sheet
    double dx = xb - xa, dy = yb - ya;
    double dd = dx * dx + dy * dy, rr = radius * radius;
    double inv = 0.0, gradient = 0.0;
    if (dd > 1e-12) {
        inv = 1.0 / dd;
        gradient = dz * std::sqrt(inv);
    }
    std::ptrdiff_t r0 = index_within(std::floor(in_cells(ya + std::min(dy, 0.0) - radius - g.y0, per)), g.rows);
    std::ptrdiff_t r1 = index_within(std::ceil(in_cells(ya + std::max(dy, 0.0) + radius - g.y0, per)) + 1.0, g.rows);
    if (r0 >= r1) return;

    Stamp m{};
    m.xa = xa, m.ya = ya, m.za = za, m.dx = dx, m.dy = dy, m.dz = dz, m.dd = dd, m.inv = inv;
    m.radius = radius, m.rr = rr;
    m.fixed_tip = std::min(za, za + dz);
    m.neg_gradient = -gradient;
    m.ball_norm = std::sqrt(gradient * gradient + 1.0);
    m.falling = dz < 0.0;
    // A tip sphere of no positive radius is a sharp tip: a negative one
    // would cut below the tip itself.
    double ball = mv[kBall] > 0.0 ? mv[kBall] : 0.0;
    m.slope = slope, m.ball = ball, m.bb = ball * ball;
    m.join = mv[kJoin], m.jj = m.join * m.join, m.height = mv[kHeight];
    m.flank_denom = 1.0 - slope * slope * (gradient * gradient);
    m.flank_gain = -gradient * slope;

    if (dy != 0.0) {
        double length = std::sqrt(dd);
        m.strip_slant = dx / dy;
        m.strip_half = radius * length / std::fabs(dy) + 2.0 * g.step +
                       1e-9 * (std::fabs(xa - g.x0) + std::fabs(ya - g.y0) + length + radius);
        m.strip = std::isfinite(m.strip_slant) && std::isfinite(m.strip_half);
    }

    bool fixed = dz == 0.0 || inv == 0.0;
    if (slope < 0.0) {
        if (fixed) stamp_rows<Profile::ball, Touch::fixed>(g, per, m, r0, r1);
        else stamp_rows<Profile::ball, Touch::ball>(g, per, m, r0, r1);
    } else if (slope == 0.0) {
        if (fixed) stamp_rows<Profile::flat, Touch::fixed>(g, per, m, r0, r1);
        else stamp_rows<Profile::flat, Touch::lowest>(g, per, m, r0, r1);
    } else if (fixed) {
        stamp_rows<Profile::cone, Touch::fixed>(g, per, m, r0, r1);
    } else if (std::fabs(gradient * slope) >= 1.0) {
        // The move falls at least as fast as the flank rises.
        stamp_rows<Profile::cone, Touch::lowest>(g, per, m, r0, r1);
    } else if (ball > 0.0) {
        stamp_rows<Profile::cone, Touch::flank_tip>(g, per, m, r0, r1);
    } else {
        stamp_rows<Profile::cone, Touch::flank>(g, per, m, r0, r1);
    }
}

BRENMIL_INLINE std::ptrdiff_t sweep_body(const SweepGrid& grid, const MoveTable& moves, const std::int64_t* order,
                                         std::ptrdiff_t begin, std::ptrdiff_t end) {
    // A grid whose origin or cell size is not finite places no cell.
    bool placed = std::isfinite(grid.x0) && std::isfinite(grid.y0) && std::isfinite(grid.step);
    const CellDivisor per = cell_divisor(grid.step);
    for (std::ptrdiff_t k = begin; k < end; ++k) {
        std::int64_t m = order[k];
        if (m < 0 || m >= moves.count) return k;
        if (placed) stamp_move(grid, per, moves.values + m * kMoveColumns);
    }
    return end;
}
}  // namespace

bool sweep_frame_valid(std::ptrdiff_t move_columns, double step) { return move_columns == kMoveColumns && step > 0.0; }

std::ptrdiff_t sweep_entries(const SweepGrid& grid, const MoveTable& moves, const std::int64_t* order,
                             std::ptrdiff_t begin, std::ptrdiff_t end, Isa isa) {
    return on_path<sweep_body>(isa, grid, moves, order, begin, end);
}

}  // namespace brenmil::relief
