// What every G-code-writing function of the core writes through: the
// program writer's operations. TapWriter implements it directly; the binding
// wraps any other writer object (a host's, or a recorder) behind it.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace brenmil {

// A feed with the kind of number it is: the settings hold their feeds as
// whole numbers and a caller's own feed keeps the kind it was given, so a
// writer that tells the two apart (a host's Python object) receives exactly
// that kind. Built from a C++ integer it is whole, from a double it is not.
struct Feed {
    double value = 0.0;
    bool whole = false;

    constexpr Feed() = default;
    constexpr Feed(double v) : value(v) {}
    constexpr Feed(int v) : value(v), whole(true) {}
    constexpr Feed(long v) : value(static_cast<double>(v)), whole(true) {}
    constexpr Feed(long long v) : value(static_cast<double>(v)), whole(true) {}
    static constexpr Feed of(double v, bool whole) {
        Feed f(v);
        f.whole = whole;
        return f;
    }
    // Numbers compare by value, whatever their kind (1800 == 1800.0).
    friend constexpr bool operator==(const Feed& a, const Feed& b) { return a.value == b.value; }
};

class Writer {
public:
    using Opt = std::optional<double>;
    using OptFeed = std::optional<Feed>;
    virtual ~Writer() = default;

    virtual void move(std::string_view code, Opt x, Opt y, Opt z, OptFeed f) = 0;
    virtual void raw(std::string_view text) = 0;
    virtual void reset_modal() = 0;
    virtual void reset_modal(double z_now) = 0;
    virtual Opt x() const = 0;
    virtual Opt y() const = 0;
    virtual Opt z() const = 0;
    virtual void set_z(Opt z) = 0;
    virtual std::size_t line_count() const = 0;
};

}  // namespace brenmil
