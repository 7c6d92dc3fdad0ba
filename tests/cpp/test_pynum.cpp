/*
 * Compares doubles exactly, so a last-bit difference fails, and pins floor modulo, rounding by
 * decimal places and list summation to fixed results.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/pynum.hpp"

namespace pn = brenmil::pynum;

TEST(PyNum, FloorModTakesTheDivisorsSign) {
    EXPECT_EQ(pn::floor_mod(-1.0, 10.0), 9.0);
    EXPECT_EQ(pn::floor_mod(7.5, -2.0), -0.5);
    // A tiny negative position wraps to the divisor itself, as in Python.
    EXPECT_EQ(pn::floor_mod(-1e-20, 10.0), 10.0);
    // 0.0 and -0.0 compare equal, so only the sign bit tells them apart.
    EXPECT_TRUE(std::signbit(pn::floor_mod(0.0, -3.0)));
}

TEST(PyNum, RoundToTensSendsTiesToEven) {
    EXPECT_EQ(pn::round_to(525.0, -1), 520.0);
    EXPECT_EQ(pn::round_to(535.0, -1), 540.0);
    EXPECT_EQ(pn::round_to(12.5, -1), 10.0);
    EXPECT_EQ(pn::round_to(-15.0, -1), -20.0);
    EXPECT_EQ(pn::round_to(2.675, 2), 2.67);  // the double lies below the tie
}

TEST(PyNum, FsumIsExact) {
    std::vector<double> v{0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1};
    EXPECT_EQ(pn::fsum(v), 1.0);
    // Adding left to right would give 0.0, since 1e100 + 1.0 rounds back to 1e100.
    std::vector<double> w{1e100, 1.0, -1e100};
    EXPECT_EQ(pn::fsum(w), 1.0);
    std::vector<double> h{1e-16, 1.0, 1e16};
    EXPECT_EQ(pn::fsum(h), 10000000000000002.0);
}
