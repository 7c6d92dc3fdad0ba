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
// 0..top, top < 2^31; a negative value or NaN gives 0. The result is a whole
// number held in a double. Adding and taking away 2^52 rounds a value in
// 0..2^52 to an integer in the current (nearest, ties to even) mode, in one
// vector instruction on every instruction set.
BRENMIL_INLINE double round_within(double v, double top) {
    const double two52 = 4503599627370496.0;
    double w = v > 0.0 ? v : 0.0;
    w = w < top ? w : top;
    return (w + two52) - two52;
}

// Division by a cell size, made a multiplication where that gives the same
// result: for a power of two, whose reciprocal is exact, x / cell and
// x · (1 / cell) are the same real number rounded once.
struct CellDivisor {
    double cell, inverse;
    bool exact;
};

inline CellDivisor cell_divisor(double cell) {
    int e = 0;
    double inverse = 1.0 / cell;
    bool exact =
        std::isfinite(cell) && std::frexp(cell, &e) == 0.5 && std::isfinite(inverse) && std::frexp(inverse, &e) == 0.5;
    return {cell, inverse, exact};
}

template <bool Exact>
BRENMIL_INLINE double per_cell(double v, const CellDivisor& d) {
    if constexpr (Exact) return v * d.inverse;
    else return v / d.cell;
}

// A colour component on the scale 0..255 as a byte: clamped first, then
// truncated; NaN gives 0.
BRENMIL_INLINE std::uint8_t channel(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 255.0) return 255;
    return static_cast<std::uint8_t>(v);
}

}  // namespace brenmil::relief
