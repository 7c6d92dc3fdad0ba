// The pocket core driven from C++ alone: no interpreter, a plain writer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pocket/pocket.hpp"

namespace pk = brenmil::pocket;
namespace g = brenmil::geos;
using brenmil::Feed;
using brenmil::Point;
using brenmil::Ring;

namespace {

struct Move {
    std::string code;
    brenmil::Writer::Opt x, y, z;
    brenmil::Writer::OptFeed f;
};

// Keeps every move; the position is what the moves set.
class Recorder final : public brenmil::Writer {
public:
    std::vector<Move> moves;
    void move(std::string_view code, Opt x, Opt y, Opt z, OptFeed f) override {
        moves.push_back({std::string(code), x, y, z, f});
        if (x) x_ = x;
        if (y) y_ = y;
        if (z) z_ = z;
    }
    void raw(std::string_view) override {}
    void reset_modal() override {}
    void reset_modal(double) override {}
    Opt x() const override { return x_; }
    Opt y() const override { return y_; }
    Opt z() const override { return z_; }
    void set_z(Opt z) override { z_ = z; }
    std::size_t line_count() const override { return moves.size(); }

private:
    Opt x_, y_, z_;
};

// The library the tests run, chosen before any test makes a context.
struct UseGeos : ::testing::Environment {
    void SetUp() override { g::use_library(BRENMIL_TEST_GEOS_C); }
};
::testing::Environment* const kUseGeos = ::testing::AddGlobalTestEnvironment(new UseGeos);

const Ring kSquare{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};

TEST(Pocket, LevelsAndRamp) {
    EXPECT_EQ(pk::levels_for(21.3, 7.1), (std::vector<double>{-7.1000000000000005, -14.200000000000001, -21.3}));
    EXPECT_THROW(pk::levels_for(6, 0), pk::DivisionByZero);
    Recorder w;
    pk::ramp_line(w, {0, 0}, {10, 0}, 0, -1, 0.04, Feed(1000));
    ASSERT_EQ(w.moves.size(), 4u);
    EXPECT_EQ(*w.moves[1].x, 0.0);
    EXPECT_EQ(*w.moves[3].z, -1.0);
    EXPECT_TRUE(w.moves[0].f->whole);
}

TEST(Pocket, WalkAndCornerSlow) {
    const pk::RingWalk walk(kSquare);
    const auto marks = walk.marks(5, 95);
    ASSERT_EQ(marks.size(), 11u);
    EXPECT_EQ(marks.back().first, 95.0);
    EXPECT_EQ(marks.back().second, (Point{10, 5}));
    EXPECT_EQ(walk.at(-5), (Point{0, 5}));

    const pk::CornerSlow cs = pk::corner_slow(kSquare, Feed(1000), {true, 45, 2, Feed(500)});
    ASSERT_FALSE(cs.unchanged);
    EXPECT_EQ(cs.points.size(), 13u);
    EXPECT_EQ(cs.slow, (std::vector<unsigned char>{1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1}));
}

TEST(Pocket, RingsAndWrite) {
    g::Context ctx;
    const Ring shell{{0, 0}, {20, 0}, {20, 20}, {0, 20}, {0, 0}};
    g::Geom sq = g::polygon(ctx, shell);
    const auto plan = pk::rings(sq, 3, 3, true, 0.0, 0.01, 0.01);
    ASSERT_EQ(plan.size(), 1u);
    ASSERT_EQ(plan[0].passes.size(), 3u);
    EXPECT_EQ(plan[0].passes.back().role, pk::Role::Wall);
    EXPECT_THROW(pk::rings(sq, 3, 0, true, 0.0, 0.01, 0.01), pk::UserError);

    pk::WriteInput in{};
    in.r = 3;
    in.step = 3;
    in.climb = true;
    in.tol = in.thin = 0.01;
    in.strategy = pk::Strategy::Rings;
    in.levels = {-2, -4};
    in.feeds = {Feed(1200), Feed(1000), Feed(1000)};
    in.plunge_feed = Feed(500);
    in.tan = 0.1;
    in.corners = {false, 30, 3, Feed(600)};
    in.safe_z = [] { return 5.0; };
    Recorder w;
    std::size_t logged = 0;
    const long long n = pk::write(w, sq, in, [&](const pk::ComponentLog& c) {
        logged = c.passes;
        EXPECT_EQ(c.centroid, (Point{10, 10}));
    });
    EXPECT_EQ(n, 6);
    EXPECT_EQ(logged, 3u);
    EXPECT_EQ(w.moves.back().code, "G0");
    EXPECT_EQ(*w.moves.back().z, 5.0);
}

}  // namespace
