#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <numbers>
#include <new>

#include "toolpath/job.hpp"

using namespace brenmil::toolpath;

namespace {

std::shared_ptr<FixedConfig> shop() {
    auto c = std::make_shared<FixedConfig>();
    auto set = [&](Cfg n, double v) { c->values[static_cast<size_t>(n)] = Num::real(v); };
    set(Cfg::FIELD_X, 2500.0);
    set(Cfg::FIELD_Y, 1250.0);
    set(Cfg::PARK_X, 10.0);
    set(Cfg::PARK_Y, 15.0);
    set(Cfg::Z_START, 20.0);
    set(Cfg::OVERCUT, 0.3);
    set(Cfg::TAB_H, 3.0);
    set(Cfg::TAB_H_THICK, 4.0);
    set(Cfg::TAB_H_THICK_FROM, 15.0);
    c->climb_inside = false;
    return c;
}

Job job(double thickness) {
    Job j;
    j.thickness = Num::real(thickness);
    j.passes = Num::integer(3);
    j.tool_d = Num::real(6.0);
    j.settings.wear = Num::real(0.0);
    j.settings.ramp_deg = Num::real(45.0);
    j.settings.f_cut = Num::integer(1000);
    j.config = shop();
    return j;
}

}  // namespace

TEST(JobRules, HeightsDepthAndRadius) {
    Job j = job(18.0);
    EXPECT_EQ(depth(j).v, 18.3);
    EXPECT_TRUE(depth_auto(j));
    EXPECT_EQ(pass_depth(j).v, 18.3 / 3);
    EXPECT_EQ(r(j), 3.0);
    EXPECT_EQ(z_safe(j).v, 5.0);
    EXPECT_EQ(park_z(j).v, 20.0);
    EXPECT_EQ(tab_h(j).v, 4.0);
    j.settings.z_screws = Num::real(2.0);  // below the safe height: raised to it
    EXPECT_EQ(z_screws(j).v, 5.0);
    j.z_now = Num::real(40.0);
    EXPECT_EQ(zs(j).v, 40.0);
    // Offsets from the blank's corner; 0.0 is a position, not "unset".
    j.stock_set = true;
    j.stock = std::array<Num, 4>{Num::integer(100), Num::integer(200), Num::integer(600), Num::integer(700)};
    j.settings.park_x = Num::real(0.0);
    j.settings.park_y = Num::unset();
    const auto p = park(j);
    EXPECT_EQ(p[0].v, 100.0);
    EXPECT_EQ(p[1].v, 215.0);
    EXPECT_TRUE(box(j).from_stock);
}

TEST(JobRules, WholeNumbersPassThroughAsWholeNumbers) {
    Job j = job(18.0);
    j.depth_override = Num::integer(12);
    j.depth_override.origin = origin::job + static_cast<int>(JobField::depth_override);
    const Num d = depth(j);
    EXPECT_TRUE(d.whole);
    EXPECT_EQ(d.origin, j.depth_override.origin);
    CutSettings& st = j.settings;
    st.f_corner = Num::real(812.6);
    EXPECT_EQ(speed(st, Slow::corner).v, 812.0);
    EXPECT_TRUE(speed(st, Slow::corner).whole);
    st.f_end = Num::integer(0);
    st.end_k = Num::real(0.035);
    EXPECT_EQ(speed(st, Slow::end).v, 40.0);  // 35 rounds to the even ten
    st.f_cut = Num::real(950.5);
    const Num f = perimeter(st, true);  // f_cut itself, not made whole
    EXPECT_EQ(f.v, 950.5);
    EXPECT_FALSE(f.whole);
}

TEST(JobRules, DirectionAndLevels) {
    Job j = job(18.0);
    j.climb_auto = true;
    EXPECT_EQ(direction(j), "детали попутно, вырезы встречно");
    j.settings.dir_inner = Text{"climb", true, true};
    EXPECT_EQ(direction(j), "попутно");
    const auto v = levels(j);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[2], -(18.3 * 3) / 3);
    EXPECT_EQ(ramp_len(j.settings, 2.0), 2.0 / std::tan(45.0 * (std::numbers::pi / 180.0)));
}

TEST(JobRules, CountsAndAnglesOutOfRange) {
    Job j = job(18.0);
    j.passes = Num::integer(1e301);  // an exact count that no memory holds
    EXPECT_THROW(levels(j), std::bad_alloc);
    j.passes = Num::real(2.5);
    EXPECT_THROW(levels(j), TypeMismatch);
    EXPECT_THROW(stepdown_passes(18.3, std::nan("")), UserError);
    EXPECT_EQ(*stepdown_passes(18.3, HUGE_VAL), 0.0);
    EXPECT_THROW(stepdown_passes(18.3, 1e-320), std::overflow_error);
    EXPECT_EQ(*stepdown_passes(18.3, 1e-18), 18300000000000000000.0);
    j.settings.ramp_deg = Num::real(5e-324);  // its tangent is 0
    EXPECT_THROW(ramp_len(j.settings, 1.0), UserError);
}
