// A thin RAII layer over the reentrant GEOS C API: one context per thread of
// work, owned geometries that free themselves, and errors as exceptions.
//
// The library itself is chosen at run time, before the first context: in the
// host, the very copy of GEOS that shapely runs, so that every operation
// gives shapely's result to the last bit. Only the header is taken at build
// time; the functions are resolved from the chosen library.
#pragma once

// Only the reentrant functions, each with its context, are declared.
#define GEOS_USE_ONLY_R_API
#include <geos_c.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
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

// Views of owned geometries, in their order.
std::vector<Ref> refs(std::span<const Geom> geoms);

// Exact conversion through well-known binary (doubles pass unchanged).
Geom from_wkb(const Context& ctx, std::span<const std::uint8_t> wkb);
// The same for many geometries in a row, with one reader.
class WkbReader {
public:
    explicit WkbReader(const Context& ctx);
    ~WkbReader();
    WkbReader(const WkbReader&) = delete;
    WkbReader& operator=(const WkbReader&) = delete;
    Geom read(std::span<const std::uint8_t> wkb) const;

private:
    const Context& ctx_;
    GEOSWKBReader* r_;
};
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

// Whether every coordinate is a finite number.
bool all_finite(Ref g);

// The buffer of a geometry. A distance or a coordinate that is not finite
// is refused (std::invalid_argument) before GEOS sees it: its buffer code
// is not safe with them.
Geom buffer(Ref g, double distance, const BufferStyle& style = {});

// The point at a distance along a line (negative: from its end; clamped).
Geom interpolate(Ref line, double d);

// The part of a line between two distances along it, as the host library's
// line substring gives it: absolute distances, a negative one measured back
// from the end, both clamped to the line; a point when they meet; reversed
// when start lies beyond end.
Geom line_substring(Ref line, double start, double end);

// -- Overlay, validity, simplification, structure ---------------------------

// The point where two segments meet, as the library's overlays compute it
// for two segments that cross; none when they do not meet.
std::optional<Point> segment_intersection(const Context& ctx, Point a0, Point a1, Point b0, Point b1);

Geom clone(Ref g);
Geom intersection(Ref a, Ref b);
Geom difference(Ref a, Ref b);
Geom sym_difference(Ref a, Ref b);
// The union of all the geometries, as the host library's unary union of a
// list computes it (one collection, one union). An empty list gives an
// empty collection.
Geom union_all(const Context& ctx, std::span<const Ref> geoms);
// The intersection of a whole list, folded from the left; one geometry is its
// own intersection. At least one geometry.
Geom intersection_all(std::span<const Ref> geoms);

bool is_valid(Ref g);
// Douglas-Peucker simplification, with or without keeping the topology.
Geom simplify(Ref g, double tolerance, bool preserve_topology);
// Every coordinate of every ring and part, closing repeats included.
int num_coordinates(Ref g);

struct Bounds {
    double x0, y0, x1, y1;
};
// Widens b to take in o, side by side as min() and max() compare: a side
// of b changes only where o's lies strictly beyond it, so a NaN in o is
// passed over and a NaN already in b stays.
inline void widen(Bounds& b, const Bounds& o) {
    if (o.x0 < b.x0) b.x0 = o.x0;
    if (o.y0 < b.y0) b.y0 = o.y0;
    if (o.x1 > b.x1) b.x1 = o.x1;
    if (o.y1 > b.y1) b.y1 = o.y1;
}
Bounds bounds(Ref g);  // of a non-empty geometry
// The axis-parallel rectangle of a box.
Geom rectangle(const Context& ctx, const Bounds& b);

// The interior rings of a polygon, in their stored order.
std::vector<Ref> interiors(Ref polygon);
// A linear ring of closed points.
Geom linear_ring(const Context& ctx, std::span<const Point> closed);

Geom boundary(Ref g);
Geom convex_hull(Ref g);

// The enclosing rectangle of least area at any angle. GEOS computes exactly
// that from 3.12 on; older releases give the rectangle of least width, so
// there the own rotating calipers of least_area_rectangle stand in.
// Collinear or single-point input gives its hull (a line or a point).
Geom minimum_rotated_rectangle(Ref g);
Geom least_area_rectangle(Ref g);
// Whether the chosen GEOS library's own rectangle is the least-area one.
bool geos_rectangle_is_least_area();
// The chosen library's version as {major, minor, patch}.
std::array<int, 3> runtime_version();

// The geometry turned by `degrees` about (0, 0), every coordinate computed
// as the host library's affine rotation does: the angle in radians as
// degrees * pi / 180, cosine and sine below 2.5e-16 in magnitude taken as 0,
// then x' = cos * x + (-sin) * y + 0.0 and y' = sin * x + cos * y + 0.0.
// An empty geometry comes back unchanged.
Geom rotate(Ref g, double degrees);
// The same rotation of single points.
struct Rotation {
    explicit Rotation(double degrees);
    Point operator()(Point p) const;
    double cosp, sinp;
};

// A geometry prepared for repeated predicate tests (it must outlive this).
class Prepared {
public:
    explicit Prepared(Ref g);
    ~Prepared();
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;
    bool covers(Ref other) const;
    bool contains(Ref other) const;

private:
    const Context& ctx_;
    const GEOSPreparedGeometry* p_;
};

// A bulk spatial index over geometries (which must outlive it): the indices
// of those whose bounding boxes meet a geometry's, ascending.
class StrTree {
public:
    StrTree(const Context& ctx, std::span<const Ref> geoms);
    ~StrTree();
    StrTree(const StrTree&) = delete;
    StrTree& operator=(const StrTree&) = delete;
    std::vector<std::size_t> query(Ref g) const;
    // Those whose boxes meet a box (edges touching count), ascending.
    std::vector<std::size_t> query(const Bounds& box) const;

private:
    const Context& ctx_;
    GEOSSTRtree* t_;
    std::vector<std::size_t> ids_;
};

}  // namespace brenmil::geos
