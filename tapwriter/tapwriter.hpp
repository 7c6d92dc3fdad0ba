// The program writer: modal G-code lines for .tap files.
//
// Number format (`num`): the exact binary value rounded to three decimals
// (an exact tie to the even last digit), trailing zeros and a trailing point
// dropped, and never "-0": 12.0 -> "12", 0.1235 -> "0.123" (the double just
// below the tie), -0.0004 -> "0". Non-finite numbers are refused: a machine
// must never receive "nan" or "inf" as a coordinate.
//
// Modal output: after the code, each of the X, Y, Z and F words is written
// only when its text differs from the last one written for that letter since
// the last reset; a move that would change nothing writes no line at all.
// Lines carry no blanks ("G1X10Y20Z-3F1200"), like the verbatim header lines.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/writer.hpp"

namespace brenmil {

// Text of a number as written after an axis letter. Throws
// std::invalid_argument for a value that is not finite.
std::string num(double v);

// The number a program carries for v: the text num(v) read back, whatever
// the C locale says a decimal point is.
double num_value(double v);

class TapWriter : public Writer {
public:
    TapWriter() = default;
    // One writer, one program: a copy would share the lines written so far.
    TapWriter(const TapWriter&) = delete;
    TapWriter& operator=(const TapWriter&) = delete;

    // One motion line; code is "G0" or "G1". Afterwards x, y, z hold the
    // last value given for each axis.
    void move(std::string_view code, Opt x, Opt y, Opt z, OptFeed f) override;
    void raw(std::string_view text) override;
    // Forget the modal words; with a height, it becomes the current Z and
    // the last Z written.
    void reset_modal() override;
    void reset_modal(double z_now) override;

    Opt x() const override { return x_; }
    Opt y() const override { return y_; }
    Opt z() const override { return z_; }
    // Setting Z (to a height or to nothing) also forgets the modal Z word,
    // so that the next move with a Z writes it again.
    void set_z(Opt z) override;

    std::size_t line_count() const override { return lines_->size(); }
    const std::vector<std::string>& lines() const { return *lines_; }
    // The lines as they grow, for a reader that may outlive the writer.
    std::shared_ptr<const std::vector<std::string>> shared_lines() const { return lines_; }
    std::string text() const;

private:
    Opt x_, y_, z_;
    std::string last_[4];  // last text written for X, Y, Z, F; empty = unknown
    std::string line_;     // scratch buffer reused for every move
    std::shared_ptr<std::vector<std::string>> lines_ = std::make_shared<std::vector<std::string>>();
};

}  // namespace brenmil
