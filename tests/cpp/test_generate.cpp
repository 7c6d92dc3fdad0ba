#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "tapwriter/tapwriter.hpp"
#include "fixtures.hpp"
#include "toolpath/generate/generate.hpp"

using namespace brenmil;
using namespace brenmil::toolpath;
using brenmil::cpptest::job;

namespace {

// The host of a test: no interpreter, every message and record kept.
class Host final : public GenerateHost {
public:
    std::vector<std::string> warnings, blockers;
    std::vector<LogRecord> records;
    std::vector<std::optional<double>> z_now;
    MemoryLoopCache cache;

    void warn(const std::string& t, MsgType) override { warnings.push_back(t); }
    void block(const std::string& t, MsgType) override {
        warnings.push_back(t);
        blockers.push_back(t);
    }
    bool blocked(const std::string& t) override {
        return std::find(blockers.begin(), blockers.end(), t) != blockers.end();
    }
    std::optional<Point> manual_entry(ContourId) override { return std::nullopt; }
    bool has_numbers() override { return false; }
    bool has_number(ContourId) override { return false; }
    double number(ContourId) override { return std::numeric_limits<double>::infinity(); }
    std::optional<Ring> clicked_tabs(ContourId, double, Point) override { return std::nullopt; }
    bool forced(ContourId) override { return false; }
    std::vector<geos::Ref> parking_screws() override { return {}; }
    void set_z_now(const std::optional<Num>& z) override {
        z_now.push_back(z ? std::optional<double>(z->value()) : std::nullopt);
    }
    std::string job_text() override { return "Job(Полка)"; }
    LoopCache& loop_cache() override { return cache; }
    void log(const LogRecord& rec) override { records.push_back(rec); }
    void tab_zone(geos::Geom) override {}
    void tab_target(Point, double) override {}
    void user_operations(Writer&, Point, Counts&) override { FAIL() << "no operations on this sheet"; }
};

Ring circle(Point c, double r, int n = 64) {
    Ring pts;
    for (int i = 0; i <= n; ++i) {
        const double a = 2 * M_PI * (i % n) / n;
        pts.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
    }
    return pts;
}

struct Sheet {
    geos::Context ctx;
    geos::Geom part, hole, screw1, screw2;
    SheetInput in;
    Sheet() {
        const Ring shell = {{100, 100}, {400, 100}, {400, 300}, {100, 300}, {100, 100}};
        part = geos::polygon(ctx, shell);
        hole = geos::polygon(ctx, circle({200, 200}, 15));
        screw1 = geos::polygon(ctx, circle({50, 50}, 5));
        screw2 = geos::polygon(ctx, circle({950, 550}, 5));
        in.outer.emplace_back(part);
        in.inner.emplace_back(hole);
        in.screws.emplace_back(screw1);
        in.screws.emplace_back(screw2);
    }
};

double count(const GenerateOutput& out, const std::string& key) {
    for (const Counts::Item& it : out.counts.items())
        if (it.key == key) return it.value;
    return -1;
}

// Fails at the first feed move, as a writer whose machine went away.
struct Failing final : TapWriter {
    void move(std::string_view code, Opt x, Opt y, Opt z, OptFeed f) override {
        if (code == "G1") throw std::runtime_error("станок отключён");
        TapWriter::move(code, x, y, z, f);
    }
};

}  // namespace

TEST(Generate, WholeProgramFromTheCoreAlone) {
    // A default job of the shop's configuration, and the program of a sheet.
    Sheet s;
    Job j = default_job("Полка", Num::real(18.0), cpptest::shop());
    Host host;
    TapWriter w;
    const GenerateOutput out = generate(s.ctx, w, j, s.in, host, false);
    EXPECT_EQ(count(out, "саморезы"), 2);
    EXPECT_EQ(count(out, "вырезы"), 1);
    EXPECT_EQ(count(out, "детали"), 1);
    ASSERT_EQ(host.records.size(), 4u);
    EXPECT_EQ(host.records[2].mode, "отверстие");
    EXPECT_EQ(host.records[3].what, "деталь");
    EXPECT_EQ(out.starts.size(), 4u);
    EXPECT_EQ(out.starts.back().n, 4u);
    // The screw height is set for the screw holes and taken back after them.
    ASSERT_EQ(host.z_now.size(), 2u);
    EXPECT_TRUE(host.z_now[0].has_value());
    EXPECT_FALSE(host.z_now[1].has_value());
    EXPECT_TRUE(j.z_now.none);
    const std::vector<std::string>& lines = w.lines();
    const auto at = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) - lines.begin(); };
    EXPECT_LT(at("(1 Отверстия под саморезы)"), at("M0"));
    EXPECT_LT(at("M0"), at("(2 Детали от мелких к крупным: пазы, ручки, отверстия, затем контур детали)"));
    EXPECT_EQ(lines.back(), "M30");
    // The footer follows the counted lines: first the rise to the safe height.
    ASSERT_LT(out.park_start, lines.size());
    EXPECT_EQ(lines[out.park_start].rfind("G0Z", 0), 0u);
}

TEST(Generate, ScrewHeightTakenBackWhenWritingFails) {
    Sheet s;
    Job j = job();
    Host host;
    Failing w;
    EXPECT_THROW(generate(s.ctx, w, j, s.in, host, false), std::runtime_error);
    ASSERT_EQ(host.z_now.size(), 2u);
    EXPECT_FALSE(host.z_now[1].has_value());
    EXPECT_TRUE(j.z_now.none);
}

TEST(Generate, AnOutlineOfAnySizeBesideOrdinaryParts) {
    // 2e15 mm across: its cells of the index of outlines already cut are
    // beyond counting, so it is measured apart; in either order of the
    // parts each part is cut once.
    for (const bool optimize : {false, true}) {
        geos::Context ctx;
        const Ring huge = {{-1e15, -1e15}, {1e15, -1e15}, {1e15, 1e15}, {-1e15, 1e15}, {-1e15, -1e15}};
        const Ring small = {{100, 100}, {400, 100}, {400, 300}, {100, 300}, {100, 100}};
        const Ring other = {{600, 100}, {800, 100}, {800, 300}, {600, 300}, {600, 100}};
        geos::Geom a = geos::polygon(ctx, small), b = geos::polygon(ctx, huge), c = geos::polygon(ctx, other);
        SheetInput in;
        for (const geos::Geom* g : {&a, &b, &c}) in.outer.emplace_back(*g);
        Job j = job();
        Host host;
        TapWriter w;
        const GenerateOutput out = generate(ctx, w, j, in, host, optimize);
        EXPECT_EQ(count(out, "детали"), 3) << optimize;
        EXPECT_EQ(out.starts.size(), 3u) << optimize;
    }
}

TEST(Generate, TooManyPassesAreRefusedBeforeTheFirstLine) {
    Sheet s;
    Job j = job();
    j.passes = Num::integer(static_cast<double>(kMaxPasses + 1));
    Host host;
    TapWriter w;
    try {
        generate(s.ctx, w, j, s.in, host, false);
        FAIL();
    } catch (const UserError& e) {
        EXPECT_STREQ(e.what(), kTooManyPasses);
    }
    EXPECT_TRUE(w.lines().empty());
    // Without through cuts the count sizes no work.
    TapWriter empty;
    generate(s.ctx, empty, j, SheetInput{}, host, false);
    EXPECT_EQ(empty.lines().back(), "M30");
}
