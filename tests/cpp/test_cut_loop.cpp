// The contour cut from C++ alone: a ring and the job struct in, moves out,
// with no interpreter; and the core's own cache in front of it.
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "tapwriter/tapwriter.hpp"
#include "toolpath/cut_loop.hpp"
#include "toolpath/loop_cache.hpp"

using namespace brenmil;
using namespace brenmil::toolpath;

namespace {

// A 10 mm sheet in two passes, cut at 45 degrees, with an exit slow-down
// 5 mm long and no short sides.
Job square_job() {
    auto c = brenmil::cpptest::shop();
    c->set(Cfg::OVERCUT, Num::real(0.5));
    Job j = brenmil::cpptest::job(10.0, c);
    j.passes = Num::integer(2);
    j.settings.ramp_deg = Num::real(45.0);
    j.settings.f_cut = Num::integer(1000);
    j.settings.f_hole = Num::integer(1000);
    j.settings.f_plunge = Num::integer(300);
    j.settings.f_end = Num::integer(400);
    j.settings.end_len = Num::real(5.0);
    j.settings.small_len = Num::real(0.0);
    return j;
}

const Ring kSquare = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};

}  // namespace

TEST(CutLoop, WritesTheWholeCutIntoATapWriter) {
    TapWriter w;
    CutOptions opt;
    opt.mode = CutMode::hole;
    opt.slow_end = true;
    opt.levels = std::vector<double>{-5.0};
    write_loop(w, kSquare, square_job(), opt);
    const std::vector<std::string> want = {
        "G0Z5",  "G0X0Y0", "G1Z0F300", "G1X5Z-5F1000",                       // the ramp, 5 mm at 45 degrees
        "G1X10", "G1Y10",  "G1X0",     "G1Y0",         "G1X5F400", "G0Z5"};  // the last 5 mm slowed
    EXPECT_EQ(w.lines(), want);
}

TEST(CutLoop, ARingTooShortForTheRampIsPlungedAndALongerOneRamped) {
    // A 5 mm descent at 45 degrees is a 5 mm ramp: round a ring of 0.252 mm
    // it takes just under 20 laps and stays a ramp; round one of 0.24 mm it
    // would take more, and the cutter goes straight down.
    const Ring tiny = {{0, 0}, {0.06, 0}, {0.06, 0.06}, {0, 0.06}, {0, 0}};
    const Ring fits = {{0, 0}, {0.063, 0}, {0.063, 0.063}, {0, 0.063}, {0, 0}};
    Job j = square_job();
    j.tool_d = Num::real(6.0);
    CutOptions opt;
    opt.mode = CutMode::hole;
    opt.levels = std::vector<double>{-5.0};
    TapWriter plunged, ramped, wide;
    write_loop(plunged, tiny, j, opt);
    write_loop(ramped, fits, j, opt);
    // A thinner cutter's circumference is shorter than the ring: the ramp.
    j.tool_d = Num::real(0.07);
    write_loop(wide, tiny, j, opt);
    const std::vector<std::string> want = {"G0Z5",    "G0X0Y0", "G1Z0F300", "G1Z-5", "G1X0.06F1000",
                                           "G1Y0.06", "G1X0",   "G1Y0",     "G0Z5"};
    EXPECT_EQ(plunged.lines(), want);
    EXPECT_GT(ramped.lines().size(), 80u);  // 20 laps of four sides
    EXPECT_GT(wide.lines().size(), 80u);
}

TEST(CutLoop, TheCacheReplaysWhatItPlanned) {
    const Job j = square_job();
    CutOptions opt;
    opt.tabs = std::vector<double>{15.0};
    LoopKey::Args a;
    a.pts = kSquare;
    a.job_text = "job";
    a.mode = "cut";
    a.tabs = opt.tabs;
    MemoryLoopCache cache;
    TapWriter first, second, plain;
    cut_loop(cache, first, kSquare, j, LoopKey(a, j), opt);
    cut_loop(cache, second, kSquare, j, LoopKey(a, j), opt);
    write_loop(plain, kSquare, j, opt);
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(first.lines(), plain.lines());
    EXPECT_EQ(second.lines(), plain.lines());
    // A different depth from the configuration is a different cut.
    Job deeper = j;
    auto c = std::make_shared<FixedConfig>(*static_cast<const FixedConfig*>(j.config.get()));
    c->values[static_cast<size_t>(Cfg::OVERCUT)] = Num::real(1.0);
    deeper.config = c;
    EXPECT_FALSE(LoopKey(a, deeper) == LoopKey(a, j));
}

TEST(CutLoop, ARampOfTooManyLapsIsRefusedBeforeTheFirstMove) {
    Job j = square_job();
    CutOptions opt;
    // At 45 degrees the ramp is as long as the drop; the ring is 40 mm
    // round. A ramp that ends in lap kMaxRampLaps is walked, one that ends
    // a lap later is refused with nothing written.
    opt.levels = std::vector<double>{-(40.0 * kMaxRampLaps + 20)};
    TapWriter walked;
    write_loop(walked, kSquare, j, opt);
    EXPECT_GT(walked.lines().size(), static_cast<size_t>(4 * kMaxRampLaps));
    opt.levels = std::vector<double>{-1.0, -(40.0 * (kMaxRampLaps + 1) + 20)};
    TapWriter w;
    try {
        write_loop(w, kSquare, j, opt);
        FAIL();
    } catch (const UserError& e) {
        EXPECT_STREQ(e.what(), kLongRamp);
    }
    EXPECT_TRUE(w.lines().empty());
    // A ramp of a billionth of a degree; with a lead-in the ramp runs along
    // the lead's own line, never round the ring.
    j.settings.ramp_deg = Num::real(1e-9);
    opt.levels = std::vector<double>{-5.0};
    EXPECT_THROW(write_loop(w, kSquare, j, opt), UserError);
    EXPECT_TRUE(w.lines().empty());
    opt.lead = Point{-5, 0};
    write_loop(w, kSquare, j, opt);
    EXPECT_FALSE(w.lines().empty());
}
