// Painting the height map seen from straight above, one pixel per cell.
#pragma once

#include <cstddef>
#include <cstdint>

#include "relief/project.hpp"
#include "relief/simd.hpp"

namespace brenmil::relief {

struct PlanFrame {
    HeightMap map;
    double thickness;
    Rgb base;
    std::int32_t mode;
    const std::uint8_t* grain;  // kGrainSize × kGrainSize × 4
    std::uint8_t* out;          // map.rows × map.cols × 4
    std::ptrdiff_t col_begin, col_end;
};

// Whether the region (i0, j0, i1, j1) can be painted into an image of the
// map's own extents.
bool plan_frame_valid(const PlanFrame& f, std::ptrdiff_t out_rows, std::ptrdiff_t out_cols, std::ptrdiff_t out_channels,
                      std::ptrdiff_t grain_rows, std::ptrdiff_t grain_cols, std::ptrdiff_t grain_channels,
                      std::int64_t i0, std::int64_t j0, std::int64_t i1, std::int64_t j1);

// Paints rows row_begin .. row_end - 1 of the region.
void paint_rows(const PlanFrame& f, std::ptrdiff_t row_begin, std::ptrdiff_t row_end, Isa isa = best_isa());

}  // namespace brenmil::relief
