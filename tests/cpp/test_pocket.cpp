// The pocket core driven from C++ alone: no interpreter, a plain writer.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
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
    expect_refused([&] { pk::plan(sq, 3, 1e-12, true, 0.0, 0.01, pk::Strategy::Rings, 0.0, 0.01); }, pk::kTooManyRings);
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

TEST(Pocket, WriteInputsFromTheRecord) {
    int asked = 0;
    const auto share = [&] {
        ++asked;
        return 0.45;
    };
    EXPECT_EQ(pk::side_step(2.0, 6.0, share), 2.0);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(pk::side_step(std::nullopt, 6.0, share), 0.45 * 6.0);
    EXPECT_EQ(asked, 1);
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    for (const double bad : {0.0, -1.0, nan, inf})
        expect_refused([&] { pk::side_step(bad, 6.0, share); }, pk::kBadStep);
    expect_refused([&] { pk::side_step(std::nullopt, 6.0, [] { return 0.0; }); }, pk::kBadStep);

    // The pass depth is read only when there is something to cut; one that
    // is no positive finite number takes the configured one.
    struct Row {
        double depth, start, stepdown;
        std::vector<double> levels;
    };
    const Row rows[] = {
        {6.0, 0.0, 2.0, {-2.0, -4.0, -6.0}}, {7.0, 1.0, 2.0, {-3.0, -5.0, -7.0}}, {6.0, 0.0, -2.0, {-3.0, -6.0}},
        {6.0, 0.0, nan, {-3.0, -6.0}},       {6.0, 0.0, inf, {-3.0, -6.0}},       {6.0, 0.0, 0.0, {-3.0, -6.0}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(pk::depth_levels(
                      r.depth, r.start, [&] { return r.stepdown; }, [] { return 3.0; }),
                  r.levels)
            << r.depth << " " << r.start << " " << r.stepdown;
    for (const auto& [depth, start] : {std::pair{3.0, 3.0}, std::pair{2.0, 3.0}, std::pair{nan, 0.0}})
        expect_refused(
            [&] {
                pk::depth_levels(
                    depth, start, []() -> double { throw std::logic_error("read"); },
                    []() -> double { throw std::logic_error("read"); });
            },
            pk::kBadRange);

    struct Named {
        const char* name;
        pk::Strategy strategy;
        const char* label;
    };
    const Named names[] = {{"rings", pk::Strategy::Rings, "кольцами"}, {"raster", pk::Strategy::Raster, "линейно"},
                           {"zigzag", pk::Strategy::Zigzag, "зигзаг"}, {"Raster", pk::Strategy::Rings, nullptr},
                           {"spiral", pk::Strategy::Rings, nullptr},   {"", pk::Strategy::Rings, nullptr}};
    for (const Named& n : names) {
        EXPECT_EQ(pk::strategy_named(n.name), n.strategy) << n.name;
        if (n.label) EXPECT_STREQ(pk::strategy_label(n.name), n.label);
        else EXPECT_EQ(pk::strategy_label(n.name), nullptr) << n.name;
    }

    // Rounded as the host rounds: the exact binary value, ties to even.
    const std::vector<double> levels{-1.23456, -0.0005, -2.675};
    const pk::ComponentRecord rec = pk::component_record({{12.25, 0.35}, 7}, levels);
    EXPECT_EQ(rec.centre, (Point{12.2, 0.3}));
    EXPECT_EQ(rec.levels, (std::vector<double>{-1.235, -0.001, -2.675}));
    EXPECT_EQ(rec.rings, 7u);
}

TEST(Pocket, PartsInTheOrderOfTheirNumbers) {
    g::Context ctx;
    const auto square = [&](double x, double side) {
        return g::polygon(ctx, Ring{{x, 0}, {x + side, 0}, {x + side, side}, {x, side}, {x, 0}});
    };
    g::Geom a = square(0, 10), b = square(20, 10), c = square(40, 10);
    // A overlaps 5 and 2; B only meets the outline of a contour numbered 1
    // and a square beside it along an edge; C overlaps 3.
    g::Geom big_c = square(39, 12), small_a = square(1, 8), b_line = g::clone(g::exterior(b)),
            beside_b = square(30, 10);
    struct Numbered {
        double number;
        const g::Geom* contour;
    };
    const Numbered numbers[] = {{5, &a}, {3, &big_c}, {2, &small_a}, {1, &b_line}, {0, &beside_b}};
    std::vector<double> ranks;
    int read = 0;
    for (const g::Geom* part : {&a, &b, &c}) {
        pk::PartRank rank(*part);
        for (const Numbered& n : numbers)
            rank.offer(*n.contour, [&] {
                ++read;
                return n.number;
            });
        ranks.push_back(rank.value());
    }
    EXPECT_EQ(ranks, (std::vector<double>{2, std::numeric_limits<double>::infinity(), 3}));
    EXPECT_EQ(read, 3);  // only the numbers of overlapping contours
    EXPECT_EQ(pk::parts_order(ranks), (std::vector<std::size_t>{0, 2, 1}));

    // A NaN taken first stays; one offered after a number is passed over.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    pk::PartRank first(a), later(a);
    first.offer(a, [&] { return nan; });
    first.offer(a, [] { return 1.0; });
    later.offer(a, [] { return 1.0; });
    later.offer(a, [&] { return nan; });
    EXPECT_TRUE(std::isnan(first.value()));
    EXPECT_EQ(later.value(), 1.0);

    // Ties keep their order; NaN ranks land where the host's sorted() puts them.
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(pk::parts_order(std::vector<double>{2, nan, 1, 2, inf, 1}), (std::vector<std::size_t>{0, 1, 2, 5, 3, 4}));
    EXPECT_EQ(pk::parts_order(std::vector<double>{3, 1, nan, 0, 2}), (std::vector<std::size_t>{3, 1, 4, 0, 2}));
    EXPECT_TRUE(pk::parts_order({}).empty());
}

}  // namespace
