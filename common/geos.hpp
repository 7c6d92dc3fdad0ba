// A thin RAII layer over the reentrant GEOS C API: one context per thread of
// work, owned geometries that free themselves, and errors as exceptions.
//
// The library itself is chosen at run time, before the first context: in the
// host, the very copy of GEOS that shapely runs, so that every operation
// gives shapely's result to the last bit. Only the header is taken at build
// time; the functions are resolved from the chosen library.
#pragma once

#define USE_UNSTABLE_GEOS_CPP_API 0
#include <geos_c.h>

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/point.hpp"

namespace brenmil::geos {

// An error reported by GEOS itself.
struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// -- The library --------------------------------------------------------------

// Uses the GEOS C library at `path` from now on. With `loaded_only` the file
// must be in the process already, and no second copy is mapped. Choosing
// again is allowed only with the same path.
void use_library(const std::string& path, bool loaded_only = false);
// The file of the GEOS C library that a loaded object (an extension module)
// was linked with.
std::string library_of(const std::string& object_path);
// The chosen library's file ("" before the choice) and its version text.
std::string library_path();
std::string version();

class Context {
public:
    Context();
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    GEOSContextHandle_t get() const { return h_; }
    operator GEOSContextHandle_t() const { return h_; }

    // Throws Error with GEOS's last message (or `what` when it left none),
    // and forgets the message so that a later failure reports its own.
    [[noreturn]] void fail(const char* what) const;
    const std::string& last_error() const { return err_; }

private:
    static void on_error(const char* msg, void* self);
    GEOSContextHandle_t h_ = nullptr;
    mutable std::string err_;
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

// A geometry owned by another one (a member, a ring), or an owned one seen
// without its ownership; valid as long as its owner.
struct Ref {
    const Context& ctx;
    const GEOSGeometry* g;
    Ref(const Geom& o) : ctx(o.ctx()), g(o.get()) {}  // implicit: any owned geometry can be viewed
    Ref(const Context& c, const GEOSGeometry* p) : ctx(c), g(p) {}
};

// Exact conversion through well-known binary (doubles pass unchanged).
Geom from_wkb(const Context& ctx, std::span<const std::uint8_t> wkb);
std::vector<std::uint8_t> to_wkb(Ref g);

// -- Structure ------------------------------------------------------------

int type_id(Ref g);  // GEOS_POINT … GEOS_GEOMETRYCOLLECTION
bool is_empty(Ref g);
// The members of a multi-part geometry or a collection, in their order; any
// other geometry is its own single member.
std::vector<Ref> members(Ref g);
Ref exterior(Ref polygon);
// Every coordinate of a line or ring, the closing repeat of a ring included.
Ring coords(Ref line);
Point xy(Ref point);  // of a non-empty point

// -- Construction -----------------------------------------------------------

Geom point(const Context& ctx, Point p);
Geom line_string(const Context& ctx, std::span<const Point> pts);
Geom empty_polygon(const Context& ctx);
// The polygon bounded by a closed ring of points (first = last), no holes.
Geom polygon(const Context& ctx, std::span<const Point> shell);

// -- Measures and predicates ----------------------------------------------

double area(Ref g);
double length(Ref g);
double distance(Ref a, Ref b);
bool is_ccw(Ref ring);  // orientation of a line or ring's coordinates
bool contains(Ref a, Ref b);
bool intersects(Ref a, Ref b);
bool covers(Ref a, Ref b);
Geom centroid(Ref g);          // an empty point for an empty geometry
Geom point_on_surface(Ref g);  // likewise

// -- Operations -------------------------------------------------------------

enum class Join { Round = GEOSBUF_JOIN_ROUND, Mitre = GEOSBUF_JOIN_MITRE, Bevel = GEOSBUF_JOIN_BEVEL };

// The buffer style of a geometry's own buffer method in the host's library:
// round caps, round joins, 16 segments per quarter circle, mitre limit 5.
struct BufferStyle {
    int quad_segs = 16;
    Join join = Join::Round;
    double mitre_limit = 5.0;
};

Geom buffer(Ref g, double distance, const BufferStyle& style = {});

// The point at a distance along a line (negative: from its end; clamped).
Geom interpolate(Ref line, double d);

// The part of a line between two distances along it, as the host library's
// line substring gives it: absolute distances, a negative one measured back
// from the end, both clamped to the line; a point when they meet; reversed
// when start lies beyond end.
Geom line_substring(Ref line, double start, double end);

}  // namespace brenmil::geos
