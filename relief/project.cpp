#include "relief/project.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace brenmil::relief {

namespace {

// Values fixed for the whole frame.
struct Setup {
    bool vertical;      // the ray goes straight down: one lookup per pixel
    double step;        // march step in depth
    double through;     // depth from which a cell counts as cut through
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
    s.step =
        s.vertical ? t : std::max(t / 1024.0, std::min(t, 0.72 * f.map.cell / std::max(std::fabs(rx), std::fabs(ry))));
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
    double s, g;    // ray depth and cell depth
    double px, py;  // ray point
    double first;   // depth at which the ray entered the sheet
    bool has_cell;
    std::ptrdiff_t r, c;
};

// The depth range [first, last] in which the ray of the world point (x, y)
// is inside the sheet; false when it never is.
BRENMIL_INLINE bool enter(const ProjectFrame& f, const Setup& u, double x, double y, double& first, double& last) {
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
BRENMIL_INLINE bool march(const ProjectFrame& f, const Setup& u, double x, double y, double first, double last,
                          Contact& hit) {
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

// The tones of one frame's cut floors: light · (k0 - k1 · g / t) in the
// colour cut_colour, or 1 - 0.85 · g / t in the depth scheme.
struct FloorTones {
    double k0, k1;
    Rgb cut_colour;
    bool depth;
};

BRENMIL_INLINE FloorTones floor_tones(const ProjectFrame& f) {
    switch (f.mode) {
        case kModeGrain: return {0.84, 0.3, f.base, false};
        case kModeCyan: return {0.92, 0.43, kCyan, false};
        case kModeDepth: return {0.0, 0.0, f.base, true};
        default: return {0.92, 0.43, f.base, false};
    }
}

constexpr std::ptrdiff_t kTileWidth = 16;

// What the shading of the pixels of one tile row needs from their contacts.
// The light (a square root and a division) and the tones are then computed
// for all of them in one loop without branches, which vectorises: taken
// pixel by pixel behind the branches of the march and of the kind of surface,
// they would run one at a time at the full latency of both.
struct ShadeBatch {
    double s[kTileWidth], g[kTileWidth];
    double dx[kTileWidth], dy[kTileWidth];  // differences of the neighbours
    double gx[kTileWidth], gy[kTileWidth];  // slopes
    double px[kTileWidth], py[kTileWidth];
    // Flags as doubles (0 or 1), so that every value of the loop has the
    // width of a double and one vector holds the same lanes of each.
    double wall[kTileWidth], cut[kTileWidth];
    double rgb[3][kTileWidth];  // components clamped to 0..255, not yet truncated
    bool met[kTileWidth];
};

// Notes the contact of lane l: whether the ray met a side face, the floor is
// cut, and the slopes of the cell when it has four neighbours.
BRENMIL_INLINE void note(const ProjectFrame& f, const Setup& u, const Contact& h, ShadeBatch& b, int l) {
    const HeightMap& m = f.map;
    const double s = h.s, g = h.g;
    bool wall = !u.vertical && s - g > u.exact_wall && (s == h.first || s - g > u.deep_wall);
    // The differences of the neighbours, as slopes_at takes them; the
    // division by twice the cell is left to the vector loop.
    float dx = 0.0f, dy = 0.0f;
    if (!wall && h.has_cell && 0 < h.r && h.r < m.rows - 1 && 0 < h.c && h.c < m.cols - 1) {
        const float* cell = m.cells + h.r * m.cols + h.c;
        dx = cell[1] - cell[-1];
        dy = cell[m.cols] - cell[-m.cols];
    }
    b.s[l] = s;
    b.g[l] = g;
    b.dx[l] = static_cast<double>(dx);
    b.dy[l] = static_cast<double>(dy);
    b.px[l] = h.px;
    b.py[l] = h.py;
    b.wall[l] = wall ? 1.0 : 0.0;
    b.cut[l] = g > kDepthTolerance ? 1.0 : 0.0;
    b.met[l] = true;
}

// A colour component on the scale 0..255, clamped as channel() clamps it.
BRENMIL_INLINE double clamped_channel(double v) {
    double c = v > 0.0 ? v : 0.0;
    return c < 255.0 ? c : 255.0;
}

// The colours of all lanes (only those that met material are used).
BRENMIL_INLINE void shade_batch(const ProjectFrame& f, const Setup& u, const FloorTones& k, ShadeBatch& b) {
    const double t = f.thickness, two_cell = u.two_cell;
    const Rgb base = f.base, cutc = k.cut_colour;
    const double depth = k.depth ? 1.0 : 0.0;
    for (int l = 0; l < kTileWidth; ++l) {
        const double s = b.s[l], g = b.g[l], gx = b.dx[l] / two_cell, gy = b.dy[l] / two_cell;
        b.gx[l] = gx;  // the slopes, for the test of level material
        b.gy[l] = gy;
        const bool wall = b.wall[l] != 0.0, cut = b.cut[l] != 0.0, in_depth = depth != 0.0;
        const double dtone = 1.0 - 0.85 * g / t;
        const double w = 0.53 - 0.15 * s / t;
        // light_of, its branch made a select.
        double v = (0.22 * gx + 0.98 - 0.28 * gy) / std::sqrt(gx * gx + gy * gy + 1.0);
        v = clamp(v, 0.54, 1.09);
        const double lit = (gx == 0.0) & (gy == 0.0) ? 0.98 : v;
        const double light = wall ? w : lit;
        const double ctone = in_depth ? dtone : light * (k.k0 - k.k1 * g / t);
        double tone = in_depth ? dtone : lit;
        tone = wall ? w : tone;
        tone = cut ? ctone : tone;
        tone = (wall & in_depth) ? 0.65 * dtone : tone;
        b.rgb[0][l] = clamped_channel((cut ? cutc.r : base.r) * tone);
        b.rgb[1][l] = clamped_channel((cut ? cutc.g : base.g) * tone);
        b.rgb[2][l] = clamped_channel((cut ? cutc.b : base.b) * tone);
    }
}

// Writes the pixels of the lanes that met material: untouched level
// material shows the grain or the flat colour, the rest its shade.
BRENMIL_INLINE void put_batch(const ProjectFrame& f, const Setup& u, const ShadeBatch& b, int n, std::uint8_t* row) {
    for (int l = 0; l < n; ++l) {
        if (!b.met[l]) continue;
        std::uint8_t* px = row + l * 4;
        if (b.wall[l] == 0.0 && b.cut[l] == 0.0 && b.gx[l] == 0.0 && b.gy[l] == 0.0) {
            if (f.mode == kModeGrain) put_pixel(px, texel(f.grain, b.px[l], b.py[l]));
            else put_pixel(px, u.flat);
        } else {
            px[0] = static_cast<std::uint8_t>(b.rgb[0][l]);
            px[1] = static_cast<std::uint8_t>(b.rgb[1][l]);
            px[2] = static_cast<std::uint8_t>(b.rgb[2][l]);
            px[3] = 255;
        }
    }
}

template <bool ExactCell, bool Vertical, bool Covered>
BRENMIL_INLINE void project_pixels(const ProjectFrame& f, const Setup& u, std::ptrdiff_t row_begin,
                                   std::ptrdiff_t row_end) {
    const Camera& cam = f.camera;
    const FloorTones tones = floor_tones(f);
    ShadeBatch batch;
    for (int l = 0; l < kTileWidth; ++l) {
        batch.s[l] = batch.g[l] = batch.dx[l] = batch.dy[l] = batch.px[l] = batch.py[l] = 0.0;
        batch.wall[l] = batch.cut[l] = 0.0;
    }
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
        bool any = false;
        for (std::ptrdiff_t j = tile; j < tile_end; ++j) {
            const int l = static_cast<int>(j - tile);
            batch.met[l] = false;
            double xj = static_cast<double>(j) + 0.5;
            double x = cam.a * xj + row_x + cam.tx;
            double y = cam.b * xj + row_y + cam.ty;
            double first, last;
            Contact h;
            if (!enter(f, u, x, y, first, last) || !march<ExactCell, Vertical, Covered>(f, u, x, y, first, last, h))
                continue;
            std::ptrdiff_t at = i * f.width + j;
            if (f.depth) {
                double depth = u.vertical || (h.s - h.g <= u.exact_wall && h.first <= h.g) ? h.g : h.s;
                f.depth[at] = static_cast<float>(depth);
            } else {
                note(f, u, h, batch, l);
                any = true;
            }
        }
        if (!any) continue;
        shade_batch(f, u, tones, batch);
        put_batch(f, u, batch, static_cast<int>(tile_end - tile), f.out + (i * f.width + tile) * 4);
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

BRENMIL_INLINE void project_body(const ProjectFrame& f, std::ptrdiff_t row_begin, std::ptrdiff_t row_end) {
    const Setup u = setup_of(f);
    if (u.per.exact) project_rays<true>(f, u, row_begin, row_end);
    else project_rays<false>(f, u, row_begin, row_end);
}
}  // namespace

bool project_frame_valid(const ProjectFrame& f, std::ptrdiff_t grain_rows, std::ptrdiff_t grain_cols,
                         std::ptrdiff_t grain_channels, std::ptrdiff_t out_channels) {
    const Camera& c = f.camera;
    return grain_rows == kGrainSize && grain_cols == kGrainSize && grain_channels == 4 && out_channels == 4 &&
           f.map.cell > 0.0 && f.map.rows > 0 && f.map.cols > 0 && f.thickness > 0.0 &&
           std::isfinite(c.rx + c.ry + f.thickness + f.map.cell) && std::isfinite(c.a + c.b + c.cc + c.d + c.tx + c.ty);
}

void project_rows(const ProjectFrame& f, std::ptrdiff_t row_begin, std::ptrdiff_t row_end, Isa isa) {
    on_path<project_body>(isa, f, row_begin, row_end);
}

}  // namespace brenmil::relief
