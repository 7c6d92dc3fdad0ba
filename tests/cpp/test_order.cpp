// The cutting order as a C++ caller uses it: its own geometries in, indices
// into its own lists out, manual numbers answered by its own functions.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <vector>

#include "common/geos.hpp"
#include "toolpath/order.hpp"

namespace g = brenmil::geos;
namespace tp = brenmil::toolpath;
using brenmil::Point;

namespace {

g::Geom rect(const g::Context& ctx, double x0, double y0, double x1, double y1) {
    const Point shell[] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
    return g::polygon(ctx, shell);
}

}  // namespace

TEST(Order, PartsTheirCutOutsAndTheOrderOfParts) {
    g::Context ctx;
    std::vector<g::Geom> outer, inner;
    outer.push_back(rect(ctx, 0, 0, 100, 100));   // B, with an opening
    outer.push_back(rect(ctx, 20, 20, 40, 40));   // A, inside B's opening
    inner.push_back(rect(ctx, 10, 10, 50, 50));   // B's opening
    inner.push_back(rect(ctx, 25, 25, 30, 30));   // A's hole
    inner.push_back(rect(ctx, 200, 0, 210, 10));  // in no part
    inner.push_back(g::empty_polygon(ctx));
    const auto o = g::refs(outer), i = g::refs(inner);
    const tp::HoleAssignment a = tp::assign_holes(ctx, o, i);
    EXPECT_EQ(a.holes, (std::vector<std::vector<size_t>>{{0}, {1}}));
    EXPECT_EQ(a.nest, (std::vector<long long>{0, 1}));
    EXPECT_EQ(a.loose, (std::vector<size_t>{2, 3}));
    EXPECT_THROW(tp::center(i[3]), std::invalid_argument);

    std::vector<tp::PartKey> keys;
    for (size_t k = 0; k < o.size(); ++k) keys.push_back({tp::center(o[k]), g::area(o[k]), a.nest[k]});
    for (tp::PartMode mode : {tp::PartMode::Balanced, tp::PartMode::Nearest, tp::PartMode::SmallFirst})
        EXPECT_EQ(tp::order_parts(keys, {0, 0}, mode, 0.5, 5000.0), (std::vector<size_t>{1, 0}));
}

TEST(Order, NumbersComeFromTheCaller) {
    g::Context ctx;
    std::vector<g::Geom> geoms;
    geoms.push_back(rect(ctx, 0, 0, 100, 100));   // 0: part P
    geoms.push_back(rect(ctx, 10, 10, 20, 20));   // 1: its cut-out, numbered 1
    geoms.push_back(rect(ctx, 30, 30, 40, 40));   // 2: its cut-out
    geoms.push_back(rect(ctx, 200, 0, 210, 10));  // 3: a loose cut-out
    const auto refs = g::refs(geoms);
    const std::map<size_t, double> numbers{{1, 1.0}};
    const tp::CutNumbers cut{[&](size_t k) { return numbers.count(k) > 0; },
                             [&](size_t k) {
                                 auto it = numbers.find(k);
                                 return it == numbers.end() ? std::numeric_limits<double>::infinity() : it->second;
                             }};
    const std::vector<tp::Event> events{{3, std::nullopt}, {0, std::vector<size_t>{1, 2}}};
    const std::vector<tp::Event> got = tp::ordered_contours(ctx, refs, events, cut, false);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].contour, 1u);
    EXPECT_FALSE(got[0].holes);
    EXPECT_EQ(got[1].contour, 3u);
    EXPECT_EQ(got[2].contour, 0u);
    EXPECT_EQ(got[2].holes, (std::vector<size_t>{2}));

    // The numbered cut-out first; then from it the nearer cut-out, which frees the part.
    EXPECT_EQ(tp::nearby_profile_events(ctx, refs, cut, {300, 0}), (std::vector<size_t>{1, 2, 0, 3}));
}
