// A thin RAII layer over the reentrant GEOS C API: one context per thread of
// work, owned geometries that free themselves, and errors as exceptions.
#pragma once

#define USE_UNSTABLE_GEOS_CPP_API 0
#include <geos_c.h>

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace brenmil::geos {

// An error reported by GEOS itself.
struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Context {
public:
    Context();
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    GEOSContextHandle_t get() const { return h_; }
    operator GEOSContextHandle_t() const { return h_; }

    // Throws Error with GEOS's last message (or `what` when it left none).
    [[noreturn]] void fail(const char* what) const;
    const std::string& last_error() const { return err_; }

private:
    static void on_error(const char* msg, void* self);
    GEOSContextHandle_t h_;
    std::string err_;
};

// An owned geometry; null only when moved from or default-constructed.
class Geom {
public:
    Geom() = default;
    Geom(const Context& ctx, GEOSGeometry* g);  // takes ownership; throws on null
    ~Geom() { reset(); }
    Geom(Geom&& o) noexcept : ctx_(o.ctx_), g_(std::exchange(o.g_, nullptr)) {}
    Geom& operator=(Geom&& o) noexcept {
        if (this != &o) {
            reset();
            ctx_ = o.ctx_;
            g_ = std::exchange(o.g_, nullptr);
        }
        return *this;
    }
    Geom(const Geom&) = delete;
    Geom& operator=(const Geom&) = delete;

    const GEOSGeometry* get() const { return g_; }
    GEOSGeometry* release() { return std::exchange(g_, nullptr); }
    explicit operator bool() const { return g_ != nullptr; }
    const Context& ctx() const { return *ctx_; }

private:
    void reset();
    const Context* ctx_ = nullptr;
    GEOSGeometry* g_ = nullptr;
};

// Exact conversion through well-known binary (doubles pass unchanged).
Geom from_wkb(const Context& ctx, std::span<const std::uint8_t> wkb);
std::vector<std::uint8_t> to_wkb(const Geom& g);

}  // namespace brenmil::geos
