#include "relief/project.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace brenmil::relief {

namespace {

// Values fixed for the whole frame.
struct Setup {
    bool vertical;     // the ray goes straight down: one lookup per pixel
    double step;       // march step in depth
    double through;    // depth from which a cell counts as cut through
    double exact_wall;  // s - g beyond this: the ray went below the surface
    double deep_wall;   // s - g beyond this: well below it, so it met a side face
    double two_cell;
    StockRect margin;  // the stock widened by the tolerance of the march
    CellDivisor per;
    // Every ray point inside the widened stock falls on a cell of the map:
    // the stock and the map's origin are finite and the stock's corners fall
    // on cells (then no ray point of a finite depth range is NaN, and one
    // that has not left the stock has a cell).
    bool covered;
    std::uint8_t flat[3];
};

BRENMIL_INLINE Setup setup_of(const ProjectFrame& f) {
    Setup s{};
    const double t = f.thickness, rx = f.camera.rx, ry = f.camera.ry;
    s.vertical = std::fabs(rx) + std::fabs(ry) < 1e-8;
    // One step moves the ray at most 0.72 of a cell along X and along Y,
    // unless that makes it shorter than t / 1024 in depth.
    s.step = s.vertical ? t
                        : std::max(t / 1024.0,
                                   std::min(t, 0.72 * f.map.cell / std::max(std::fabs(rx), std::fabs(ry))));
    s.through = t - kDepthTolerance;
    s.exact_wall = s.step + 1e-5;
    s.deep_wall = s.step + 2.0 * f.map.cell;
    s.two_cell = 2.0 * f.map.cell;
    s.per = cell_divisor(f.map.cell);
    s.margin = {f.stock.left - 1e-7, f.stock.bottom - 1e-7, f.stock.right + 1e-7, f.stock.top + 1e-7};
    const StockRect& w = s.margin;
    const HeightMap& m = f.map;
    s.covered = std::fabs(w.left) <= DBL_MAX && std::fabs(w.right) <= DBL_MAX && std::fabs(w.bottom) <= DBL_MAX &&
                std::fabs(w.top) <= DBL_MAX && std::fabs(m.x0) <= DBL_MAX && std::fabs(m.y0) <= DBL_MAX;
    const double cols = static_cast<double>(m.cols), rows = static_cast<double>(m.rows);
    for (double x : {w.left, w.right}) {
        double fc = (x - m.x0) / m.cell + 0.5;
        s.covered = s.covered && 0.0 <= fc && fc < cols;
    }
    for (double y : {w.bottom, w.top}) {
        double fr = (y - m.y0) / m.cell + 0.5;
        s.covered = s.covered && 0.0 <= fr && fr < rows;
    }
    flat_colour(f.base, s.flat);
    return s;
}

// Where the ray of one pixel first met material.
struct Contact {
    double s, g;       // ray depth and cell depth
    double px, py;     // ray point
    double first;      // depth at which the ray entered the sheet
    bool has_cell;
    std::ptrdiff_t r, c;
};

// The depth range [first, last] in which the ray of the world point (x, y)
// is inside the sheet; false when it never is.
BRENMIL_INLINE bool enter(const ProjectFrame& f, const Setup& u, double x, double y, double& first,
                          double& last) {
    const StockRect& k = f.stock;
    const double t = f.thickness, rx = f.camera.rx, ry = f.camera.ry;
    if (!std::isfinite(x) || !std::isfinite(y)) return false;
    first = 0.0;
    last = t;
    if (k.left <= x && x <= k.right && k.bottom <= y && y <= k.top) return true;
    if (u.vertical) return false;
    if (k.left > x + std::max(rx * t, 0.0) || x + std::min(rx * t, 0.0) > k.right ||
        k.bottom > y + std::max(ry * t, 0.0) || y + std::min(ry * t, 0.0) > k.top)
        return false;
    if (std::fabs(rx) > 1e-9) {
        double t1 = (k.left - x) / rx, t2 = (k.right - x) / rx;
        first = std::max(std::min(t1, t2), 0.0);
        last = std::min(t, std::max(t1, t2));
    } else if (x < k.left || x > k.right) {
        return false;
    }
    if (std::fabs(ry) > 1e-9) {
        double b1 = (k.bottom - y) / ry, b2 = (k.top - y) / ry;
        first = std::max(first, std::min(b1, b2));
        last = std::min(std::max(b1, b2), last);
    } else if (y < k.bottom || y > k.top) {
        return false;
    }
    return !(first > last);
}

// Follows the ray of the world point (x, y) down through the sheet from depth
// first to last; false when it meets no material there. One branch per
// sample, the one that ends the march: the conditions are combined without
// jumps, since over cut material they change from sample to sample and would
// be mispredicted.
template <bool ExactCell, bool Vertical, bool Covered>
BRENMIL_INLINE bool march(const ProjectFrame& f, const Setup& u, double x, double y, double first,
                          double last, Contact& hit) {
    const HeightMap& m = f.map;
    const double rx = f.camera.rx, ry = f.camera.ry;
    const double rows = static_cast<double>(m.rows), cols = static_cast<double>(m.cols);
    for (double s = first;; s = std::min(last, s + u.step)) {
        double px = x + rx * s, py = y + ry * s;
        bool gone = (px < u.margin.left) | (px > u.margin.right) | (py < u.margin.bottom) |
                    (py > u.margin.top);  // left the sheet
        double fc = per_cell<ExactCell>(px - m.x0, u.per) + 0.5;
        double fr = per_cell<ExactCell>(py - m.y0, u.per) + 0.5;
        // A ray point with no finite place on the map meets nothing (this
        // also ends a march whose depth range was not finite).
        bool lost = !Covered && (!(std::fabs(fc) <= DBL_MAX) | !(std::fabs(fr) <= DBL_MAX));
        bool has_cell = Covered ? !gone : (0.0 <= fc) & (fc < cols) & (0.0 <= fr) & (fr < rows);
        // Outside the map the cell (0, 0) is read and not used: untouched material.
        auto r = static_cast<std::ptrdiff_t>(has_cell ? fr : 0.0);
        auto c = static_cast<std::ptrdiff_t>(has_cell ? fc : 0.0);
        double stored = -static_cast<double>(m.cells[r * m.cols + c]);
        double g = has_cell ? stored : 0.0;
        // A depth that is not a finite number counts as no material.
        bool material = (std::fabs(g) <= DBL_MAX) & (g < u.through);
        bool met = material & (Vertical | (s + 1e-6 >= g));
        // A vertical ray over a cut shows the background through it.
        if (gone | lost | met | (Vertical & !material) | (s >= last)) {
            if (gone | lost | !met) return false;
            hit = {s, g, px, py, first, has_cell, r, c};
            return true;
        }
    }
}

BRENMIL_INLINE void shade(const ProjectFrame& f, const Setup& u, const Contact& h, std::uint8_t* px) {
    const double t = f.thickness, s = h.s, g = h.g;
    const HeightMap& m = f.map;
    bool wall = !u.vertical && s - g > u.exact_wall && (s == h.first || s - g > u.deep_wall);
    bool cut = g > kDepthTolerance;
    if (wall) {
        double w = 0.53 - 0.15 * s / t;
        if (f.mode == kModeDepth) put_pixel(px, Tinted{f.base, 0.65 * (1.0 - 0.85 * g / t)});
        else if (cut) put_pixel(px, cut_floor(f.mode, f.base, w, g, t));
        else put_pixel(px, Tinted{f.base, w});
        return;
    }
    Slopes sl{0.0, 0.0};
    if (h.has_cell && 0 < h.r && h.r < m.rows - 1 && 0 < h.c && h.c < m.cols - 1)
        sl = slopes_at(m.cells + h.r * m.cols + h.c, m.cols, u.two_cell);
    if (cut) {
        put_pixel(px, cut_floor(f.mode, f.base, light_of(sl), g, t));
    } else if (sl.flat()) {
        if (f.mode == kModeGrain) put_pixel(px, texel(f.grain, h.px, h.py));
        else put_pixel(px, u.flat);
    } else if (f.mode == kModeDepth) {
        put_pixel(px, Tinted{f.base, 1.0 - 0.85 * g / t});
    } else {
        put_pixel(px, Tinted{f.base, light_of(sl)});
    }
}

constexpr std::ptrdiff_t kTileWidth = 16;

template <bool ExactCell, bool Vertical, bool Covered>
BRENMIL_INLINE void project_pixels(const ProjectFrame& f, const Setup& u, std::ptrdiff_t row_begin,
                                   std::ptrdiff_t row_end) {
    const Camera& cam = f.camera;
    // Pixels are independent of each other. Taken in tiles a few pixels wide
    // and the block's rows high, neighbouring rays sample neighbouring cells
    // one after the other; along a whole image row they would sweep the map
    // diagonally and miss the cache at every sample. A vertical ray reads
    // one cell and its neighbours only, and its image rows follow lines of
    // the map: row after row, the reads go forward in memory, where the
    // prefetcher sees them coming; a column of tiles would jump a map row
    // at every image row.
    const std::ptrdiff_t tiles = (f.width + kTileWidth - 1) / kTileWidth, rows = row_end - row_begin;
    for (std::ptrdiff_t n = 0; n < tiles * rows; ++n) {
        const std::ptrdiff_t tile = (Vertical ? n % tiles : n / rows) * kTileWidth;
        const std::ptrdiff_t i = row_begin + (Vertical ? n / tiles : n % rows);
        double yi = static_cast<double>(i) + 0.5;
        double row_x = cam.cc * yi, row_y = cam.d * yi;
        const std::ptrdiff_t tile_end = std::min(tile + kTileWidth, f.width);
        for (std::ptrdiff_t j = tile; j < tile_end; ++j) {
            double xj = static_cast<double>(j) + 0.5;
            double x = cam.a * xj + row_x + cam.tx;
            double y = cam.b * xj + row_y + cam.ty;
            double first, last;
            Contact h;
            if (!enter(f, u, x, y, first, last) || !march<ExactCell, Vertical, Covered>(f, u, x, y, first, last, h)) continue;
            std::ptrdiff_t at = i * f.width + j;
            if (f.depth) {
                double depth = u.vertical || (h.s - h.g <= u.exact_wall && h.first <= h.g) ? h.g : h.s;
                f.depth[at] = static_cast<float>(depth);
            } else {
                shade(f, u, h, f.out + at * 4);
            }
        }
    }
}

// The march is specialised for the cell size, the kind of ray and whether
// the map covers the stock.
template <bool ExactCell, bool Vertical>
BRENMIL_INLINE void project_covered(const ProjectFrame& f, const Setup& u, std::ptrdiff_t row_begin,
                                    std::ptrdiff_t row_end) {
    if (u.covered) project_pixels<ExactCell, Vertical, true>(f, u, row_begin, row_end);
    else project_pixels<ExactCell, Vertical, false>(f, u, row_begin, row_end);
}

template <bool ExactCell>
BRENMIL_INLINE void project_rays(const ProjectFrame& f, const Setup& u, std::ptrdiff_t row_begin,
                                 std::ptrdiff_t row_end) {
    if (u.vertical) project_covered<ExactCell, true>(f, u, row_begin, row_end);
    else project_covered<ExactCell, false>(f, u, row_begin, row_end);
}

BRENMIL_INLINE void project_body(const ProjectFrame& f, std::ptrdiff_t row_begin,
                                 std::ptrdiff_t row_end) {
    const Setup u = setup_of(f);
    if (u.per.exact) project_rays<true>(f, u, row_begin, row_end);
    else project_rays<false>(f, u, row_begin, row_end);
}
}  // namespace

bool project_frame_valid(const ProjectFrame& f, std::ptrdiff_t grain_rows, std::ptrdiff_t grain_cols,
                         std::ptrdiff_t grain_channels, std::ptrdiff_t out_channels) {
    const Camera& c = f.camera;
    return grain_rows == kGrainSize && grain_cols == kGrainSize && grain_channels == 4 &&
           out_channels == 4 && f.map.cell > 0.0 && f.map.rows > 0 && f.map.cols > 0 &&
           f.thickness > 0.0 && std::isfinite(c.rx + c.ry + f.thickness + f.map.cell) &&
           std::isfinite(c.a + c.b + c.cc + c.d + c.tx + c.ty);
}

void project_rows(const ProjectFrame& f, std::ptrdiff_t row_begin, std::ptrdiff_t row_end, Isa isa) {
    on_path<project_body>(isa, f, row_begin, row_end);
}

}  // namespace brenmil::relief
