/*
 * Runs the program generator against a host written in plain C++, which supplies the operations
 * and records each message, log record and request. A test fills a SheetInput with contours or
 * gives the host a list of operations, calls generate with a TapWriter, and then compares the
 * written lines, the counts and what the host recorded. The host's recorded calls show which
 * operations were tested, refused or written, and in what order. Where operation writers run, the
 * host must be pointed at the same writer as generate. The last test checks the blank's bounds and
 * the operations header on their own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/pynum.hpp"
#include "fixtures.hpp"
#include "tapwriter/tapwriter.hpp"
#include "toolpath/generate/generate.hpp"
#include "toolpath/generate/operations.hpp"

using namespace brenmil;
using namespace brenmil::toolpath;
using brenmil::cpptest::job;

namespace {

// An operation of a test's host: its kind, its geometry, and what its
// writer returns (per part for a V-carving, per record for a pocket).
struct Op {
    // Selects which of the fields below are read. The made list is indexed with at(), so an
    // operation whose writer is called without a prepared result throws instead of passing
    // unnoticed.
    enum Kind { engrave, drill, vcarve, pocket } kind;
    std::vector<Ring> paths{};  // engraving
    Ring points{};              // drilling
    std::vector<Ring> parts{};  // shells of a V-carving's or a pocket's parts
    std::vector<Made> made{};
    std::vector<Ring> unreached{};  // a pocket's areas out of reach
    std::vector<bool> records{};    // a pocket's records: whether each cut anything
    double depth = 3.0;
};

// The host of a test: no interpreter, every message and record kept.
class Host final : public GenerateHost {
public:
    // Holds blocking messages too, in the order they came, because block() adds its text to both
    // lists. A message found here and not in blockers was a plain warning.
    std::vector<std::string> warnings, blockers;
    std::vector<MsgType> blocker_types;
    std::vector<Op> ops;
    std::vector<std::string> calls;  // what was asked of the operations, in order
    // Must be set before generate() runs a drilling, as write_drill() moves through it.
    Writer* w = nullptr;             // the program the operation writers write into
    std::vector<LogRecord> records;
    // One entry for each change of the height; nullopt marks the moment it was taken back.
    std::vector<std::optional<double>> z_now;
    MemoryLoopCache cache;

    void warn(const std::string& t, MsgType) override { warnings.push_back(t); }
    void block(const std::string& t, MsgType type) override {
        warnings.push_back(t);
        blockers.push_back(t);
        blocker_types.push_back(type);
    }
    // Compares the whole text, so a message already blocked can be recognised and need not be
    // reported twice.
    bool blocked(const std::string& t) override {
        return std::find(blockers.begin(), blockers.end(), t) != blockers.end();
    }
    std::optional<Point> manual_entry(ContourId) override { return std::nullopt; }
    bool has_numbers() override { return false; }
    bool has_number(ContourId) override { return false; }
    // Infinity stands for a contour without a number, in keeping with has_numbers() and
    // has_number(), which both answer false.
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

    std::size_t load_operations() override {
        calls.push_back("load");
        return ops.size();
    }
    bool is_a(std::size_t op, OpType type) override {
        // Each question is logged, even when the answer is no. This lets a test check that the
        // kinds are asked in a fixed order and that asking stops at the first match or at a
        // refusal.
        calls.push_back("is_a " + std::to_string(op) + " " + std::to_string(static_cast<int>(type)));
        // A pocket matches none of the three types, so it is recognised by three answers of false.
        const Op::Kind k = ops[op].kind;
        return (type == OpType::engrave && k == Op::engrave) || (type == OpType::drill && k == Op::drill) ||
               (type == OpType::vcarve && k == Op::vcarve);
    }
    std::array<double, 4> blank() override { return {0.0, 0.0, 1000.0, 600.0}; }
    std::vector<Ring> engrave_paths(std::size_t op, const std::function<bool(std::size_t)>& drawn) override {
        std::vector<Ring> out;
        // The caller's filter sees only the number of points in a path, and decides by it whether
        // the path is returned for the test against the blank.
        for (const Ring& p : ops[op].paths)
            if (drawn(p.size())) out.push_back(p);
        return out;
    }
    Ring drill_points(std::size_t op) override { return ops[op].points; }
    std::vector<geos::Geom> region_parts(const geos::Context& ctx, std::size_t op) override {
        std::vector<geos::Geom> out;
        for (const Ring& shell : ops[op].parts) out.push_back(geos::polygon(ctx, shell));
        return out;
    }
    Made write_engrave(std::size_t op) override {
        calls.push_back("engrave " + std::to_string(op));
        return ops[op].made.at(0);
    }
    Made write_drill(std::size_t op, Point pos) override {
        // The start position goes into the log through pynum::repr, so 10 is written as 10.0 and
        // the expected strings must carry the decimal.
        calls.push_back("drill " + std::to_string(op) + " from " + pynum::repr(pos.x) + " " + pynum::repr(pos.y));
        // The tool goes to the first hole: the next drilling starts from the same place all the same.
        w->move("G0", ops[op].points.at(0).x, ops[op].points.at(0).y, std::nullopt, std::nullopt);
        return ops[op].made.at(0);
    }
    std::pair<Made, bool> write_vcarve(std::size_t op, std::size_t part) override {
        calls.push_back("vcarve " + std::to_string(op) + "/" + std::to_string(part));
        // One result per part. A value of 0 also returns false, which tells the caller that this
        // part built no tool path.
        const Made m = ops[op].made.at(part);
        return {m, m.value != 0};
    }
    double job_tool_d() override { return 6.0; }
    std::vector<geos::Geom> unreached(const geos::Context& ctx, std::size_t op) override {
        std::vector<geos::Geom> out;
        for (const Ring& shell : ops[op].unreached) out.push_back(geos::polygon(ctx, shell));
        return out;
    }
    std::size_t pocket_records(std::size_t op) override {
        // Remembers the pocket for write_pocket(), which receives only a record number. The
        // records of a pocket must therefore be asked for before they are written.
        pocket_ = op;
        return ops[op].records.size();
    }
    bool write_pocket(std::size_t record) override {
        calls.push_back("pocket " + std::to_string(pocket_) + "/" + std::to_string(record));
        return ops[pocket_].records.at(record);
    }
    double pocket_depth(std::size_t op) override { return ops[op].depth; }

private:
    std::size_t pocket_ = 0;
};

// Gives n + 1 points, the last equal to the first.
Ring circle(Point c, double r, int n = 64) {
    Ring pts;
    for (int i = 0; i <= n; ++i) {
        // With i % n the last step uses angle 0 again, not 2π. The sine of a rounded 2π is not
        // exactly 0, and the ring would then fail to close exactly, which a polygon requires.
        const double a = 2 * M_PI * (i % n) / n;
        pts.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
    }
    return pts;
}

struct Sheet {
    // Declared first and so destroyed last, after the geometries that were made in it.
    geos::Context ctx;
    geos::Geom part, hole, screw1, screw2;
    SheetInput in;
    Sheet() {
        // A part of 300 x 200 mm. The hole of radius 15 lies inside it, and the two screws lie
        // outside it near opposite corners, so the sheet yields four cuts: two screws, one hole,
        // one outline.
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
    // No count is negative here, so -1 tells a missing key from a key counted as 0.
    return -1;
}

// Fails at the first feed move, as a writer whose machine went away.
struct Failing final : TapWriter {
    // Rapid moves still reach the real writer, so the failure comes after the program has begun
    // and not at its first line.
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
    // ASSERT guards the indexing below. The screws take records 0 and 1, the hole record 2 and the
    // part's outline record 3.
    ASSERT_EQ(host.records.size(), 4u);
    EXPECT_EQ(host.records[2].mode, "отверстие");
    EXPECT_EQ(host.records[3].what, "деталь");
    EXPECT_EQ(out.starts.size(), 4u);
    // The cuts are numbered from 1 through the whole program, so the last of four carries 4.
    EXPECT_EQ(out.starts.back().n, 4u);
    // The screw height is set for the screw holes and taken back after them.
    ASSERT_EQ(host.z_now.size(), 2u);
    EXPECT_TRUE(host.z_now[0].has_value());
    EXPECT_FALSE(host.z_now[1].has_value());
    EXPECT_TRUE(j.z_now.none);
    const std::vector<std::string>& lines = w.lines();
    // Gives the index of the first line equal to l, or the number of lines when there is none.
    const auto at = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) - lines.begin(); };
    EXPECT_LT(at("(1 Отверстия под саморезы)"), at("M0"));
    EXPECT_LT(at("M0"), at("(2 Детали от мелких к крупным: пазы, ручки, отверстия, затем контур детали)"));
    EXPECT_EQ(lines.back(), "M30");
    // The footer follows the counted lines: first the rise to the safe height.
    ASSERT_LT(out.park_start, lines.size());
    // rfind with position 0 can match only at the start of the line, which makes it a test for the
    // prefix.
    EXPECT_EQ(lines[out.park_start].rfind("G0Z", 0), 0u);
}

TEST(Generate, ScrewHeightTakenBackWhenWritingFails) {
    Sheet s;
    Job j = job();
    Host host;
    Failing w;
    // The writer's own exception comes out unchanged. The height must be restored while it passes
    // through, or the job would keep the screw height for whatever is cut next.
    EXPECT_THROW(generate(s.ctx, w, j, s.in, host, false), std::runtime_error);
    ASSERT_EQ(host.z_now.size(), 2u);
    // The second entry is the reset: the host was told as well as the job, which is checked next.
    EXPECT_FALSE(host.z_now[1].has_value());
    EXPECT_TRUE(j.z_now.none);
}

TEST(Generate, AnOutlineOfAnySizeBesideOrdinaryParts) {
    // 2e15 mm across: its cells of the index of outlines already cut are
    // beyond counting, so it is measured apart; in either order of the
    // parts each part is cut once.
    for (const bool optimize : {false, true}) {
        geos::Context ctx;
        // This outline encloses the other two, and in the input it stands between them, so an
        // ordinary part is handled both before and after it.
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
        // One start for each part: none is skipped and none is cut twice, whether or not the order
        // is optimized.
        EXPECT_EQ(out.starts.size(), 3u) << optimize;
    }
}

TEST(Generate, TooManyPassesAreRefusedBeforeTheFirstLine) {
    Sheet s;
    Job j = job();
    // One more than the limit, the smallest count that is refused.
    j.passes = Num::integer(static_cast<double>(kMaxPasses + 1));
    Host host;
    TapWriter w;
    // Caught by hand and not with EXPECT_THROW, because the text of the message is checked too.
    try {
        generate(s.ctx, w, j, s.in, host, false);
        FAIL();
    } catch (const UserError& e) {
        EXPECT_STREQ(e.what(), kTooManyPasses);
    }
    EXPECT_TRUE(w.lines().empty());
    // Without through cuts the count sizes no work.
    TapWriter empty;
    // The same job with its excessive pass count, but a sheet without contours: the program is
    // written through to its M30.
    generate(s.ctx, empty, j, SheetInput{}, host, false);
    EXPECT_EQ(empty.lines().back(), "M30");
}

namespace {

// A closed ring, counter-clockwise from its lower left corner.
Ring square(double x, double y, double side) {
    return {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}, {x, y}};
}

// The second member marks the value as a whole number; the V-carving below also uses a result of
// 1.5 with it false.
Made whole(double v) { return {v, true}; }

}  // namespace

TEST(Generate, UserOperationsTestedAgainstTheBlankWrittenAndCounted) {
    const std::string outside = "Контур операции полностью за границей заготовки. Проверьте размеры и положение.";
    const std::string partly = "Контур операции частично выходит за границу заготовки.";
    const std::string no_carve = "V-резьба: траектория не построилась. Уменьшите шаг или выберите «По области».";
    // The operations are known by their index in this list, from 0 to 10, and the expected calls
    // refer to them by it.
    Host host;
    host.ops = {
        {Op::engrave, {{{10, 10}, {50, 50}}, {{60, 60}}}, {}, {}, {whole(2)}},
        // One path of two outside the blank refuses the whole engraving.
        {Op::engrave, {{{10, 10}, {50, 50}}, {{1200, 10}, {1300, 10}}}, {}, {}, {whole(1)}},
        // A hole on the very edge lies on the blank.
        {Op::drill, {}, {{1000, 300}, {500, 300}}, {}, {whole(2)}},
        {Op::engrave, {{{900, 100}, {1100, 100}}}, {}, {}, {whole(1)}},
        // A region of no parts: nothing to test, nothing written.
        {Op::vcarve},
        {Op::drill, {}, {{200, 200}}, {}, {whole(1)}},
        // The middle part builds no tool path: reported once, the others written.
        {Op::vcarve,
         {},
         {},
         {square(100, 100, 50), square(200, 100, 50), square(300, 100, 50)},
         {whole(1), whole(0), {1.5, false}}},
        // Paths of fewer than two points draw nothing: the writer is called all the same.
        {Op::engrave, {{{5, 5}}, {}}, {}, {}, {whole(0)}},
        {Op::pocket,
         {},
         {},
         {square(400, 400, 100)},
         {},
         {{{400, 400}, {450, 400}, {450, 404}, {400, 404}, {400, 400}}},
         {false, true}},
        {Op::pocket, {}, {}, {square(600, 400, 100)}, {}, {}, {false}, 4.5},
        {Op::pocket, {}, {}, {square(600, 400, 100), square(2000, 400, 100)}, {}, {}, {true}},
    };
    geos::Context ctx;
    SheetInput in;
    in.has_user = true;
    in.ops_comment = "(Операции фрезой 6x22: гравировка 4)";
    Job j = job();
    // The host gets the address of the writer that generate() receives, so the moves of
    // write_drill() land in the same program.
    TapWriter w;
    host.w = &w;
    const GenerateOutput out = generate(ctx, w, j, in, host, false);

    // The record types are tested engraving first, then drilling; the
    // V-carving test comes after the blank tests.
    const std::vector<std::string> calls = {"load",
                                            "is_a 0 0",
                                            "engrave 0",
                                            "is_a 1 0",
                                            "is_a 2 0",
                                            "is_a 2 1",
                                            "is_a 2 2",
                                            "drill 2 from 10.0 10.0",
                                            "is_a 3 0",
                                            "engrave 3",
                                            "is_a 4 0",
                                            "is_a 4 1",
                                            "is_a 4 2",
                                            "is_a 5 0",
                                            "is_a 5 1",
                                            "is_a 5 2",
                                            "drill 5 from 10.0 10.0",
                                            "is_a 6 0",
                                            "is_a 6 1",
                                            "is_a 6 2",
                                            "vcarve 6/0",
                                            "vcarve 6/1",
                                            "vcarve 6/2",
                                            "is_a 7 0",
                                            "engrave 7",
                                            "is_a 8 0",
                                            "is_a 8 1",
                                            "is_a 8 2",
                                            "pocket 8/0",
                                            "pocket 8/1",
                                            "is_a 9 0",
                                            "is_a 9 1",
                                            "is_a 9 2",
                                            "pocket 9/0",
                                            "is_a 10 0",
                                            "is_a 10 1"};
    // Read the log by what is absent. Operation 1 is asked about engraving and then refused, so no
    // "engrave 1" follows. Operation 4 has no parts and ends after its three questions. Operation
    // 10 stops before the V-carving question, refused for its square at x = 2000. Both drillings
    // start from 10, 10 although the first one moved the tool.
    EXPECT_EQ(host.calls, calls);
    // The strip of 50 x 4 mm: 200 mm² over half its rectangle's perimeter.
    const std::string remainder = "выборка у (425.0, 402.0): фреза 6 мм не достанет полосу примерно 3.7 мм шириной";
    // Operation 9 has a single record that cut nothing, so the pocket is reported as skipped, with
    // the 4.5 from its depth field.
    const std::string skipped = "выборка 4.5 мм уже фрезы 6 мм, пропущена";
    // The outside message comes twice, from operations 1 and 10. Operation 3 crosses the edge at x
    // = 1000, which only warns: its text is missing from the blockers and it is still written.
    EXPECT_EQ(host.warnings, (std::vector<std::string>{outside, partly, no_carve, remainder, skipped, outside}));
    EXPECT_EQ(host.blockers, (std::vector<std::string>{outside, no_carve, remainder, skipped, outside}));
    EXPECT_EQ(host.blocker_types, (std::vector<MsgType>{MsgType::plain, MsgType::plain, MsgType::pocket_remainder,
                                                        MsgType::plain, MsgType::plain}));

    std::vector<std::string> keys;
    for (const Counts::Item& it : out.counts.items()) keys.push_back(it.key);
    // The keys of the operations come last, after those of the sheet's own cuts, so only the final
    // four are compared.
    const std::vector<std::string> tail(keys.end() - 4, keys.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"гравировка", "сверление", "V-резьба", "выборки"}));
    // Engraving adds 2 + 1 + 0 from operations 0, 3 and 7; the refused operation 1 adds nothing.
    // Drilling adds 2 + 1.
    EXPECT_EQ(count(out, "гравировка"), 3);
    EXPECT_EQ(count(out, "сверление"), 3);
    // The three parts give 1 + 0 + 1.5. The one part that is not whole makes the total not whole,
    // which the flag checked below shows.
    EXPECT_EQ(count(out, "V-резьба"), 2.5);
    EXPECT_FALSE(out.counts.items()[keys.size() - 2].whole);
    // Pockets are counted once per operation that cut something: operation 8 counts through its
    // second record, operation 9 does not.
    EXPECT_EQ(count(out, "выборки"), 1);

    const std::vector<std::string>& lines = w.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "(Выборки, гравировка, сверление: до сквозного реза)"),
              lines.end());
}

TEST(Generate, TheBlankOfTheOperationsAndTheirHeader) {
    geos::Context ctx;
    const geos::Geom bounds = blank_bounds(ctx, {0.0, 0.0, 1000.0, 600.0});
    // The bounds reach a millionth of a millimetre past the blank. The second point is 0.9
    // millionths out; the third is 0.5 out on both axes, about 0.71 along the diagonal, and still
    // inside the rounded corner.
    for (const Point p : {Point{1000, 300}, Point{1000.0000009, 600}, Point{-0.0000005, -0.0000005}})
        EXPECT_TRUE(geos::covers(bounds, geos::point(ctx, p))) << p.x << " " << p.y;
    // Round corners: a corner grown square would hold this one too.
    EXPECT_FALSE(geos::intersects(geos::point(ctx, {1000.0000009, 600.0000009}), bounds));
    // Two millionths out, twice the allowance, on a straight edge where the corners play no part.
    EXPECT_FALSE(geos::intersects(geos::point(ctx, {1000.000002, 300}), bounds));

    // Engrave appears twice and is counted in one entry at its first place. The last kind has no
    // wording of its own and is printed as it stands, with its round brackets made square so that
    // they cannot end the comment.
    const std::vector<std::string> kinds = {"Engrave", "Drill", "Engrave", "Pocket", "VCarve", "Раскрой(2)"};
    int asked = 0;
    // A callback and not a string, so that the diameter is worked out only when the header needs
    // it. The first call has a tool name and leaves the counter at 0; the two later ones use the
    // diameter and bring it to 2.
    const auto diameter = [&] {
        ++asked;
        return std::string("6.0");
    };
    EXPECT_EQ(operations_comment(kinds, "6x22 (новая)", diameter),
              "(Операции фрезой 6x22 [новая]: гравировка 2, сверление 1, выборки 1, V-резьба 1, Раскрой[2] 1)");
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(operations_comment({}, "", diameter), "(Операции фрезой 6.0: )");
    EXPECT_EQ(operations_comment(std::vector<std::string>{"Drill"}, std::nullopt, diameter),
              "(Операции фрезой 6.0: сверление 1)");
    EXPECT_EQ(asked, 2);
}
