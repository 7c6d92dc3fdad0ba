// Camera rays against the height map: the first sample of each ray that lies
// in material.
#pragma once

#include <cstddef>
#include <cstdint>

#include "relief/simd.hpp"

namespace brenmil::relief {

struct RayGrid {
    const float* z;             // ny × nx surface heights
    const std::uint8_t* solid;  // ny × nx, 0 where a cell takes no part
    std::int32_t nx, ny;
    double x0, y0, cell;              // point of cell (0, 0) and cell size
    double left, bottom, right, top;  // window in which samples count
};

struct RaySet {
    const double* x;  // base points
    const double* y;
    const double* offsets;  // levels × 3: dx, dy, depth below the top
    std::int32_t levels;
    std::int32_t* hits;  // rays × 2: cell index and level, (-1, 0) for none
};

// Whether the shapes agree: rays, extents, levels, bounds and hit columns.
bool ray_grid_valid(std::ptrdiff_t x_count, std::ptrdiff_t y_count, std::ptrdiff_t z_rows, std::ptrdiff_t z_cols,
                    std::ptrdiff_t solid_rows, std::ptrdiff_t solid_cols, std::ptrdiff_t levels,
                    std::ptrdiff_t offset_cols, std::ptrdiff_t bound_count, std::ptrdiff_t hit_rows,
                    std::ptrdiff_t hit_cols, double cell);

// Casts rays begin .. end - 1.
void scan_rays(const RayGrid& grid, const RaySet& rays, std::ptrdiff_t begin, std::ptrdiff_t end, Isa isa = best_isa());

}  // namespace brenmil::relief
