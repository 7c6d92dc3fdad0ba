/*
 * Exercises the contour rules: round tests, entry choice, tab settings and positions, and lead
 * points. Many inputs are passed as callbacks, so the tests check not only the results but also
 * which values a rule reads, and how often. Most cases walk one 100 mm square whose ring starts in
 * the middle of its bottom side, which makes arc positions easy to work out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "common/geos.hpp"
#include "toolpath/contour.hpp"
#include "toolpath/job.hpp"

using namespace brenmil::toolpath;
using brenmil::Point;
using brenmil::Ring;
namespace g = brenmil::geos;

namespace {

// A value the rule must not read.
double unread() {
    // Records a failure without stopping the test; the 0.0 returned only lets the caller carry on.
    ADD_FAILURE() << "read although the rule does not need it";
    return 0.0;
}

// 400 round, starting mid-side: the corners (100, 0), (100, 100), (0, 100) and (0, 0) lie at 50,
// 150, 250 and 350 along it.
const Ring kSquare{{50, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}, {50, 0}};

}  // namespace

TEST(ContourCore, RoundTestsReadOnlyWhatTheyNeed) {
    EXPECT_FALSE(is_circle(0.0, unread, unread));
    EXPECT_FALSE(is_round(0.0, unread, unread, unread));
    const double area = 100.0 * 100.0;
    EXPECT_FALSE(is_round(area, unread, [] { return 40.0; }, unread));       // too large for a hole
    // A circle of this area measures about 354.5 round; the square's 400 is some 13 percent
    // longer.
    EXPECT_TRUE(is_circle(area, [] { return 400.0; }, [] { return 0.2; }));  // a square, tolerant enough
    EXPECT_THROW(is_circle(-1.0, unread, unread), std::domain_error);
}

TEST(ContourCore, EntryReadsOnlyWhatItUses) {
    // Drops both copies of (50, 0), leaving the four corners with the bottom side as the unwritten
    // closing edge.
    const Ring open(kSquare.begin() + 1, kSquare.end() - 1);
    EXPECT_THROW(closed_plan({}, std::nullopt, unread, {}), std::out_of_range);
    const ClosedPlan at = closed_plan(open, Point{50, 0}, unread, {});
    EXPECT_EQ(closed_ring(open, at), kSquare);  // the middle of the closing edge, at both ends
    const ClosedPlan corner = closed_plan(open, Point{101, 101}, unread, {});
    EXPECT_EQ(closed_ring(open, corner), (Ring{{100, 100}, {0, 100}, {0, 0}, {100, 0}, {100, 100}}));
    // A square turned by 45 degrees has no axis-parallel side to measure.
    const Ring diamond{{0, -1}, {1, 0}, {0, 1}, {-1, 0}};
    EXPECT_EQ(straight_entry(diamond, unread), std::nullopt);
    EXPECT_EQ(straight_entry(open, [] { return 10.0; }), (Point{50.0, 0.0}));
    // No sharp vertex: neither the entry nor the limit is read.
    EXPECT_EQ(near_corner(open, 91.0, [] { return Point{unread(), 0}; }, unread), std::nullopt);
    int limits = 0;
    // The corners at either end of the bottom side are 50 away, within the limit of 60. A right
    // angle still counts as sharp at 90.0, but not at 91.0 above.
    EXPECT_EQ(near_corner(open, 90.0, [] { return Point{50, 0}; }, [&] { return ++limits, 60.0; }), 50.0);
    EXPECT_EQ(limits, 4);  // read anew at every sharp vertex
}

TEST(ContourCore, TabSettingsFromTheRecord) {
    CutSettings st;
    st.tab_len = Num::real(10.0);
    st.tab_shape = Text{"ramp", true, true};
    st.tab_ramp = Num::real(3.0);
    st.tab_spacing = Num::real(0.0);
    st.tab_count = Num::real(3.9);  // int() truncates
    st.tab_from_start = Num::real(20.0);
    TabSettings t = tab_settings(st);
    EXPECT_EQ(t.flank, 3.0);
    EXPECT_EQ(t.tab_count, 3);
    // Positions are arc lengths: 100, 200 and 300 are the middles of the right, top and left
    // sides.
    EXPECT_EQ(tab_positions(kSquare, t), (std::vector<double>{100.0, 200.0, 300.0}));
    st.tab_shape = Text{"flat", true, true};
    st.tab_spacing = Num::real(150.0);
    st.tab_count = Num::real(std::nan(""));  // not read with a spacing
    t = tab_settings(st);
    EXPECT_EQ(t.flank, 0.05);
    // With the spacing back at zero the count is read again, so the NaN left from above is now
    // refused; 1e19 then fails as too large for a 64-bit integer.
    st.tab_spacing = Num::real(0.0);
    EXPECT_THROW(tab_settings(st), std::domain_error);
    st.tab_count = Num::integer(1e19);
    EXPECT_THROW(tab_settings(st), std::overflow_error);
}

TEST(ContourCore, OneMeasureServesEveryWalkOfTheRing) {
    const RingLengths m = ring_lengths(kSquare);
    EXPECT_EQ(m.cum.back(), 400.0);
    EXPECT_EQ(m.sum, 400.0);
    const std::vector<Point> clicks{{100, 40}, {0, 60}};
    EXPECT_EQ(manual_tabs(kSquare, m, clicks), manual_tabs(kSquare, clicks));
    const TabSettings t{10.0, 0.05, 0.0, 4, 20.0};
    EXPECT_EQ(tab_positions(kSquare, m, t), (std::vector<double>{37.5, 100.0, 200.0, 300.0}));
    // 50 to the corner (100, 0), then 40 up the right side.
    EXPECT_EQ(arc_pos(kSquare, m, {100, 40}), 90.0);
    EXPECT_EQ(point_at(kSquare, m, 90.0), (Point{100, 40}));
    // A chosen entry reads only the clearance; an automatic one the tab too.
    const std::vector<Point> near{{55, 0}};
    auto p = entry_away_from_tabs(kSquare, m, near, [] { return true; }, [] { return 20.0; }, unread, unread);
    ASSERT_TRUE(p);
    // The start is only 5 from the tab, less than the clearance of 20; 5 + 200 gives 205, on the
    // top side.
    EXPECT_EQ(*p, point_at(kSquare, 205.0));  // half a lap on from the tab at 5
    // Without tabs not even the first callback may be read.
    EXPECT_EQ(entry_away_from_tabs(kSquare, m, {}, [] { return unread() > 0; }, unread, unread, unread), std::nullopt);
}

TEST(ContourCore, LeadPointIntoACutOutAndAwayFromAPart) {
    g::Context ctx;
    const Ring shell{{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}};
    auto square = [&] { return g::polygon(ctx, shell); };
    auto length = [](double v) { return [v] { return v; }; };
    EXPECT_EQ(lead_point({50, 0}, {100, 0}, true, square, length(20), {}), (Point{50, 20}));
    EXPECT_EQ(lead_point({50, 0}, {0, 0}, true, square, length(120), {}), std::nullopt);
    // Reversing the direction of travel does not flip the side: the lead of a part points out of
    // the square, here down to y = -20.
    EXPECT_EQ(lead_point({50, 0}, {0, 0}, false, square, length(20), [] { return g::Geom(); }), (Point{50, -20}));
    const Ring block{{40, -30}, {60, -30}, {60, -20}, {40, -20}, {40, -30}};  // touches the lead's end
    EXPECT_EQ(lead_point({50, 0}, {0, 0}, false, square, length(20), [&] { return g::polygon(ctx, block); }),
              std::nullopt);
    // Both points coincide, so there is no direction to lead from; the throwing callback shows
    // that the answer comes before the polygon is built.
    EXPECT_EQ(lead_point({50, 0}, {50, 0}, true, [&]() -> g::Geom { throw std::logic_error("read"); }, unread, {}),
              std::nullopt);
}
