/*
 * Tests the C++ wrapper over the GEOS library: making geometries, reading their coordinates back,
 * buffers, predicates, cutting a line by distance, and errors turned into exceptions. A global
 * test environment picks the library before the first test, since that choice holds for the whole
 * process. Each test then makes its own context and builds its geometries in it. Most expected
 * coordinates are compared exactly, not within a tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "common/geos.hpp"

namespace g = brenmil::geos;
using brenmil::Point;
using brenmil::Ring;

namespace {

// The library the tests run, chosen before any test makes a context.
struct UseGeos : ::testing::Environment {
    // GoogleTest runs this once before the first test and takes ownership of the object registered
    // below, so nothing here deletes it.
    void SetUp() override {
        g::use_library(BRENMIL_TEST_GEOS_C);
        std::printf("GEOS %s from %s\n", g::version().c_str(), g::library_path().c_str());
    }
};
::testing::Environment* const kUseGeos = ::testing::AddGlobalTestEnvironment(new UseGeos);

// The well-known binary of a polygon with these rings (little-endian).
std::vector<std::uint8_t> polygon_wkb(const std::vector<Ring>& rings) {
    // The leading byte 1 declares little-endian order. The numbers after it are copied as they lie
    // in memory, so this works only on a little-endian machine.
    std::vector<std::uint8_t> out{1};
    auto put = [&](const void* p, size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    };
    // Type 3 is a polygon in well-known binary. The count of rings follows, then each ring as its
    // number of points and their coordinates.
    const std::uint32_t type = 3, count = static_cast<std::uint32_t>(rings.size());
    put(&type, 4);
    put(&count, 4);
    for (const Ring& r : rings) {
        const auto n = static_cast<std::uint32_t>(r.size());
        put(&n, 4);
        // Copies the points in one block, which relies on Point being two doubles, x then y,
        // without padding.
        put(r.data(), r.size() * sizeof(Point));
    }
    return out;
}

Ring substring_coords(const g::Context& ctx, double start, double end) {
    // The line runs along the x axis from 0 to 5, so a distance along it equals the x of the point
    // found there.
    const Ring line{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}};
    g::Geom ls = g::line_string(ctx, line);
    g::Geom part = g::line_substring(ls, start, end);
    // When both ends fall on one place the result is a point and not a line, and its single
    // coordinate is read with xy().
    if (g::type_id(part) == GEOS_POINT) return {g::xy(part)};
    return g::coords(part);
}

}  // namespace

TEST(Geos, WellKnownBinaryKeepsEveryBit) {
    g::Context ctx;
    // Sums and thirds that have no short decimal form: a round trip through rounded text could
    // change their last bits, and the exact comparison below would fail.
    const Ring shell{{0.1 + 0.2, 1.0 / 3}, {1e6 + 0.1, 0.7}, {1e6 / 3, 3141592.653589793}, {0.1 + 0.2, 1.0 / 3}};
    g::Geom poly = g::polygon(ctx, shell);
    std::vector<std::uint8_t> wkb = g::to_wkb(poly);
    g::Geom back = g::from_wkb(ctx, wkb);
    EXPECT_EQ(g::coords(g::exterior(back)), shell);
}

TEST(Geos, LineSubstringMeasuresAbsoluteDistances) {
    g::Context ctx;
    EXPECT_EQ(substring_coords(ctx, 1, 3), (Ring{{1, 0}, {2, 0}, {3, 0}}));
    EXPECT_EQ(substring_coords(ctx, 3, 1), (Ring{{3, 0}, {2, 0}, {1, 0}}));  // reversed
    EXPECT_EQ(substring_coords(ctx, 1, -3), (Ring{{1, 0}, {2, 0}}));         // from the end
    EXPECT_EQ(substring_coords(ctx, 0.5, 1.5), (Ring{{0.5, 0}, {1, 0}, {1.5, 0}}));
    EXPECT_EQ(substring_coords(ctx, 0, 5), (Ring{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}));
    // Both ends at one place: a point.
    EXPECT_EQ(substring_coords(ctx, 2, 2), (Ring{{2, 0}}));
    // Counted from the end, -2.5 is 5 - 2.5 = 2.5, the same place as the start.
    EXPECT_EQ(substring_coords(ctx, 2.5, -2.5), (Ring{{2.5, 0}}));
    // Distances past the end are held at 5. Below, -9 and -7 become -4 and -2, before the start,
    // and are held at 0.
    EXPECT_EQ(substring_coords(ctx, 7, 9), (Ring{{5, 0}}));
    EXPECT_EQ(substring_coords(ctx, -9, -7), (Ring{{0, 0}}));
}

TEST(Geos, BufferJoinsAndMembers) {
    g::Context ctx;
    g::Geom square = g::polygon(ctx, Ring{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}});
    g::BufferStyle mitre;
    mitre.join = g::Join::Mitre;
    // Mitred corners stay single points: four corners and the closing point.
    EXPECT_EQ(g::coords(g::exterior(g::buffer(square, 1.0, mitre))).size(), 5u);
    g::BufferStyle round;
    round.quad_segs = 4;
    // Four segments to a quarter circle give each corner 5 points; with the closing point that
    // makes 21.
    EXPECT_EQ(g::coords(g::exterior(g::buffer(square, 1.0, round))).size(), 4u * 5 + 1);
    // A tolerance of 0.0 makes this an exact comparison.
    EXPECT_NEAR(g::area(square), 100.0, 0.0);
    EXPECT_NEAR(g::length(square), 40.0, 0.0);
    EXPECT_TRUE(g::is_ccw(g::exterior(square)));

    // A dumbbell shrunk past its neck: two members, in order.
    g::Geom dumbbell = g::polygon(ctx, Ring{{0, 0},
                                            {10, 0},
                                            {10, 4},
                                            {20, 4},
                                            {20, 0},
                                            {30, 0},
                                            {30, 10},
                                            {20, 10},
                                            {20, 6},
                                            {10, 6},
                                            {10, 10},
                                            {0, 10},
                                            {0, 0}});
    // The neck is 2 mm high, from y = 4 to 6, so shrinking by 2 mm removes it, while each 10 mm
    // block keeps a 6 mm square.
    g::Geom pieces = g::buffer(dumbbell, -2.0);
    EXPECT_EQ(g::type_id(pieces), GEOS_MULTIPOLYGON);
    EXPECT_EQ(g::members(pieces).size(), 2u);
    // A single polygon counts as its own only member, so callers can loop over either kind of
    // result.
    EXPECT_EQ(g::members(square).size(), 1u);
}

TEST(Geos, PredicatesAndPoints) {
    g::Context ctx;
    g::Geom square = g::polygon(ctx, Ring{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}});
    g::Geom inside = g::point(ctx, {5, 5});
    g::Geom edge = g::point(ctx, {10, 5});
    EXPECT_TRUE(g::contains(square, inside));
    EXPECT_FALSE(g::contains(square, edge));  // the boundary is not inside
    EXPECT_TRUE(g::covers(square, edge));
    EXPECT_TRUE(g::intersects(square, edge));
    // The nearest point is the corner (10, 10), 3 across and 4 up: a distance of 5.
    EXPECT_EQ(g::distance(square, g::point(ctx, {13, 14})), 5.0);
    EXPECT_EQ(g::xy(g::centroid(square)), (Point{5, 5}));
    EXPECT_TRUE(g::contains(square, g::point_on_surface(square)));
}

TEST(Geos, ErrorsAreExceptions) {
    g::Context ctx;
    EXPECT_THROW(g::polygon(ctx, Ring{{0, 0}, {1, 0}, {1, 1}}), g::Error);  // not closed
    g::Geom empty = g::empty_polygon(ctx);
    EXPECT_TRUE(g::is_empty(empty));
    // The centroid of an empty polygon has no coordinates to read, so asking for them throws.
    EXPECT_THROW(g::xy(g::centroid(empty)), g::Error);
}

TEST(Geos, TheLibraryIsChosenOnce) {
    EXPECT_NO_THROW(g::use_library(BRENMIL_TEST_GEOS_C));  // the same one again
    // Another library after the choice is an error, and the path checked next shows that the first
    // choice stands.
    EXPECT_THROW(g::use_library("/nonexistent/libgeos_c.so"), g::Error);
    EXPECT_EQ(g::library_path(), BRENMIL_TEST_GEOS_C);
}

TEST(Geos, NonFiniteBufferDistanceIsRefused) {
    g::Context ctx;
    g::Geom square = g::polygon(ctx, Ring{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}});
    for (double d : {NAN, INFINITY, -INFINITY}) EXPECT_THROW(g::buffer(square, d), std::invalid_argument);
    EXPECT_TRUE(g::all_finite(square));
    for (double v : {NAN, INFINITY, -INFINITY}) {
        g::Geom line = g::line_string(ctx, Ring{{0, 0}, {1, v}});
        EXPECT_FALSE(g::all_finite(line));
        // The distance is finite here; the coordinate alone is enough for the refusal.
        EXPECT_THROW(g::buffer(line, 1.0), std::invalid_argument);
        // A hole's coordinates count as well.
        g::Geom holed =
            g::from_wkb(ctx, polygon_wkb({{{0, 0}, {9, 0}, {9, 9}, {0, 0}}, {{1, 1}, {2, 1}, {2, v}, {1, 1}}}));
        EXPECT_FALSE(g::all_finite(holed));
        EXPECT_THROW(g::buffer(holed, 1.0), std::invalid_argument);
    }
}
