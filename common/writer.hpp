// What every G-code-writing function of the core writes through: the
// program writer's operations. TapWriter implements it directly; the binding
// wraps any other writer object (a host's, or a recorder) behind it.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace brenmil {

class Writer {
public:
    using Opt = std::optional<double>;
    virtual ~Writer() = default;

    virtual void move(std::string_view code, Opt x, Opt y, Opt z, Opt f) = 0;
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
