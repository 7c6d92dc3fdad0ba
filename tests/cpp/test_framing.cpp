/*
 * Checks the text that opens, closes and frames a program: header, first approach, a drilled hole,
 * footer, and the run round the work with the cutter held above the material. The whole-program
 * test appends everything to one writer, so the order of its calls is the order of the expected
 * lines. The frame tests build the extent first, then widen it and print it as text. Text is
 * compared exactly or searched for fixed fragments, so a changed number or rounding shows up.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "fixtures.hpp"
#include "tapwriter/tapwriter.hpp"
#include "toolpath/framing.hpp"

using namespace brenmil;
using namespace brenmil::toolpath;

namespace {

// Two passes with slow plunges and holes, at the shop's park point.
Job job() {
    Job j = brenmil::cpptest::job();
    j.passes = Num::integer(2);
    j.settings.f_plunge = Num::integer(300);
    j.settings.f_hole = Num::integer(500);
    return j;
}

}  // namespace

TEST(CommentText, OutsideTextStaysInsideItsComment) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Полка", "Полка"},
        {"a\nG0 Z-50", "a G0 Z-50"},
        {"a\r\nb\rc", "a b c"},  // CR LF is one line break
        {"(1) x)", "[1] x]"},
        {"a\v\f\x1c\x1d\x1e"
         "b",
         "a     b"},
        {"a\u0085b\u2028c\u2029d", "a b c d"},
        {"\xe2\x80\xa7 \xc2\x84", "\xe2\x80\xa7 \xc2\x84"},  // neighbours of the separators
        {std::string("a\0b", 3), "a b"},                     // a NUL is part of the text, and no end of it
        {"a\x11\x13\x1a\x1b\t\x7f"
         "b",
         "a      b"},               // XON, XOFF, Ctrl-Z, ESC, tab, DEL
        {"\x1f ~\x80", "  ~\x80"},  // 0x1f is the last; blank, tilde and bytes above DEL stay
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(text::comment_text(in), want) << in;
}

TEST(Framing, WholeProgramFromTheCore) {
    Job j = job();
    TapWriter w;
    header(w, j, describe(j));
    EXPECT_TRUE(first_move(w, {10.0, 20.0}, z_safe(j).value()));
    // The writer has already made its first move, so this call returns false and writes nothing:
    // no Z99 appears in the expected program.
    EXPECT_FALSE(first_move(w, {0.0, 0.0}, 99.0));
    drill(w, {10.0, 20.0}, j);
    footer(w, j);
    const std::vector<std::string> want = {
        "(Полка)",
        "(Material Size) (X=2500.000, Y=1250.000, Z=18.000)",
        "(Tool Number:1) (6.000 мм Фреза 6x22)",
        w.lines()[3],
        "G21 G49 G80 G90",
        "G0Z20",
        "M3 S18000",
        "G0X10Y20Z5",
        "G1Z0F300",
        "G1Z-9.15F500",
        "G1Z-18.3",
        "G0Z5",
        "G0Z20",
        "G0Y10Z20",  // X is 10 already
        "G0Z20",
        "G0X10Y10",
        "M5",
        "M30",
    };
    // ASSERT stops the test here when the lengths differ, since the loop below indexes both lists
    // by the same i.
    ASSERT_EQ(w.lines().size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(w.lines()[i], want[i]) << i;
    EXPECT_EQ(w.lines()[3].rfind("(Фанера 18 мм, рез попутно. Ноль Z = стол + 18 мм, рез до Z-18.300, проходов 2", 0),
              0u);
}

TEST(Framing, AirFrameAroundAWorkExtent) {
    Job j = job();
    AirFrame f = frame_around({9.99, 19.99, 10.01, 20.01}, j);
    // The operation needs Z 25, above the job's own safe height of 20, so take_in raises the
    // framed job to 25. Its rectangle widens X to exactly 0..50. Y still ends at the grown work
    // extent: 20.01 + 3 = 23.01, printed as 23.0.
    std::vector<FrameOp> ops = {{25.0, {{0.0, 0.0, 50.0, 20.0}}}};
    Job framed = take_in(f, j, ops);
    EXPECT_EQ(z_safe(framed).value(), 25.0);
    EXPECT_EQ(f.rect.x0, 0.0);
    EXPECT_EQ(f.rect.x1, 50.0);
    std::string text = air_frame_program(f, framed, false);
    EXPECT_NE(
        text.find("(Рамка по воздуху Z+10, шпиндель выключен: фреза не касается материала. Габарит 50.0 x 23.0 мм, "
                  "X 0.0..50.0 Y 0.0..23.0)\n"),
        std::string::npos);
    // A margin of minus zero counts as zero and is accepted; an infinite one is refused with a
    // UserError.
    j.settings.air_margin = Num::real(-0.0);
    EXPECT_NO_THROW(frame_around({0, 0, 1, 1}, j));
    j.settings.air_margin = Num::real(std::numeric_limits<double>::infinity());
    EXPECT_THROW(frame_around({0, 0, 1, 1}, j), UserError);
}

TEST(Framing, AirFrameOfASheetFromTheCore) {
    geos::Context ctx;
    Job j = job();
    std::vector<FrameSheet> nothing(1);
    nothing[0].engravings.push_back({{1.0, 1.0}});  // one point: no line to frame
    EXPECT_FALSE(air_frame(ctx, nothing, j, false));
    std::vector<FrameSheet> sheets(1);
    sheets[0].drills.push_back({10.0, 20.0});
    std::optional<std::string> text = air_frame(ctx, sheets, j, true);
    ASSERT_TRUE(text);
    EXPECT_NE(
        text->find("шпиндель включён: фреза не касается материала. Габарит 6.0 x 6.0 мм, X 7.0..13.0 Y 17.0..23.0)\n"),
        std::string::npos);
    // The hole at (10, 20) is framed 3.01 mm out on each side: X starts at 6.99, Y runs from 16.99
    // to 23.01. The header rounds the same numbers to one decimal.
    EXPECT_NE(text->find("\nG0X6.99Y16.99Z5\nG1Z10F500\nG1Y23.01F3000\n"), std::string::npos);
}
