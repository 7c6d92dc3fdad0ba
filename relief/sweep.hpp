// Lowering a height map to the envelope of a tool carried along straight
// moves.
#pragma once

#include <cstddef>
#include <cstdint>

#include "relief/simd.hpp"

namespace brenmil::relief {

// The height map that a sweep lowers: float32 Z values, rows along Y and
// columns along X; cell (r, c) stands for the point (x0 + c·step, y0 + r·step).
struct SweepGrid {
    float* cells;
    std::ptrdiff_t rows, cols;
    double x0, y0, step;
};

// One row of the move table per straight move of the tool tip.
inline constexpr std::ptrdiff_t kMoveColumns = 11;
enum MoveColumn {
    kStartX,
    kStartY,
    kStartZ,
    kEndX,
    kEndY,
    kEndZ,
    kRadius,  // greatest cutting distance from the axis; <= 0 skips the move
    kSlope,   // < 0 ball end mill, 0 flat end mill, > 0 cone (radial growth per mm of height)
    kBall,    // cone: radius of the tip sphere, <= 0 for a sharp tip
    kJoin,    // cone: distance from the axis where the tip sphere meets the flank
    kHeight,  // cone: height of the flank above the tip at that distance
};

struct MoveTable {
    const double* values;  // count × kMoveColumns
    std::ptrdiff_t count;
};

// Whether a sweep can be set up: the table has its 11 columns and the cells
// have a positive size.
bool sweep_frame_valid(std::ptrdiff_t move_columns, double step);

// Stamps the moves named by order[begin] .. order[end - 1], in that order.
// Returns end, or the position of the first entry that names no row of the
// table; the entries before it are stamped.
std::ptrdiff_t sweep_entries(const SweepGrid& grid, const MoveTable& moves, const std::int64_t* order,
                             std::ptrdiff_t begin, std::ptrdiff_t end, Isa isa = best_isa());

}  // namespace brenmil::relief
