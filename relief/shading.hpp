// Colours of the material seen from above or through the camera: the light
// of a cell from its slopes, the tones of cut floors, and the grain texture.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "relief/numeric.hpp"

namespace brenmil::relief {

// The grain texture: RGBA, 768 × 768 texels, 1.28 texels per mm, so that it
// repeats every 600 mm.
inline constexpr std::ptrdiff_t kGrainSize = 768;
inline constexpr double kTexelsPerMm = 1.28;

// Depths within this of 0 count as untouched, within this of the thickness as
// cut through.
inline constexpr double kDepthTolerance = 1e-5;

// Colour schemes; every other number draws like kModeOther.
enum ShadeMode : std::int32_t { kModeGrain = 0, kModeCyan = 1, kModeDepth = 2, kModeOther = 3 };

struct Rgb {
    double r, g, b;
};

inline constexpr Rgb kCyan{66.0, 184.0, 192.0};

// The texel row or column of a coordinate in mm: floor(mm · 1.28) mod 768,
// the remainder always in 0..767; 0 for a coordinate that is not finite.
BRENMIL_INLINE std::ptrdiff_t texel_index(double mm) {
    double f = std::floor(mm * kTexelsPerMm);
    // A whole number below 2^62 in size converts exactly; beyond that (or
    // for one that is not finite) the exact remainder of the double is taken.
    if (std::fabs(f) < 4611686018427387904.0) {
        auto m = static_cast<std::int64_t>(f) % kGrainSize;
        return static_cast<std::ptrdiff_t>(m < 0 ? m + kGrainSize : m);
    }
    if (!std::isfinite(f)) return 0;
    double m = std::fmod(f, static_cast<double>(kGrainSize));  // exact
    if (m < 0.0) m += static_cast<double>(kGrainSize);
    return static_cast<std::ptrdiff_t>(m);
}

// The slopes of a cell from its four neighbours: differences of the stored
// heights in float32, divided in double by twice the cell size.
struct Slopes {
    double gx, gy;
    bool flat() const { return gx == 0.0 && gy == 0.0; }
};

BRENMIL_INLINE Slopes slopes_at(const float* cell, std::ptrdiff_t cols, double two_cell) {
    float dx = cell[1] - cell[-1];
    float dy = cell[cols] - cell[-cols];
    return {static_cast<double>(dx) / two_cell, static_cast<double>(dy) / two_cell};
}

// Light of a surface with these slopes, from the upper left; 0.98 on a level one.
BRENMIL_INLINE double light_of(Slopes s) {
    if (s.flat()) return 0.98;  // the formula gives exactly this
    double v = (0.22 * s.gx + 0.98 - 0.28 * s.gy) / std::sqrt(s.gx * s.gx + s.gy * s.gy + 1.0);
    return clamp(v, 0.54, 1.09);
}

// The colour and tone of a cut floor at depth g of thickness t, with its light.
struct Tinted {
    Rgb colour;
    double tone;
};

BRENMIL_INLINE Tinted cut_floor(std::int32_t mode, const Rgb& base, double light, double g, double t) {
    switch (mode) {
        case kModeGrain: return {base, light * (0.84 - 0.3 * g / t)};
        case kModeCyan: return {kCyan, light * (0.92 - 0.43 * g / t)};
        case kModeDepth: return {base, 1.0 - 0.85 * g / t};
        default: return {base, light * (0.92 - 0.43 * g / t)};
    }
}

// (integer parts of 0.98 · base): untouched flat material in the schemes
// without texture.
BRENMIL_INLINE void flat_colour(const Rgb& base, std::uint8_t out[3]) {
    out[0] = channel(0.98 * base.r);
    out[1] = channel(0.98 * base.g);
    out[2] = channel(0.98 * base.b);
}

BRENMIL_INLINE void put_pixel(std::uint8_t* px, const Tinted& c) {
    px[0] = channel(c.colour.r * c.tone);
    px[1] = channel(c.colour.g * c.tone);
    px[2] = channel(c.colour.b * c.tone);
    px[3] = 255;
}

BRENMIL_INLINE void put_pixel(std::uint8_t* px, const std::uint8_t rgb[3]) {
    px[0] = rgb[0];
    px[1] = rgb[1];
    px[2] = rgb[2];
    px[3] = 255;
}

BRENMIL_INLINE const std::uint8_t* texel(const std::uint8_t* grain, double x, double y) {
    return grain + (texel_index(y) * kGrainSize + texel_index(x)) * 4;
}

}  // namespace brenmil::relief
