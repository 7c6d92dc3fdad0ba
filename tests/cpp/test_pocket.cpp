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
    EXPECT_THROW(pk::levels_for(6, 0), pk::ZeroDivision);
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

// Each bound refuses with its own message before the work it sizes begins.
template <typename F>
void expect_refused(F&& f, const char* message) {
    try {
        f();
        ADD_FAILURE() << "not refused: " << message;
    } catch (const pk::UserError& e) {
        EXPECT_STREQ(e.what(), message);
    }
}

TEST(Pocket, WorkIsBoundedBeforeItBegins) {
    EXPECT_EQ(pk::levels_for(2.0 * pk::kMaxLevels, 2.0).size(), static_cast<size_t>(pk::kMaxLevels));
    expect_refused([] { pk::levels_for(1e9, 2.0); }, pk::kTooManyLevels);
    g::Context ctx;
    g::Geom sq = g::polygon(ctx, Ring{{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}});
    // No area outlasts half its shorter side (47 mm for the cutter centre
    // here) in shrinks: a step that allows more shrinks than the bound is
    // refused before the first one.
    expect_refused([&] { pk::rings(sq, 3, 46.0 / pk::kMaxRings, true, 0.0, 0.01, 0.01); }, pk::kTooManyRings);
    expect_refused([&] { pk::plan(sq, 3, 1e-12, true, 0.0, 0.01, pk::Strategy::Rings, 0.0, 0.01); },
                   pk::kTooManyRings);
    // Rows: the 0.001 mm floor of the step, and a region 2e15 mm wide.
    g::Geom tall = g::polygon(ctx, Ring{{0, 0}, {10, 0}, {10, 1001}, {0, 1001}, {0, 0}});
    expect_refused([&] { pk::line_chains(tall, 1e-12, 0.0, true); }, pk::kTooManyRows);
    g::Geom wide = g::polygon(ctx, Ring{{-1e15, -1e15}, {1e15, -1e15}, {1e15, 1e15}, {-1e15, 1e15}, {-1e15, -1e15}});
    expect_refused([&] { pk::plan(wide, 3, 5, true, 0.0, 0.01, pk::Strategy::Raster, 0.0, 0.01); }, pk::kTooManyRows);
    expect_refused([&] { pk::plan(wide, 3, 5, true, 0.0, 0.01, pk::Strategy::Rings, 0.0, 0.01); }, pk::kTooManyRings);

    // Writing plans the whole pocket first: a refused plan writes nothing.
    pk::WriteInput in{};
    in.r = 3;
    in.step = 1e-6;
    in.tol = in.thin = 0.01;
    in.strategy = pk::Strategy::Rings;
    in.levels = {-2};
    in.tan = 0.1;
    in.safe_z = [] { return 5.0; };
    Recorder w;
    expect_refused([&] { pk::write(w, sq, in, [](const pk::ComponentLog&) {}); }, pk::kTooManyRings);
    EXPECT_TRUE(w.moves.empty());
}

}  // namespace
