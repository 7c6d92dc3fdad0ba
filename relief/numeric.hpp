// Small numeric rules shared by the kernels. Every conversion of a double to
// an index goes through here: a NaN or an infinity never reaches a cast.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "relief/simd.hpp"

namespace brenmil::relief {

// v limited to lo..hi (lo <= hi); a NaN stays NaN. Two selects, each on a
// comparison that is always made, so that loops over cells stay free of
// branches and vectorise.
BRENMIL_INLINE double clamp(double v, double lo, double hi) {
    double above = v < lo ? lo : v;
    return hi < above ? hi : above;
}

// v limited to 0..n and truncated to an integer; NaN gives 0.
BRENMIL_INLINE std::ptrdiff_t index_within(double v, std::ptrdiff_t n) {
    if (!(v > 0.0)) return 0;
    if (v >= static_cast<double>(n)) return n;
    return static_cast<std::ptrdiff_t>(v);
}

// v rounded to the nearest integer (halves to the even one) and limited to
// 0..top, top < 2^31; a negative value or NaN gives 0. Adding and taking
// away 2^52 rounds a value in 0..2^52 to an integer in the current (nearest,
// ties to even) mode, in one vector instruction on every instruction set.
BRENMIL_INLINE std::int32_t round_within(double v, std::int32_t top) {
    const double two52 = 4503599627370496.0;
    double lim = static_cast<double>(top);
    double w = v > 0.0 ? v : 0.0;
    w = w < lim ? w : lim;
    return static_cast<std::int32_t>((w + two52) - two52);
}

// A colour component on the scale 0..255 as a byte: clamped first, then
// truncated; NaN gives 0.
BRENMIL_INLINE std::uint8_t channel(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 255.0) return 255;
    return static_cast<std::uint8_t>(v);
}

}  // namespace brenmil::relief
