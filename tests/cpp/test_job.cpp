/*
 * Derives heights, cutting depth, speeds, levels and ramp length from a job, then has a job with
 * gaps completed and refused. The first tests take a job that the fixture has filled in, change
 * single fields and call the rule functions, which read the job afresh on every call. The later
 * ones start from new_job, which leaves gaps, and hand the job to complete; it fills them in place
 * and throws UserError at the first check that fails. Steps records the order in which values are
 * filled. Numbers are compared exactly, so the order of arithmetic in an expected value matters.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <new>
#include <numbers>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "toolpath/job.hpp"

using namespace brenmil::toolpath;

namespace {

// A shop whose park point is 10 x 15 and whose cut-outs are milled
// conventionally; a cutter of 6 mm at 45 degrees and 1000 mm/min.
Job job(double thickness) {
    // The park height, the inside direction, the 45 degrees and the 1000 mm/min are what the
    // expected numbers below are worked from: changing one here changes park, direction, ramp_len
    // and speed together.
    auto c = brenmil::cpptest::shop();
    c->set(Cfg::PARK_Y, Num::real(15.0));
    c->climb_inside = false;
    Job j = brenmil::cpptest::job(thickness, c);
    j.settings.ramp_deg = Num::real(45.0);
    j.settings.f_cut = Num::integer(1000);
    return j;
}

}  // namespace

// The depth is the 18 mm sheet plus 0.3 mm, so three passes take 18.3 / 3 = 6.1 mm each, and the
// radius is half of the 6 mm cutter.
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
    // With z_now at 40, zs answers 40 and not the safe height of 5.
    j.z_now = Num::real(40.0);
    EXPECT_EQ(zs(j).v, 40.0);
    // Offsets from the blank's corner; 0.0 is a position, not "unset".
    j.stock_set = true;
    // The blank's corner is (100, 200). The job's own park_x of 0.0 gives 100 + 0 = 100, while the
    // unset park_y falls back to the shop's 15 and gives 200 + 15 = 215.
    j.stock = std::array<Num, 4>{Num::integer(100), Num::integer(200), Num::integer(600), Num::integer(700)};
    j.settings.park_x = Num::real(0.0);
    j.settings.park_y = Num::unset();
    const auto p = park(j);
    EXPECT_EQ(p[0].v, 100.0);
    EXPECT_EQ(p[1].v, 215.0);
    EXPECT_TRUE(box(j).from_stock);
}

// A Num carries its value, whether it is whole, and the field it came from; an override has to
// reach the caller with all three intact.
TEST(JobRules, WholeNumbersPassThroughAsWholeNumbers) {
    Job j = job(18.0);
    j.depth_override = Num::integer(12);
    j.depth_override.origin = origin::job + static_cast<int>(JobField::depth_override);
    const Num d = depth(j);
    EXPECT_TRUE(d.whole);
    EXPECT_EQ(d.origin, j.depth_override.origin);
    CutSettings& st = j.settings;
    // A corner speed of its own loses its fraction, 812.6 to 812, and is not rounded up to 813.
    st.f_corner = Num::real(812.6);
    EXPECT_EQ(speed(st, Slow::corner).v, 812.0);
    EXPECT_TRUE(speed(st, Slow::corner).whole);
    // Zero means that no end speed is given, so it is worked out as a share of f_cut: 1000 * 0.035
    // = 35, then rounded to tens.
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
    // The inside direction now overrides climb_inside = false, so parts and cut-outs agree and one
    // word describes both.
    j.settings.dir_inner = Text{"climb", true, true};
    EXPECT_EQ(direction(j), "попутно");
    const auto v = levels(j);
    ASSERT_EQ(v.size(), 3u);
    // Multiplied before it is divided, as the level itself is; writing -18.3 here would assume
    // that the rounding cancels out.
    EXPECT_EQ(v[2], -(18.3 * 3) / 3);
    EXPECT_EQ(ramp_len(j.settings, 2.0), 2.0 / std::tan(45.0 * (std::numbers::pi / 180.0)));
}

// A count must be a whole number, and each way of failing has its own exception type that callers
// can tell apart.
TEST(JobRules, CountsAndAnglesOutOfRange) {
    Job j = job(18.0);
    j.passes = Num::integer(1e301);  // an exact count that no memory holds
    EXPECT_THROW(levels(j), std::bad_alloc);
    j.passes = Num::real(2.5);
    EXPECT_THROW(levels(j), TypeMismatch);
    EXPECT_THROW(stepdown_passes(18.3, std::nan("")), UserError);
    // An endless step-down gives 18.3 / inf = 0 passes and no error, whereas 1e-320 makes the
    // quotient overflow.
    EXPECT_EQ(*stepdown_passes(18.3, HUGE_VAL), 0.0);
    EXPECT_THROW(stepdown_passes(18.3, 1e-320), std::overflow_error);
    // This count lies beyond the signed 64-bit range, yet it comes back without being cut off.
    EXPECT_EQ(*stepdown_passes(18.3, 1e-18), 18300000000000000000.0);
    // The smallest positive double times pi / 180 rounds to 0, so the ramp length would need a
    // division by zero.
    j.settings.ramp_deg = Num::real(5e-324);  // its tangent is 0
    EXPECT_THROW(ramp_len(j.settings, 1.0), UserError);
}

TEST(JobCompletion, ADefaultJobHoldsTheConfigurationsDefaults) {
    const Job j = brenmil::cpptest::job();
    EXPECT_EQ(j.material, "фанера");
    EXPECT_EQ(j.passes.v, 3.0);  // 18.3 mm of plywood at 7 mm a pass
    EXPECT_TRUE(j.passes.whole);
    EXPECT_TRUE(j.climb && j.climb_auto);
    EXPECT_EQ(j.tool_d.v, 6.0);
    EXPECT_TRUE(j.depth_override.none && j.z_now.none && j.tool_stepdown.none);
    const CutSettings& st = j.settings;
    // Configured numbers keep their kind and name their field.
    EXPECT_EQ(st.f_cut.v, 1800.0);
    EXPECT_TRUE(st.f_cut.whole);
    EXPECT_EQ(st.f_cut.origin, origin::settings + static_cast<int>(SettingsField::f_cut));
    EXPECT_EQ(st.corner_k.v, 0.5);
    EXPECT_EQ(st.small_k.v, 0.5);
    EXPECT_EQ(st.tab_from_start.v, 30.0);
    EXPECT_TRUE(st.outer_join.is("round"));
    // Literals: whole and float zeros, none, truth values and words.
    EXPECT_TRUE(st.f_corner.whole && !st.f_corner.truth);
    EXPECT_FALSE(st.wear.whole);
    EXPECT_TRUE(st.park_x.none && st.park_y.none);
    EXPECT_TRUE(st.round_holes && st.slow_corners && st.finish_inner && !st.lead && !st.auto_outer);
    EXPECT_TRUE(st.post.is("tap") && st.dir_outer.is("auto") && st.order.is("balanced") && st.tabs.is("off"));
    EXPECT_TRUE(st.tab_shape.truth);
}

// Each case spoils a job that would otherwise complete, so the message shows which check fired
// first. Limits are strict: wear of 6 mm on a 6 mm cutter is already refused. A NaN step-down is
// reported as a bad pass count, because the count is derived from it.
TEST(JobCompletion, RefusalsInTheirOrder) {
    const double inf = HUGE_VAL, nan = std::nan("");
    struct Case {
        const char* why;
        std::function<void(Job&)> change;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"no thickness", [](Job& j) { j.thickness = Num::real(0); }, "толщина должна быть больше нуля"},
        {"thickness first",
         [](Job& j) {
             // Both values are bad; the thickness message has to win.
             j.thickness = Num::real(0);
             j.tool_d = Num::real(0);
         },
         "толщина должна быть больше нуля"},
        {"NaN thickness", [&](Job& j) { j.thickness = Num::real(nan); }, "толщина должна быть больше нуля"},
        {"endless thickness", [&](Job& j) { j.thickness = Num::real(inf); }, "толщина должна быть больше нуля"},
        {"no cutter", [](Job& j) { j.tool_d = Num::integer(0); }, "диаметр фрезы должен быть больше нуля"},
        {"NaN cutter", [&](Job& j) { j.tool_d = Num::real(nan); }, "диаметр фрезы должен быть больше нуля"},
        {"negative count", [](Job& j) { j.passes = Num::integer(-2); }, "число проходов от 1"},
        {"NaN step-down", [&](Job& j) { j.tool_stepdown = Num::real(nan); }, "число проходов от 1"},
        {"worn through", [](Job& j) { j.settings.wear = Num::real(6.0); }, "Износ должен быть меньше диаметра фрезы"},
        {"NaN wear", [&](Job& j) { j.settings.wear = Num::real(nan); }, "Износ должен быть меньше диаметра фрезы"},
        {"no depth", [](Job& j) { j.depth_override = Num::integer(0); }, "глубина реза должна быть больше нуля"},
        {"NaN depth", [&](Job& j) { j.depth_override = Num::real(nan); }, "глубина реза должна быть больше нуля"},
        {"endless depth", [&](Job& j) { j.depth_override = Num::real(inf); }, "глубина реза должна быть больше нуля"},
        {"short steps",
         [](Job& j) {
             // The steps add up to 18 mm, 0.3 mm short of the depth.
             j.passes = Num::integer(3);
             j.pass_steps = {6, 6, 6};
         },
         "Сумма толщин проходов должна быть 18.3000 мм."},
        // The pass levels read the depth before the override's own check.
        {"levels first",
         [](Job& j) {
             j.passes = Num::integer(2);
             j.pass_steps = {1, 1};
             j.depth_override = Num::integer(-2);
         },
         "Укажите число проходов и конечную глубину ниже начальной."},
    };
    for (const Case& c : cases) {
        // A fresh job for each case, since complete writes into the one it is given.
        Job j = new_job("t", Num::real(18.0), brenmil::cpptest::shop());
        c.change(j);
        try {
            complete(j);
            // This records the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << c.why;
        } catch (const UserError& e) {
            EXPECT_STREQ(e.what(), c.message) << c.why;
        }
    }
    // A whole number is never refused for its size.
    Job big = new_job("t", Num::integer(inf), brenmil::cpptest::shop());
    // With a count given, none has to be derived from the endless depth. The same infinity as
    // Num::real is refused above.
    big.passes = Num::integer(1);
    EXPECT_NO_THROW(complete(big));
}

// Follows a completion step by step.
struct Steps final : JobRecord {
    // Kept in the order of the calls, which the test compares as well as the contents.
    std::vector<Completed> seen;
    void completed(const Job&, Completed what) override { seen.push_back(what); }
};

TEST(JobCompletion, PassCountsAndTheStepsAHostFollows) {
    auto shop = brenmil::cpptest::shop();
    struct Case {
        double stepdown, passes, want;
    };
    // Exactly four steps are four, not five; a count given is never raised.
    for (const Case& c : std::vector<Case>{{18.3 / 4, 0, 4}, {18.3 / 4.2, 0, 5}, {18.3 / 2.5, 0, 3}, {1.83, 2, 2}}) {
        Job j = new_job("t", Num::real(18.0), shop);
        j.tool_stepdown = Num::real(c.stepdown);
        // Zero leaves the count open, so complete derives it from the cutter's step-down, which
        // goes before the configured 7 mm.
        j.passes = Num::integer(c.passes);
        complete(j);
        EXPECT_EQ(j.passes.v, c.want) << c.stepdown;
        EXPECT_TRUE(j.passes.whole);
    }
    // A host that gives no direction and no settings is handed each value
    // as it is put in, also when a later check refuses the job.
    Job j = new_job("t", Num::real(18.0), shop);
    j.settings_unset = true;
    Steps steps;
    complete(j, &steps);
    const std::vector<Completed> all = {Completed::material, Completed::passes, Completed::climb_auto, Completed::climb,
                                        Completed::settings};
    EXPECT_EQ(steps.seen, all);
    EXPECT_EQ(j.settings.f_cut.v, 1800.0);
    Job short_steps = new_job("t", Num::real(18.0), shop);
    // The direction counts as given, so climb is not reported, and climb_auto becomes false.
    short_steps.climb_unset = false;
    short_steps.pass_steps = {6, 6, 6};  // 18 of the 18.3 mm
    Steps refused;
    EXPECT_THROW(complete(short_steps, &refused), UserError);
    EXPECT_EQ(refused.seen, (std::vector<Completed>{Completed::material, Completed::passes, Completed::climb_auto}));
    // Nothing is rolled back on refusal: the job keeps the values filled in before the throw.
    EXPECT_EQ(short_steps.passes.v, 3.0);
    EXPECT_FALSE(short_steps.climb_auto);
}
