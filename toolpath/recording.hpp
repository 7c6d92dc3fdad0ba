// The moves of one contour cut, recorded once and written again into any
// program writer: a compact buffer (one flag byte and the given words per
// move), so that a stored cut costs no interpreter object per move.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/writer.hpp"

namespace brenmil::toolpath {

class Recording {
public:
    // One move as a writer received it.
    struct Move {
        std::string_view code;
        Writer::Opt x, y, z;
        Writer::OptFeed f;
    };

    Recording() = default;
    Recording(const Recording&) = default;
    Recording(Recording&&) noexcept = default;
    Recording& operator=(const Recording&) = default;
    Recording& operator=(Recording&&) noexcept = default;
    // The room of the moves is kept for a later recording of about their size.
    ~Recording();

    void add(std::string_view code, Writer::Opt x, Writer::Opt y, Writer::Opt z, Writer::OptFeed f);
    // A "G1" move with all four words: what a contour cut writes most.
    void add_g1(double x, double y, double z, Feed f) {
        if (g1_ < 0) g1_ = static_cast<int>(code_index("G1"));
        flags_.push_back(static_cast<uint8_t>((g1_ << kCodeShift) | kX | kY | kZ | kF | (f.whole ? kWhole : 0)));
        const std::size_t at = values_.size();
        values_.resize(at + 4);
        double* v = values_.data() + at;
        v[0] = x;
        v[1] = y;
        v[2] = z;
        v[3] = f.value;
    }
    // Forgets the moves, keeping the room.
    void clear();
    // A copy that holds exactly its moves.
    Recording exact_copy() const;
    std::size_t size() const { return flags_.size(); }
    bool empty() const { return flags_.empty(); }
    // Bytes held on the heap.
    std::size_t heap_bytes() const;

    // Every move, in order, into w; an error of w stops it there.
    void replay(Writer& w) const;

    template <typename F>
    void each(F&& f) const {
        const double* v = values_.data();
        for (uint8_t fl : flags_) {
            Move m{codes_[fl >> kCodeShift], {}, {}, {}, {}};
            if (fl & kX) m.x = *v++;
            if (fl & kY) m.y = *v++;
            if (fl & kZ) m.z = *v++;
            if (fl & kF) m.f = Feed::of(*v++, (fl & kWhole) != 0);
            f(m);
        }
    }

private:
    static constexpr uint8_t kX = 1, kY = 2, kZ = 4, kF = 8, kWhole = 16;
    static constexpr int kCodeShift = 5;  // the code's index in codes_
    static constexpr std::size_t kMaxCodes = 8;

    std::size_t code_index(std::string_view code);

    int g1_ = -1;
    std::vector<uint8_t> flags_;
    std::vector<double> values_;
    std::vector<std::string> codes_;
};

// A writer that only records moves: what the contour planner writes into.
class Recorder final : public Writer {
public:
    explicit Recorder(Recording& out) : out_(out) {}
    void move(std::string_view code, Opt x, Opt y, Opt z, OptFeed f) override { out_.add(code, x, y, z, f); }
    void g1(double x, double y, double z, Feed f) { out_.add_g1(x, y, z, f); }
    void raw(std::string_view) override { refuse(); }
    void reset_modal() override { refuse(); }
    void reset_modal(double) override { refuse(); }
    // A recorder knows no position.
    Opt x() const override { return std::nullopt; }
    Opt y() const override { return std::nullopt; }
    Opt z() const override { return std::nullopt; }
    void set_z(Opt) override { refuse(); }
    std::size_t line_count() const override { return 0; }

private:
    [[noreturn]] static void refuse() { throw std::logic_error("a contour recording holds moves only"); }
    Recording& out_;
};

}  // namespace brenmil::toolpath
