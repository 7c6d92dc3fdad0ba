// Python's own arithmetic, reproduced bit for bit where the system's results
// depend on it: floored remainders, rounding on the exact binary value,
// exact and compensated sums, truncation, and the text forms of numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace brenmil::pynum {

// a % b for floats: the sign of the divisor, as Python computes it. For a tiny
// negative a the result can equal b itself (e.g. -1e-20 % 10.0 == 10.0).
double floor_mod(double a, double b);

// a // b for floats.
double floor_div(double a, double b);

// round(x, ndigits): the nearest multiple of 10**-ndigits of the exact binary
// value, an exact half to the even multiple. ndigits may be negative.
double round_to(double x, int ndigits);

// round(x) for a float: nearest integer, halves to even (as a double).
double round_half_even(double x);

// math.fsum: the correctly rounded sum of the values.
double fsum(std::span<const double> xs);

// sum() of floats in Python 3.12 (Neumaier compensation), starting from 0.
double py_sum(std::span<const double> xs);

// math.hypot(x, y), and so also math.dist of two points: Python's own
// algorithm (exact squares and sums, one correction step), which the C
// library's hypot does not reproduce to the last bit.
double hypot(double x, double y);

// x ** y for floats where Python hands it to the C library (a non-negative
// base, or any base with a whole exponent): always the library's pow, never
// folded by the compiler into x * x or a square root.
double pow(double x, double y);

// The text forms of format(x, spec) for the specs the system uses.
std::string fmt_fixed(double x, int decimals);  // ".1f", ".3f", ".4f"
std::string fmt_g(double x);                    // "g"
std::string repr(double x);                     // repr(x) / str(x)

// sorted(range(n), key=keys.__getitem__): the positions of the keys in the
// order Python's list sort puts them. The sort is stable, and a NaN key,
// which is neither less nor greater than any other, lands where that merge
// sort's own sequence of comparisons leaves it, so the same keys come out
// in the same order as in Python, NaN or not.
std::vector<std::size_t> sorted_order(std::span<const double> keys);

}  // namespace brenmil::pynum
