/*
 * Checks number formatting first, then the lines a writer builds from it. Numbers keep at most
 * three decimals, without trailing zeros or a negative zero. A move writes only the words that
 * differ from the remembered values, though the G word is repeated, so the expected lines depend
 * on the order of the calls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "tapwriter/tapwriter.hpp"

using brenmil::num;
using brenmil::TapWriter;

TEST(Num, Format) {
    EXPECT_EQ(num(12.0), "12");
    EXPECT_EQ(num(-0.0), "0");
    EXPECT_EQ(num(-0.0004), "0");
    EXPECT_EQ(num(0.0625), "0.062");  // exact tie: to the even digit
    EXPECT_EQ(num(0.0005), "0.001");  // the double lies above the tie
    EXPECT_EQ(num(-7.1000000000000005), "-7.1");
    EXPECT_EQ(num(1e20), "100000000000000000000");
    EXPECT_THROW(num(NAN), std::invalid_argument);
    EXPECT_THROW(num(INFINITY), std::invalid_argument);
}

TEST(TapWriter, LeavesOutUnchangedWords) {
    TapWriter w;
    w.move("G0", 1.0, 2.0, std::nullopt, std::nullopt);
    w.move("G1", std::nullopt, std::nullopt, -3.0, 500.0);
    w.move("G1", 5.0, 2.0, -3.0, 500.0);
    w.move("G1", 5.0, 2.0, -3.0, 500.0);  // changes nothing: no line
    ASSERT_EQ(w.lines().size(), 3u);
    EXPECT_EQ(w.lines()[0], "G0X1Y2");
    EXPECT_EQ(w.lines()[1], "G1Z-3F500");
    EXPECT_EQ(w.lines()[2], "G1X5");
    EXPECT_EQ(*w.x(), 5.0);
    // Forgetting the values forces each word out again, although the next move repeats the same
    // position and feed.
    w.reset_modal();
    w.move("G1", 5.0, 2.0, -3.0, 500.0);
    EXPECT_EQ(w.lines().back(), "G1X5Y2Z-3F500");
    w.reset_modal(10.0);
    w.move("G0", std::nullopt, std::nullopt, 10.0, std::nullopt);
    EXPECT_EQ(w.lines().size(), 4u);  // Z 10 is already known
    w.set_z(std::nullopt);
    w.move("G0", std::nullopt, std::nullopt, 10.0, std::nullopt);
    EXPECT_EQ(w.lines().back(), "G0Z10");
}

TEST(TapWriter, RefusedNumberLeavesNoTrace) {
    TapWriter w;
    w.move("G1", 1.0, 2.0, 3.0, 100.0);
    // Y fails after a valid new X. Had X = 4 been kept, the next move would leave out its X4.
    EXPECT_THROW(w.move("G1", 4.0, NAN, 3.0, 100.0), std::invalid_argument);
    EXPECT_EQ(*w.x(), 1.0);
    w.move("G1", 4.0, 2.0, 3.0, 100.0);
    EXPECT_EQ(w.lines().back(), "G1X4");
}
