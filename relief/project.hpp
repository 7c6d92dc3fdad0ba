// Rendering the height map through an orthographic camera.
#pragma once

#include <cstddef>
#include <cstdint>

#include "relief/shading.hpp"
#include "relief/simd.hpp"

namespace brenmil::relief {

// A read-only height map: cell (r, c) stands for (x0 + c·cell, y0 + r·cell).
struct HeightMap {
    const float* cells;
    std::ptrdiff_t rows, cols;
    double x0, y0, cell;
};

struct StockRect {
    double left, bottom, right, top;
};

// Pixel (i, j) looks at x = a·(j + 0.5) + cc·(i + 0.5) + tx,
// y = b·(j + 0.5) + d·(i + 0.5) + ty on the top of the sheet; its ray moves
// by (rx, ry) per mm of depth.
struct Camera {
    double a, b, cc, d, tx, ty;
    double rx, ry;
};

struct ProjectFrame {
    HeightMap map;
    double thickness;
    StockRect stock;
    Camera camera;
    Rgb base;
    std::int32_t mode;
    const std::uint8_t* grain;  // kGrainSize × kGrainSize × 4
    std::uint8_t* out;          // height × width × 4, written unless depth is given
    float* depth;               // height × width or null
    std::ptrdiff_t height, width;
};

// Whether the frame can be rendered: a 768 × 768 × 4 texture, RGBA pixels,
// a positive cell size and thickness, a map with cells, finite camera values.
bool project_frame_valid(const ProjectFrame& f, std::ptrdiff_t grain_rows, std::ptrdiff_t grain_cols,
                         std::ptrdiff_t grain_channels, std::ptrdiff_t out_channels);

// Renders image rows row_begin .. row_end - 1.
void project_rows(const ProjectFrame& f, std::ptrdiff_t row_begin, std::ptrdiff_t row_end, Isa isa = best_isa());

}  // namespace brenmil::relief
