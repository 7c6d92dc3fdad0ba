/*
 * Turns each height into one RGBA pixel: its depth decides between transparent, untouched material
 * and a cut floor lit by its slopes. paint_rows runs paint_body on the chosen instruction-set path
 * without checking the frame, so plan_frame_valid has to hold first. Rows share only read access
 * to the map and grain, so their order does not matter.
 */
#include "relief/top_view.hpp"

#include <cmath>

namespace brenmil::relief {

namespace {

BRENMIL_INLINE void paint_body(const PlanFrame& f, std::ptrdiff_t row_begin, std::ptrdiff_t row_end) {
    const HeightMap& m = f.map;
    const double t = f.thickness, through = t - kDepthTolerance, two_cell = 2.0 * m.cell;
    std::uint8_t flat[3];
    flat_colour(f.base, flat);
    for (std::ptrdiff_t i = row_begin; i < row_end; ++i) {
        double y = static_cast<double>(i) * m.cell + m.y0;
        if (!std::isfinite(y)) continue;  // a pixel with no finite place stays as it is
        const std::uint8_t* grain_row = f.grain + texel_index(y) * kGrainSize * 4;
        const float* zrow = m.cells + i * m.cols;
        std::uint8_t* orow = f.out + i * m.cols * 4;
        bool edge_row = i == 0 || i >= m.rows - 1;
        for (std::ptrdiff_t j = f.col_begin; j < f.col_end; ++j) {
            double x = static_cast<double>(j) * m.cell + m.x0;
            // Heights run negative into the material: -3 in a sheet 10 thick gives depth 3, a cut
            // floor.
            double g = -static_cast<double>(zrow[j]);
            if (!std::isfinite(x) || !std::isfinite(g)) continue;
            std::uint8_t* px = orow + j * 4;
            if (g >= through) {
                px[0] = px[1] = px[2] = px[3] = 0;  // cut through: transparent
            } else if (g <= kDepthTolerance) {
                if (f.mode == kModeGrain) put_pixel(px, grain_row + texel_index(x) * 4);
                else put_pixel(px, flat);
            } else {
                // Slopes need all four neighbours, so cells on the map's border keep the light of
                // a level surface instead of reading outside it.
                double light = 0.98;
                if (!(edge_row || j <= 0 || j >= m.cols - 1)) light = light_of(slopes_at(zrow + j, m.cols, two_cell));
                put_pixel(px, cut_floor(f.mode, f.base, light, g, t));
            }
        }
    }
}
}  // namespace

bool plan_frame_valid(const PlanFrame& f, std::ptrdiff_t out_rows, std::ptrdiff_t out_cols, std::ptrdiff_t out_channels,
                      std::ptrdiff_t grain_rows, std::ptrdiff_t grain_cols, std::ptrdiff_t grain_channels,
                      std::int64_t i0, std::int64_t j0, std::int64_t i1, std::int64_t j1) {
    // An empty region passes, since i0 may equal i1. The last two comparisons also reject NaN, and
    // a positive thickness keeps g / t defined.
    return grain_rows == kGrainSize && grain_cols == kGrainSize && grain_channels == 4 && out_rows == f.map.rows &&
           out_cols == f.map.cols && out_channels == 4 && 0 <= i0 && i0 <= i1 && i1 <= f.map.rows && 0 <= j0 &&
           j0 <= j1 && j1 <= f.map.cols && f.map.cell > 0.0 && f.thickness > 0.0;
}

void paint_rows(const PlanFrame& f, std::ptrdiff_t row_begin, std::ptrdiff_t row_end, Isa isa) {
    on_path<paint_body>(isa, f, row_begin, row_end);
}

}  // namespace brenmil::relief
