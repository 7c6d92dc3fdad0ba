/*
 * Checks the least-area rectangle against a hand-worked ring, against GEOS on generated rings and
 * on input without area, then runs the sheet checks on small layouts. Each test owns the GEOS
 * context its geometries are built in. The layouts are plain rectangles, so the expected gaps can
 * be read off the coordinates.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "common/geos.hpp"
#include "toolpath/checks.hpp"

namespace g = brenmil::geos;
namespace tp = brenmil::toolpath;
using brenmil::Point;
using brenmil::Ring;

namespace {

g::Geom rect(const g::Context& ctx, double x0, double y0, double x1, double y1) {
    return g::rectangle(ctx, {x0, y0, x1, y1});
}

// The two side lengths of a rectangle, shorter first.
std::pair<double, double> sides(g::Ref r) {
    const Ring c = g::coords(g::exterior(r));
    // Two adjacent edges give both lengths, since opposite sides are equal; the ring may start at
    // any corner, hence the sorting below.
    double a = std::hypot(c[1].x - c[0].x, c[1].y - c[0].y), b = std::hypot(c[2].x - c[1].x, c[2].y - c[1].y);
    return a < b ? std::pair{a, b} : std::pair{b, a};
}

}  // namespace

TEST(LeastAreaRectangle, DiffersFromTheLeastWidthOne) {
    g::Context ctx;
    // Least width: 6.52 x 8.75 (area 57); least area: 6.71 x 7.16 (area 48).
    const Ring shell{{4, 9}, {1, 3}, {5, 2}, {10, 5}, {4, 9}};
    // The best rectangle lies along the edge (4, 9)-(1, 3), of length 3*sqrt(5). Across it the
    // points reach from -1/sqrt(5) to 15/sqrt(5), which gives the other side, 16/sqrt(5), and the
    // area 48.
    g::Geom q = g::polygon(ctx, shell);
    const g::Geom both[] = {g::least_area_rectangle(q), g::minimum_rotated_rectangle(q)};
    for (const g::Geom& rr : both) {
        EXPECT_NEAR(g::area(rr), 48.0, 1e-9);
        const auto [w, l] = sides(rr);
        EXPECT_NEAR(w, 3 * std::sqrt(5.0), 1e-9);
        EXPECT_NEAR(l, 16 / std::sqrt(5.0), 1e-9);
        // Corners of q lie on the rectangle's sides, so rounding could leave one just outside
        // without this margin.
        EXPECT_TRUE(g::covers(g::buffer(rr, 1e-9), q));
    }
}

TEST(LeastAreaRectangle, AgreesWithGeosWhereGeosFindsTheLeastArea) {
    if (!g::geos_rectangle_is_least_area()) GTEST_SKIP() << "GEOS " << g::version() << " finds the least width";
    g::Context ctx;
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-50.0, 50.0);
    for (int t = 0; t < 300; ++t) {
        // A star-shaped ring round the origin, so it is always simple.
        const int n = 3 + t % 40;
        Ring pts;
        for (int i = 0; i < n; ++i) {
            // Radii run from 5 to 55 at evenly rising angles; the next line stretches x by 1, 2 or
            // 3.
            const double a = 2 * M_PI * i / n, rad = 5 + std::fabs(u(rng));
            pts.push_back({rad * std::cos(a) * (1 + t % 3), rad * std::sin(a)});
        }
        pts.push_back(pts.front());
        g::Geom q = g::polygon(ctx, pts);
        const double own = g::area(g::least_area_rectangle(q));
        const double lib = g::area(g::minimum_rotated_rectangle(q));
        EXPECT_NEAR(own, lib, 1e-9 * lib) << t;
    }
}

TEST(LeastAreaRectangle, DegenerateInputGivesItsHull) {
    g::Context ctx;
    // All points lie on y = x, so the closed ring has no area and its hull is a line.
    const Ring line{{0, 0}, {1, 1}, {3, 3}, {0, 0}};
    EXPECT_EQ(g::type_id(g::least_area_rectangle(g::line_string(ctx, line))), GEOS_LINESTRING);
    EXPECT_EQ(g::type_id(g::least_area_rectangle(g::point(ctx, {1, 2}))), GEOS_POINT);
}

// The core runs without an interpreter: a caller hands it GEOS geometries.
TEST(SheetChecks, CoreCallableWithPlainValues) {
    g::Context ctx;
    g::Geom a = rect(ctx, 0, 0, 10, 10), b = rect(ctx, 14, 0, 24, 10);
    // The squares end at x = 10 and start at x = 14: a 4 mm gap, reported once for the pair.
    tp::SheetContours sheet{{a, b}, {}, {}, {}, {}};
    const std::vector<std::string> msgs =
        tp::sheet_checks(ctx, sheet, {3.0, {-10, -10, 100, 100}, 6.0}, {2550, 1300, 4});
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0], "детали у (5, 5) ближе 10 мм друг к другу: 4.0 мм, перемычка между резами сломается");

    // A 40 x 30 part with a hole 2 mm from its left edge; the hole forced
    // or not, the web is there.
    g::Geom part = rect(ctx, 0, 0, 40, 30), hole = rect(ctx, 2, 5, 30, 25);
    tp::SheetContours one{{part}, {hole}, {}, {}, {true}};
    const tp::NarrowPlaces np = tp::narrow_places(ctx, one, 3.0, 6.0, {1.0, 3.0});
    EXPECT_TRUE(np.block.empty());
    ASSERT_EQ(np.warn.size(), 1u);
    // The web spans x 0 to 2, so its middle is 1.0; only the prefix is compared, leaving y open.
    EXPECT_EQ(np.warn[0].rfind("перемычка тоньше 3 мм у (1.0, ", 0), 0u);
}
