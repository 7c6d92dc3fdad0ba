// The baseline and the AVX2 builds of each kernel give the same bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "relief/project.hpp"
#include "relief/scan.hpp"
#include "relief/sweep.hpp"
#include "relief/top_view.hpp"

using namespace brenmil::relief;

namespace {

// 170 columns are 21 groups of eight floats and 2 over, so a row does not divide evenly into AVX2
// registers.
constexpr std::ptrdiff_t kRows = 120, kCols = 170;

// A map cut by moves of every tool shape, fixed and sloped.
std::vector<float> cut_map(Isa isa, double cell) {
    // The fixed seed gives both builds the same 300 moves for a given cell, so a difference
    // between two maps can come only from isa.
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<double> moves;
    for (int k = 0; k < 300; ++k) {
        double xa = u(rng) * kCols * cell, ya = u(rng) * kRows * cell;
        // Each seventh move keeps X and Y and so goes straight up or down; when k also divides by
        // 5, as at 35, both ends coincide. The other ends shift by up to 15 on each axis and may
        // leave the map.
        double xb = k % 7 == 0 ? xa : xa + (u(rng) - 0.5) * 30, yb = k % 7 == 0 ? ya : ya + (u(rng) - 0.5) * 30;
        double za = -u(rng) * 19, zb = k % 5 == 0 ? za : -u(rng) * 19;
        double slope = k % 3 == 0 ? -1.0 : k % 3 == 1 ? 0.0 : 0.2 + u(rng) * 3;
        double ball = k % 2 ? 0.3 : -0.1, join = 0.3 * std::cos(std::atan(slope)), height = 0.05;
        // Each move is a row of eleven doubles, and the order of the values is the layout that
        // MoveTable is read by.
        moves.insert(moves.end(), {xa, ya, za, xb, yb, zb, 1 + u(rng) * 4, slope, ball, join, height});
    }
    std::vector<std::int64_t> order(300);
    for (int k = 0; k < 300; ++k) order[k] = k;
    std::vector<float> map(kRows * kCols, 0.0f);
    SweepGrid g{map.data(), kRows, kCols, 0.0, 0.0, cell};
    EXPECT_EQ(sweep_entries(g, MoveTable{moves.data(), 300}, order.data(), 0, 300, isa), 300);
    return map;
}

std::vector<std::uint8_t> grain() {
    std::vector<std::uint8_t> g(kGrainSize * kGrainSize * 4);
    // The product is taken before the shift, and the cast keeps its bits 24 to 31: k = 1 gives
    // 2654435761 >> 24 = 158.
    for (std::size_t k = 0; k < g.size(); ++k) g[k] = static_cast<std::uint8_t>(k * 2654435761u >> 24);
    return g;
}

bool have_avx2() { return isa_available(Isa::avx2); }

}  // namespace

TEST(ReliefPaths, SweepAgrees) {
    if (!have_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
    // 0.5 is exact in binary and 0.4 is not, so the second cell size brings rounding into the grid
    // coordinates.
    for (double cell : {0.5, 0.4}) EXPECT_EQ(cut_map(Isa::base, cell), cut_map(Isa::avx2, cell));
}

TEST(ReliefPaths, ProjectAndTopViewAgree) {
    if (!have_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
    for (double cell : {0.5, 0.4}) {
        // Both builds read this one baseline map, so a disagreement in the sweep cannot show up
        // here.
        std::vector<float> map = cut_map(Isa::base, cell);
        std::vector<std::uint8_t> tex = grain();
        for (std::int32_t mode : {0, 1, 2, 3}) {
            for (double ry : {0.0, 0.7}) {
                // Both images start with the same filler, so pixels that neither build writes stay
                // equal and a write made by one build alone can be seen.
                std::vector<std::uint8_t> a(90 * 130 * 4, 9), b = a;
                std::vector<float> da(90 * 130, -1.0f), db = da;
                ProjectFrame f{};
                f.map = {map.data(), kRows, kCols, 0.0, 0.0, cell};
                f.thickness = 18.0;
                f.stock = {0.0, 0.0, (kCols - 1) * cell, (kRows - 1) * cell};
                f.camera = {0.6 * cell, 0.1, -0.2, -0.9 * cell, 1.0, kRows * cell, 0.3, ry};
                f.base = {210.0, 190.0, 150.0};
                f.mode = mode;
                f.grain = tex.data();
                f.height = 90;
                f.width = 130;
                f.out = a.data();
                project_rows(f, 0, 90, Isa::base);
                f.out = b.data();
                project_rows(f, 0, 90, Isa::avx2);
                EXPECT_EQ(a, b);
                // The first pair ran with depth as f{} left it. Both depth runs keep out on b, so
                // only the depth buffers are compared here.
                f.depth = da.data();
                project_rows(f, 0, 90, Isa::base);
                f.depth = db.data();
                project_rows(f, 0, 90, Isa::avx2);
                EXPECT_EQ(da, db);
            }
            std::vector<std::uint8_t> a(kRows * kCols * 4, 9), b = a;
            PlanFrame p{{map.data(), kRows, kCols, -3.0, 2.0, cell},
                        18.0,
                        {210.0, 190.0, 150.0},
                        mode,
                        tex.data(),
                        a.data(),
                        3,
                        kCols - 2};
            paint_rows(p, 1, kRows, Isa::base);
            p.out = b.data();
            paint_rows(p, 1, kRows, Isa::avx2);
            EXPECT_EQ(a, b);
        }
    }
}

TEST(ReliefPaths, ScanAgrees) {
    if (!have_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
    for (double cell : {0.5, 0.4}) {
        std::vector<float> map = cut_map(Isa::base, cell);
        std::vector<std::uint8_t> solid(map.size());
        // Each eleventh cell is cleared; 170 leaves 5 when divided by 11, so the gaps shift from
        // row to row.
        for (std::size_t k = 0; k < solid.size(); ++k) solid[k] = k % 11 != 0;
        std::mt19937 rng(9);
        std::uniform_real_distribution<double> u(-5.0, 90.0);
        const int n = 5000, levels = 60;
        std::vector<double> x(n), y(n), offsets;
        for (int k = 0; k < n; ++k) x[k] = u(rng), y[k] = u(rng) * 0.7;
        for (int k = 0; k < levels; ++k) offsets.insert(offsets.end(), {0.1 * k, -0.05 * k, -1.0 + 0.35 * k});
        std::vector<std::int32_t> a(2 * n, 5), b = a;
        RayGrid g{map.data(),
                  solid.data(),
                  static_cast<std::int32_t>(kCols),
                  static_cast<std::int32_t>(kRows),
                  0.0,
                  0.0,
                  cell,
                  0.0,
                  0.0,
                  80.0,
                  55.0};
        scan_rays(g, RaySet{x.data(), y.data(), offsets.data(), levels, a.data()}, 0, n, Isa::base);
        scan_rays(g, RaySet{x.data(), y.data(), offsets.data(), levels, b.data()}, 0, n, Isa::avx2);
        EXPECT_EQ(a, b);
        int found = 0;
        for (int k = 0; k < n; ++k) found += a[2 * k] >= 0;
        // Two builds that find nothing would also agree, so more than 1250 of the 5000 rays must
        // have a first result that is not negative.
        EXPECT_GT(found, n / 4);
    }
}
