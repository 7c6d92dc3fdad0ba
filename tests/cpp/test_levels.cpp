/*
 * Splits a depth into descending pass levels, evenly or by given thicknesses, and limits how many
 * passes may be asked for.
 */
#include <gtest/gtest.h>

#include <new>
#include <vector>

#include "toolpath/levels.hpp"

using namespace brenmil::toolpath;

// The last level is 0.4 * 3 / 3, and its rounding error is kept.
TEST(PassLevels, EvenSplitIsNotForcedToTheDepth) {
    auto v = pass_levels(0.4, 3, {}, 0.0);
    EXPECT_EQ(v.back(), -0.4000000000000001);
}

TEST(PassLevels, ManualLevelsEndExactlyAtTheDepth) {
    std::vector<double> t{7.1, 7.1, 7.09996};
    // The thicknesses add up to 21.29996, close enough to be accepted; the last level is then set
    // to the depth itself.
    auto v = pass_levels(21.3, 3, t, 0.0);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[1], -14.2);
    EXPECT_EQ(v[2], -21.3);
}

TEST(PassLevels, CountsAboveTheBoundAreRefusedBeforeAnyWork) {
    EXPECT_EQ(pass_levels(10.0, kMaxPasses, {}, 0.0).size(), static_cast<size_t>(kMaxPasses));
    for (long long n : {kMaxPasses + 1, 18'300'000LL, 1LL << 40}) {
        try {
            pass_levels(10.0, n, {}, 0.0);
            FAIL() << n;
        } catch (const UserError& e) {
            EXPECT_STREQ(e.what(), kTooManyPasses);
        }
    }
    // Manual thicknesses are counted the same way; a count no list can hold
    // still fails as the host's list does.
    const std::vector<double> steps(static_cast<size_t>(kMaxPasses + 1), 0.001);
    EXPECT_THROW(pass_levels(10.001, kMaxPasses + 1, steps, 0.0), UserError);
    // 2^62 doubles would take 2^65 bytes, more than a 64-bit address space.
    EXPECT_THROW(pass_levels(10.0, 1LL << 62, {}, 0.0), std::bad_alloc);
}
