#include <gtest/gtest.h>

#include <vector>

#include "toolpath/levels.hpp"

using namespace brenmil::toolpath;

TEST(PassLevels, EvenSplitIsNotForcedToTheDepth) {
    auto v = pass_levels(0.4, 3, {}, 0.0);
    EXPECT_EQ(v.back(), -0.4000000000000001);
}

TEST(PassLevels, ManualLevelsEndExactlyAtTheDepth) {
    std::vector<double> t{7.1, 7.1, 7.09996};
    auto v = pass_levels(21.3, 3, t, 0.0);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[1], -14.2);
    EXPECT_EQ(v[2], -21.3);
}
