/*
 * Opens a GEOS library with dlopen, fills a table of function pointers from it and runs the
 * geometry calls through those pointers. use_library has to succeed first: version and Context
 * throw Error until g_ready is set, and the Context then supplies the handle the operations need.
 * Operations take Ref views and pass a raw result to Geom, which owns it or, on null, calls
 * Context::fail to throw the message on_error stored. Measures and predicates fail by the same
 * route. line_substring and least_area_rectangle do their own geometry on top of these wrappers.
 */
#include "common/geos.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include "common/pynum.hpp"

// Every function of the GEOS C API that the wrapper calls. They are resolved
// from the chosen library at run time, never linked: a new call is one more
// line here.
#define BRENMIL_GEOS_CALLS(X)                 \
    X(GEOSversion)                            \
    X(GEOS_init_r)                            \
    X(GEOS_finish_r)                          \
    X(GEOSContext_setErrorMessageHandler_r)   \
    X(GEOSFree_r)                             \
    X(GEOSGeom_destroy_r)                     \
    X(GEOSWKBReader_create_r)                 \
    X(GEOSWKBReader_destroy_r)                \
    X(GEOSWKBReader_read_r)                   \
    X(GEOSWKBWriter_create_r)                 \
    X(GEOSWKBWriter_destroy_r)                \
    X(GEOSWKBWriter_write_r)                  \
    X(GEOSGeomTypeId_r)                       \
    X(GEOSisEmpty_r)                          \
    X(GEOSGetNumGeometries_r)                 \
    X(GEOSGetGeometryN_r)                     \
    X(GEOSGetExteriorRing_r)                  \
    X(GEOSGeom_getCoordSeq_r)                 \
    X(GEOSCoordSeq_getSize_r)                 \
    X(GEOSCoordSeq_copyFromBuffer_r)          \
    X(GEOSCoordSeq_copyToBuffer_r)            \
    X(GEOSCoordSeq_isCCW_r)                   \
    X(GEOSGeomGetX_r)                         \
    X(GEOSGeomGetY_r)                         \
    X(GEOSGeom_createPointFromXY_r)           \
    X(GEOSGeom_createLineString_r)            \
    X(GEOSGeom_createLinearRing_r)            \
    X(GEOSGeom_createPolygon_r)               \
    X(GEOSGeom_createEmptyPolygon_r)          \
    X(GEOSArea_r)                             \
    X(GEOSLength_r)                           \
    X(GEOSDistance_r)                         \
    X(GEOSContains_r)                         \
    X(GEOSIntersects_r)                       \
    X(GEOSCovers_r)                           \
    X(GEOSGetCentroid_r)                      \
    X(GEOSPointOnSurface_r)                   \
    X(GEOSBufferParams_create_r)              \
    X(GEOSBufferParams_destroy_r)             \
    X(GEOSBufferParams_setEndCapStyle_r)      \
    X(GEOSBufferParams_setJoinStyle_r)        \
    X(GEOSBufferParams_setMitreLimit_r)       \
    X(GEOSBufferParams_setQuadrantSegments_r) \
    X(GEOSBufferParams_setSingleSided_r)      \
    X(GEOSBufferWithParams_r)                 \
    X(GEOSInterpolate_r)                      \
    X(GEOSSegmentIntersection_r)              \
    X(GEOSGeom_clone_r)                       \
    X(GEOSIntersection_r)                     \
    X(GEOSDifference_r)                       \
    X(GEOSSymDifference_r)                    \
    X(GEOSGeom_createCollection_r)            \
    X(GEOSUnaryUnion_r)                       \
    X(GEOSisValid_r)                          \
    X(GEOSSimplify_r)                         \
    X(GEOSTopologyPreserveSimplify_r)         \
    X(GEOSGetNumCoordinates_r)                \
    X(GEOSGeom_getXMin_r)                     \
    X(GEOSGeom_getYMin_r)                     \
    X(GEOSGeom_getXMax_r)                     \
    X(GEOSGeom_getYMax_r)                     \
    X(GEOSGetNumInteriorRings_r)              \
    X(GEOSGetInteriorRingN_r)                 \
    X(GEOSMinimumRotatedRectangle_r)          \
    X(GEOSGeom_transformXY_r)                 \
    X(GEOSPrepare_r)                          \
    X(GEOSPreparedGeom_destroy_r)             \
    X(GEOSPreparedCovers_r)                   \
    X(GEOSPreparedContains_r)                 \
    X(GEOSBoundary_r)                         \
    X(GEOSConvexHull_r)                       \
    X(GEOSSTRtree_create_r)                   \
    X(GEOSSTRtree_insert_r)                   \
    X(GEOSSTRtree_query_r)                    \
    X(GEOSSTRtree_destroy_r)

namespace brenmil::geos {

namespace {

// One pointer per function, named as the function itself: within this
// namespace a plain GEOS call goes through the pointer, filled once when the
// library is chosen. (A call left out of the list above would name the
// header's declaration, which nothing links: the build or the load fails.)
#define BRENMIL_GEOS_POINTER(name) decltype(&::name) name = nullptr;
BRENMIL_GEOS_CALLS(BRENMIL_GEOS_POINTER)
#undef BRENMIL_GEOS_POINTER

std::mutex g_choice;
std::string g_path;                // the library chosen, under g_choice
std::atomic<bool> g_ready{false};  // set once every pointer is filled

}  // namespace

// The lock makes the check, the filling of the pointers and the record of the path one step, so
// two threads cannot choose different libraries. If a symbol is missing, the throw leaves g_ready
// false, and a later call may start over and overwrite the pointers filled so far.
void use_library(const std::string& path, bool loaded_only) {
    std::lock_guard<std::mutex> lock(g_choice);
    if (g_ready.load(std::memory_order_acquire)) {
        // Paths are compared as text, so a repeated call has to spell the path as the first one
        // did.
        if (path == g_path) return;
        throw Error("GEOS: " + g_path + " is in use already, not " + path);
    }
    // Never closed: the pointers stay valid for the life of the process.
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | (loaded_only ? RTLD_NOLOAD : 0));
    if (!lib) {
        // dlerror clears its message when read, so it is called once and the pointer kept for both
        // tests below.
        const char* why = dlerror();
        throw Error("GEOS: cannot use " + path + (loaded_only ? " (not loaded)" : "") + (why ? ": " : "") +
                    (why ? why : ""));
    }
    auto resolve = [&](auto& fn, const char* name) {
        // dlsym gives an untyped address; the cast takes its type from the pointer being filled,
        // which in turn has the type the header declares for that function.
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
        if (!fn) throw Error(std::string("GEOS: ") + path + " has no " + name);
    };
// The function's name serves twice: as the pointer to fill and, turned into a string, as the
// symbol to look up.
#define BRENMIL_GEOS_RESOLVE(name) resolve(name, #name);
    BRENMIL_GEOS_CALLS(BRENMIL_GEOS_RESOLVE)
#undef BRENMIL_GEOS_RESOLVE
    g_path = path;
    // The release store comes last and pairs with the acquire loads in version and Context: a
    // thread that reads true there also sees the filled pointers, without taking the lock.
    g_ready.store(true, std::memory_order_release);
}

std::string library_of(const std::string& object_path) {
    // RTLD_NOLOAD gives a handle only for an object already in the process. It still counts as a
    // reference, which the dlclose below gives back.
    void* obj = dlopen(object_path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (!obj) throw Error("GEOS: " + object_path + " is not loaded");
    // Looked up through the object, a symbol is found in the object or in
    // the libraries it was linked with: the object's own GEOS.
    void* fn = dlsym(obj, "GEOS_init_r");
    Dl_info info{};
    // dladdr turns the function's address back into the file it was mapped from. A missing symbol,
    // an unknown address and an absent file name all count as not found.
    const bool found = fn && dladdr(fn, &info) && info.dli_fname;
    // The name is copied before dlclose, since dli_fname points at memory the loader owns. The
    // throw for a failed lookup waits until the handle is closed.
    std::string path = found ? info.dli_fname : "";
    dlclose(obj);
    if (!found) throw Error("GEOS: " + object_path + " calls no GEOS library");
    return path;
}

std::string library_path() {
    // use_library may be writing the string in another thread, so it is read under the same lock
    // and returned as a copy.
    std::lock_guard<std::mutex> lock(g_choice);
    return g_path;
}

std::string version() {
    if (!g_ready.load(std::memory_order_acquire)) throw Error("GEOS: no library chosen");
    return GEOSversion();
}

Context::Context() {
    if (!g_ready.load(std::memory_order_acquire)) throw Error("GEOS: no library chosen");
    h_ = GEOS_init_r();
    if (!h_) throw Error("GEOS: cannot create a context");
    // The handler gets this object's address, so a Context has to stay where it was built. That is
    // why the class can be neither copied nor moved.
    GEOSContext_setErrorMessageHandler_r(h_, &Context::on_error, this);
}

Context::~Context() { GEOS_finish_r(h_); }

// Runs inside a GEOS call, so it just stores the text and leaves the throwing to fail, once the
// call has returned. A later message replaces an earlier one.
void Context::on_error(const char* msg, void* self) { static_cast<Context*>(self)->err_ = msg ? msg : ""; }

void Context::fail(const char* what) const {
    // A stored GEOS message wins over the caller's text. The move leaves err_ in an unspecified
    // state, hence the explicit clear before the throw.
    std::string msg = err_.empty() ? std::string(what) : std::move(err_);
    err_.clear();
    throw Error(msg);
}

// The common null check for the wrappers: they pass a raw GEOS result straight in, and a failed
// call becomes an Error here. When this throws, no Geom exists and there is nothing to free.
Geom::Geom(const Context& ctx, GEOSGeometry* g) : ctx_(&ctx), g_(g) {
    if (!g_) ctx.fail("GEOS operation failed");
}

// Frees through the context the geometry was made with, so that Context has to outlive the Geom. A
// null pointer, as left by a move or release, is skipped.
void Geom::reset() {
    if (g_) GEOSGeom_destroy_r(ctx_->get(), g_);
    g_ = nullptr;
}

// The result holds bare pointers into geoms, so the owners have to stay alive and unmoved while
// the views are used.
std::vector<Ref> refs(std::span<const Geom> geoms) {
    std::vector<Ref> out;
    out.reserve(geoms.size());
    for (const Geom& g : geoms) out.emplace_back(g);
    return out;
}

WkbReader::WkbReader(const Context& ctx) : ctx_(ctx), r_(GEOSWKBReader_create_r(ctx)) {
    if (!r_) ctx.fail("GEOS: cannot create a WKB reader");
}

WkbReader::~WkbReader() { GEOSWKBReader_destroy_r(ctx_, r_); }

Geom WkbReader::read(std::span<const std::uint8_t> wkb) const {
    // Bytes that GEOS cannot parse give null, which Geom turns into an Error. The reader is still
    // usable for the next geometry.
    return Geom(ctx_, GEOSWKBReader_read_r(ctx_, r_, wkb.data(), wkb.size()));
}

Geom from_wkb(const Context& ctx, std::span<const std::uint8_t> wkb) { return WkbReader(ctx).read(wkb); }

std::vector<std::uint8_t> to_wkb(Ref g) {
    const Context& ctx = g.ctx;
    GEOSWKBWriter* w = GEOSWKBWriter_create_r(ctx);
    if (!w) ctx.fail("GEOS: cannot create a WKB writer");
    size_t n = 0;
    unsigned char* buf = GEOSWKBWriter_write_r(ctx, w, g.g, &n);
    // The writer is destroyed before the result is checked, so the throw below does not leak it.
    GEOSWKBWriter_destroy_r(ctx, w);
    if (!buf) ctx.fail("GEOS: cannot write WKB");
    // The buffer belongs to GEOS, so its bytes are copied out and it goes back through GEOSFree_r
    // rather than free or delete.
    std::vector<std::uint8_t> out(buf, buf + n);
    GEOSFree_r(ctx, buf);
    return out;
}

namespace {

// GEOS predicates answer 0, 1, or 2 for an exception.
bool answer(const Context& ctx, char r, const char* what) {
    // The exception code is tested first; taken as a plain truth value, 2 would pass for yes.
    if (r == 2) ctx.fail(what);
    return r == 1;
}

// The coordinate sequence made from points (the caller owns it until it
// hands it to a geometry).
GEOSCoordSequence* sequence(const Context& ctx, std::span<const Point> pts) {
    // GEOS reads the points as one flat run, x then y: (1, 2), (3, 4) becomes 1, 2, 3, 4. The two
    // zeros in the call say that there is no Z and no M value.
    std::vector<double> buf;
    buf.reserve(pts.size() * 2);
    for (const Point& p : pts) {
        buf.push_back(p.x);
        buf.push_back(p.y);
    }
    GEOSCoordSequence* s = GEOSCoordSeq_copyFromBuffer_r(ctx, buf.data(), static_cast<unsigned>(pts.size()), 0, 0);
    if (!s) ctx.fail("GEOS: cannot create a coordinate sequence");
    return s;
}

// The coordinates a line, ring or point holds (owned by it).
const GEOSCoordSequence* sequence_of(Ref g) {
    const GEOSCoordSequence* s = GEOSGeom_getCoordSeq_r(g.ctx, g.g);
    if (!s) g.ctx.fail("GEOS: no coordinates");
    return s;
}

}  // namespace

int type_id(Ref g) {
    int t = GEOSGeomTypeId_r(g.ctx, g.g);
    if (t < 0) g.ctx.fail("GEOS: no geometry type");
    return t;
}

bool is_empty(Ref g) { return answer(g.ctx, GEOSisEmpty_r(g.ctx, g.g), "GEOS: emptiness test failed"); }

// Opens one level only: a collection inside a collection comes back as a single member. An empty
// collection gives an empty list, while an empty polygon gives a list holding itself. The views
// belong to the owner of g.
std::vector<Ref> members(Ref g) {
    switch (type_id(g)) {
        case GEOS_MULTIPOINT:
        case GEOS_MULTILINESTRING:
        case GEOS_MULTIPOLYGON:
        case GEOS_GEOMETRYCOLLECTION: {
            int n = GEOSGetNumGeometries_r(g.ctx, g.g);
            if (n < 0) g.ctx.fail("GEOS: no member count");
            std::vector<Ref> out;
            out.reserve(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) {
                const GEOSGeometry* m = GEOSGetGeometryN_r(g.ctx, g.g, i);
                if (!m) g.ctx.fail("GEOS: no member");
                out.emplace_back(g.ctx, m);
            }
            return out;
        }
        default: return {g};
    }
}

Ref exterior(Ref polygon) {
    const GEOSGeometry* r = GEOSGetExteriorRing_r(polygon.ctx, polygon.g);
    if (!r) polygon.ctx.fail("GEOS: no exterior ring");
    return {polygon.ctx, r};
}

// Copies the coordinates straight into the vector's memory, two doubles per point, instead of
// asking GEOS for them one by one. The assertion guards the layout this depends on.
Ring coords(Ref line) {
    const GEOSCoordSequence* s = sequence_of(line);
    unsigned n = 0;
    if (!GEOSCoordSeq_getSize_r(line.ctx, s, &n)) line.ctx.fail("GEOS: no coordinate count");
    Ring out(n);
    static_assert(sizeof(Point) == 2 * sizeof(double), "points are rows of two doubles");
    // With no coordinates the copy is skipped, because data() of an empty vector need not point at
    // anything.
    if (n && !GEOSCoordSeq_copyToBuffer_r(line.ctx, s, &out.data()->x, 0, 0))
        line.ctx.fail("GEOS: cannot read coordinates");
    return out;
}

Point xy(Ref point) {
    Point p{};
    if (!GEOSGeomGetX_r(point.ctx, point.g, &p.x) || !GEOSGeomGetY_r(point.ctx, point.g, &p.y))
        point.ctx.fail("GEOS: no point coordinates");
    return p;
}

Geom point(const Context& ctx, Point p) { return Geom(ctx, GEOSGeom_createPointFromXY_r(ctx, p.x, p.y)); }

Geom line_string(const Context& ctx, std::span<const Point> pts) {
    GEOSCoordSequence* s = sequence(ctx, pts);
    GEOSGeometry* g = GEOSGeom_createLineString_r(ctx, s);  // owns s, also on failure
    return Geom(ctx, g);
}

Geom empty_polygon(const Context& ctx) { return Geom(ctx, GEOSGeom_createEmptyPolygon_r(ctx)); }

// The ring is built first, as a geometry of its own, so an open or too short shell is reported by
// the ring's creation. release() then gives up ownership, so that the ring is not freed a second
// time.
Geom polygon(const Context& ctx, std::span<const Point> shell) {
    Geom ring(ctx, GEOSGeom_createLinearRing_r(ctx, sequence(ctx, shell)));  // owns the sequence
    // The polygon takes the ring over (a linear ring is always a valid shell).
    return Geom(ctx, GEOSGeom_createPolygon_r(ctx, ring.release(), nullptr, 0));
}

double area(Ref g) {
    double v = 0.0;
    if (!GEOSArea_r(g.ctx, g.g, &v)) g.ctx.fail("GEOS: area failed");
    return v;
}

double length(Ref g) {
    double v = 0.0;
    if (!GEOSLength_r(g.ctx, g.g, &v)) g.ctx.fail("GEOS: length failed");
    return v;
}

double distance(Ref a, Ref b) {
    double v = 0.0;
    if (!GEOSDistance_r(a.ctx, a.g, b.g, &v)) a.ctx.fail("GEOS: distance failed");
    return v;
}

bool is_ccw(Ref ring) {
    char c = 0;
    // GEOS assumes a closed sequence and reports fewer than four points as an error, which becomes
    // an Error here rather than false.
    if (!GEOSCoordSeq_isCCW_r(ring.ctx, sequence_of(ring), &c)) ring.ctx.fail("GEOS: orientation failed");
    return c != 0;
}

bool contains(Ref a, Ref b) { return answer(a.ctx, GEOSContains_r(a.ctx, a.g, b.g), "GEOS: contains failed"); }

bool intersects(Ref a, Ref b) { return answer(a.ctx, GEOSIntersects_r(a.ctx, a.g, b.g), "GEOS: intersects failed"); }

bool covers(Ref a, Ref b) { return answer(a.ctx, GEOSCovers_r(a.ctx, a.g, b.g), "GEOS: covers failed"); }

Geom centroid(Ref g) { return Geom(g.ctx, GEOSGetCentroid_r(g.ctx, g.g)); }

Geom point_on_surface(Ref g) { return Geom(g.ctx, GEOSPointOnSurface_r(g.ctx, g.g)); }

// Looks at x and y alone. Multi-part geometries go through members and recurse, so nested
// collections are reached too. Something without coordinates counts as finite.
bool all_finite(Ref g) {
    auto finite = [](Point p) { return std::isfinite(p.x) && std::isfinite(p.y); };
    switch (type_id(g)) {
        case GEOS_POINT:
        case GEOS_LINESTRING:
        case GEOS_LINEARRING: {
            const Ring c = coords(g);
            return std::all_of(c.begin(), c.end(), finite);
        }
        case GEOS_POLYGON: {
            if (is_empty(g)) return true;
            if (!all_finite(exterior(g))) return false;
            for (Ref hole : interiors(g))
                if (!all_finite(hole)) return false;
            return true;
        }
        default:
            for (Ref m : members(g))
                if (!all_finite(m)) return false;
            return true;
    }
}

Geom buffer(Ref g, double distance, const BufferStyle& style) {
    // shapely refuses such a distance before GEOS sees it, with this error.
    if (!std::isfinite(distance)) throw std::invalid_argument("buffer distance must be finite");
    // GEOS's buffer may crash on such a coordinate.
    if (!all_finite(g)) throw std::invalid_argument("buffer coordinates must be finite");
    const Context& ctx = g.ctx;
    GEOSBufferParams* p = GEOSBufferParams_create_r(ctx);
    if (!p) ctx.fail("GEOS: cannot create buffer parameters");
    // The setters return 0 on failure, so the chain stops at the first that fails and no buffer is
    // attempted. The mitre limit has an effect with mitred joins only.
    bool ok = GEOSBufferParams_setEndCapStyle_r(ctx, p, GEOSBUF_CAP_ROUND) &&
              GEOSBufferParams_setJoinStyle_r(ctx, p, static_cast<int>(style.join)) &&
              GEOSBufferParams_setMitreLimit_r(ctx, p, style.mitre_limit) &&
              GEOSBufferParams_setQuadrantSegments_r(ctx, p, style.quad_segs) &&
              GEOSBufferParams_setSingleSided_r(ctx, p, 0);
    GEOSGeometry* out = ok ? GEOSBufferWithParams_r(ctx, g.g, p, distance) : nullptr;
    // The parameters are freed before Geom checks the result, so a failed setter or buffer throws
    // without leaking them.
    GEOSBufferParams_destroy_r(ctx, p);
    return Geom(ctx, out);
}

Geom interpolate(Ref line, double d) { return Geom(line.ctx, GEOSInterpolate_r(line.ctx, line.g, d)); }

// Settles the cases that give a point, then places both ends by interpolation and collects the
// vertices strictly between them. On the line (0,0), (10,0), (10,10) the distances 5 and 15 give
// ends (5,0) and (10,5). The vertex at distance 10 lies between, so the result is (5,0), (10,0),
// (10,5).
Geom line_substring(Ref line, double start, double end) {
    const double len = length(line);
    // Both ends at one place: the point there.
    if (start == end) return interpolate(line, start);
    // Both ends at or past the same end of the line clamp to one point. For a length of 10, the
    // distances 12 and 15 give the end point, and -12 and -15 give the start.
    if (start >= len && end >= len) return interpolate(line, len);
    if (-start >= len && -end >= len) return interpolate(line, 0.0);
    // Distances from opposite ends that meet at one point.
    if (start < 0 && 0 < end && std::fabs(start) + end == len) return interpolate(line, end);
    // For a length of 10, the distances -3 and 7 name the same place from opposite ends. The
    // positive one is used for the point.
    if (end < 0 && 0 < start && std::fabs(end) + start == len) return interpolate(line, start);

    // Interpolation takes the distances as given, since GEOS itself measures a negative one from
    // the end. The conversion below serves the walk over the vertices, which needs distances from
    // the start.
    const Point first = xy(interpolate(line, start));
    const Point last = xy(interpolate(line, end));
    if (start < 0) start = len + start;
    if (end < 0) end = len + end;
    const bool reverse = start > end;
    // The walk runs forwards only. For start 8 and end 2 it covers 2 to 8, beginning with the
    // point at 2, and the finished list is turned round at the end.
    if (reverse) std::swap(start, end);
    // A start of -15 on a line of length 10 becomes -5 and its interpolated point is the first
    // vertex. Left at -5, the test below would find that vertex at distance 0 beyond start and add
    // it again.
    if (0.0 > start) start = 0.0;  // so that the first vertex is not taken twice

    Ring out{reverse ? last : first};
    const Ring c = coords(line);
    double along = 0.0;
    for (size_t i = 0; i + 1 < c.size(); ++i) {
        const Point p1 = c[i], p2 = c[i + 1];
        // Both comparisons are strict, because a vertex lying exactly at start or end is already
        // there as the interpolated point. The line's last vertex is not visited; it can appear
        // only as one of those end points.
        if (start < along && along < end) out.push_back(p1);
        else if (along >= end) break;
        // The walk measures its segments as the host library's does, power
        // by power, so that the vertices it keeps are the same.
        along += pynum::pow(pynum::pow(p2.x - p1.x, 2.0) + pynum::pow(p2.y - p1.y, 2.0), 0.5);
    }
    out.push_back(reverse ? first : last);
    if (reverse) std::reverse(out.begin(), out.end());
    return line_string(line.ctx, out);
}

std::optional<Point> segment_intersection(const Context& ctx, Point a0, Point a1, Point b0, Point b1) {
    Point c{};
    const int r = GEOSSegmentIntersection_r(ctx, a0.x, a0.y, a1.x, a1.y, b0.x, b0.y, b1.x, b1.y, &c.x, &c.y);
    // GEOS answers 1 for a point, 0 for an exception and -1 for no intersection, so zero is the
    // failure here and a negative value is an ordinary result.
    if (r == 0) ctx.fail("GEOS: segment intersection failed");
    if (r < 0) return std::nullopt;
    return c;
}

Geom clone(Ref g) { return Geom(g.ctx, GEOSGeom_clone_r(g.ctx, g.g)); }

Geom intersection(Ref a, Ref b) { return Geom(a.ctx, GEOSIntersection_r(a.ctx, a.g, b.g)); }

Geom difference(Ref a, Ref b) { return Geom(a.ctx, GEOSDifference_r(a.ctx, a.g, b.g)); }

Geom sym_difference(Ref a, Ref b) { return Geom(a.ctx, GEOSSymDifference_r(a.ctx, a.g, b.g)); }

Geom union_all(const Context& ctx, std::span<const Ref> geoms) {
    std::vector<GEOSGeometry*> copies;
    // With the space reserved, push_back cannot fail after release() has given up a copy, so no
    // copy is left without an owner.
    copies.reserve(geoms.size());
    try {
        for (const Ref& g : geoms) copies.push_back(clone(g).release());
    } catch (...) {
        // The vector holds bare pointers, which unwinding would not free, so the copies made so
        // far are destroyed by hand.
        for (GEOSGeometry* c : copies) GEOSGeom_destroy_r(ctx, c);
        throw;
    }
    // The collection takes its members over, which is why it gets copies and not the callers'
    // geometries. From here on, freeing the collection frees them as well.
    GEOSGeometry* coll =
        GEOSGeom_createCollection_r(ctx, GEOS_GEOMETRYCOLLECTION, copies.data(), static_cast<unsigned>(copies.size()));
    if (!coll) {
        for (GEOSGeometry* c : copies) GEOSGeom_destroy_r(ctx, c);
        ctx.fail("GEOS: cannot create a collection");
    }
    Geom all(ctx, coll);
    return Geom(ctx, GEOSUnaryUnion_r(ctx, all.get()));
}

Geom intersection_all(std::span<const Ref> geoms) {
    Geom acc = clone(geoms[0]);
    // The new intersection is complete before the assignment frees the old accumulator, so reading
    // acc on the right is fine. The clone above keeps the first input out of this.
    for (size_t i = 1; i < geoms.size(); ++i) acc = intersection(acc, geoms[i]);
    return acc;
}

bool is_valid(Ref g) { return answer(g.ctx, GEOSisValid_r(g.ctx, g.g), "GEOS: validity test failed"); }

Geom simplify(Ref g, double tolerance, bool preserve_topology) {
    return Geom(g.ctx, preserve_topology ? GEOSTopologyPreserveSimplify_r(g.ctx, g.g, tolerance)
                                         : GEOSSimplify_r(g.ctx, g.g, tolerance));
}

int num_coordinates(Ref g) {
    int n = GEOSGetNumCoordinates_r(g.ctx, g.g);
    if (n < 0) g.ctx.fail("GEOS: no coordinate count");
    return n;
}

// The calls stop at the first that fails. An empty geometry has no extent and ends in an Error,
// not in a box of zeros.
Bounds bounds(Ref g) {
    Bounds b{};
    if (!GEOSGeom_getXMin_r(g.ctx, g.g, &b.x0) || !GEOSGeom_getYMin_r(g.ctx, g.g, &b.y0) ||
        !GEOSGeom_getXMax_r(g.ctx, g.g, &b.x1) || !GEOSGeom_getYMax_r(g.ctx, g.g, &b.y1))
        g.ctx.fail("GEOS: no bounds");
    return b;
}

std::vector<Ref> interiors(Ref polygon) {
    int n = GEOSGetNumInteriorRings_r(polygon.ctx, polygon.g);
    if (n < 0) polygon.ctx.fail("GEOS: no interior ring count");
    std::vector<Ref> out;
    out.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const GEOSGeometry* r = GEOSGetInteriorRingN_r(polygon.ctx, polygon.g, i);
        if (!r) polygon.ctx.fail("GEOS: no interior ring");
        out.emplace_back(polygon.ctx, r);
    }
    return out;
}

Geom linear_ring(const Context& ctx, std::span<const Point> closed) {
    return Geom(ctx, GEOSGeom_createLinearRing_r(ctx, sequence(ctx, closed)));  // owns the sequence
}

Geom rectangle(const Context& ctx, const Bounds& b) {
    // The corners run counter-clockwise from (x0, y0) when x0 <= x1 and y0 <= y1, and the fifth
    // point repeats the first to close the ring.
    const Point shell[] = {{b.x0, b.y0}, {b.x1, b.y0}, {b.x1, b.y1}, {b.x0, b.y1}, {b.x0, b.y0}};
    return polygon(ctx, shell);
}

Geom boundary(Ref g) { return Geom(g.ctx, GEOSBoundary_r(g.ctx, g.g)); }

Geom convex_hull(Ref g) { return Geom(g.ctx, GEOSConvexHull_r(g.ctx, g.g)); }

std::array<int, 3> runtime_version() {
    // "3.14.1-CAPI-1.20.5": the library's own release comes first.
    std::array<int, 3> v{0, 0, 0};
    const std::string text = version();
    const char* s = text.c_str();
    // Reads digits up to a dot, three times at most. For the text above, 3 and 14 end at dots, and
    // 1 ends at the hyphen, which stops the loop before the second version number. Parts not
    // reached stay 0.
    for (int& part : v) {
        int n = 0;
        while (*s >= '0' && *s <= '9') n = n * 10 + (*s++ - '0');
        part = n;
        if (*s != '.') break;
        ++s;
    }
    return v;
}

bool geos_rectangle_is_least_area() {
    // Worked out once, which suffices because the chosen library cannot change. If no library is
    // chosen yet, version throws, the static stays unset and the next call tries again.
    static const bool yes = [] {
        const std::array<int, 3> v = runtime_version();
        // 3.11 gives false, 3.12 and 4.0 give true; the minor number matters only within major
        // version 3.
        return v[0] > 3 || (v[0] == 3 && v[1] >= 12);
    }();
    return yes;
}

Geom minimum_rotated_rectangle(Ref g) {
    if (geos_rectangle_is_least_area()) return Geom(g.ctx, GEOSMinimumRotatedRectangle_r(g.ctx, g.g));
    return least_area_rectangle(g);
}

namespace {

double dot(Point a, Point b) { return a.x * b.x + a.y * b.y; }

}  // namespace

// Tries a rectangle on each usable hull edge and keeps the smallest. For the hull (0,0), (2,0),
// (2,1), (0,1) the first edge gives lo 0, hi 2 and top 1, so an area of 2. A hull that is not a
// polygon, or is empty, is returned as it is.
Geom least_area_rectangle(Ref g) {
    const Context& ctx = g.ctx;
    Geom hull = convex_hull(g);
    if (type_id(hull) != GEOS_POLYGON || is_empty(hull)) return hull;
    Ring p = coords(exterior(hull));
    // Without this the first vertex would count twice and add an edge of length zero to the ring.
    p.pop_back();  // the closing repeat
    // The calipers need counter-clockwise order: only then does u point into the hull, so that top
    // measures the extent from the edge to the far side.
    if (!is_ccw(exterior(hull))) std::reverse(p.begin(), p.end());
    const size_t n = p.size();
    if (n < 3) return hull;

    // Rotating calipers: one side of the least-area rectangle lies on a hull
    // edge. For edge i the rectangle spans [lo, hi] along the edge and
    // [0, top] across it; the three extreme vertices only move forward as
    // the edges turn, so each is found by stepping on from the last one.
    auto next = [n](size_t k) { return k + 1 == n ? 0 : k + 1; };
    size_t k_hi = 0, k_top = 0, k_lo = 0;
    double best = std::numeric_limits<double>::infinity();
    Point c[4]{};
    for (size_t i = 0; i < n; ++i) {
        const Point a = p[i], b = p[next(i)];
        const double len = std::hypot(b.x - a.x, b.y - a.y);
        // Written as a negated test so that a NaN length is skipped too, before it is used as a
        // divisor.
        if (!(len > 0)) continue;
        const Point e{(b.x - a.x) / len, (b.y - a.y) / len};
        const Point u{-e.y, e.x};  // towards the inside of a counter-clockwise hull
        auto along = [&](size_t k) { return dot({p[k].x - a.x, p[k].y - a.y}, e); };
        auto across = [&](size_t k) { return dot({p[k].x - a.x, p[k].y - a.y}, u); };
        // On the first edge the three searches are chained in ring order: farthest along, then
        // farthest across, then least along. Starting k_lo at k_top puts it on the side where the
        // distance along the edge falls.
        if (i == 0) k_hi = k_top = k_lo = next(i);
        // Each extreme is unimodal round a convex ring; a bounded walk keeps
        // a rounding wobble from looping.
        for (size_t s = 0; s < n && along(next(k_hi)) >= along(k_hi); ++s) k_hi = next(k_hi);
        if (i == 0) k_top = k_hi;
        for (size_t s = 0; s < n && across(next(k_top)) >= across(k_top); ++s) k_top = next(k_top);
        if (i == 0) k_lo = k_top;
        for (size_t s = 0; s < n && along(next(k_lo)) <= along(k_lo); ++s) k_lo = next(k_lo);
        const double lo = along(k_lo), hi = along(k_hi), top = across(k_top);
        const double area_i = (hi - lo) * top;
        // With the strict comparison the earliest edge wins a tie, and a NaN area is not taken.
        if (area_i < best) {
            best = area_i;
            const Point p0{a.x + e.x * lo, a.y + e.y * lo}, p1{a.x + e.x * hi, a.y + e.y * hi};
            c[0] = p0;
            c[1] = p1;
            c[2] = {p1.x + u.x * top, p1.y + u.y * top};
            c[3] = {p0.x + u.x * top, p0.y + u.y * top};
        }
    }
    // No edge gave a usable area, so the corners were not set and the hull is returned instead.
    if (!(best < std::numeric_limits<double>::infinity())) return hull;
    const Point shell[] = {c[0], c[1], c[2], c[3], c[0]};
    return polygon(ctx, shell);
}

// At 90 degrees the computed cosine is about 6.1e-17 rather than 0. Setting it to 0 keeps
// right-angle turns exact: (1, 0) goes to (0, 1) with no residue in x.
Rotation::Rotation(double degrees) {
    const double a = degrees * M_PI / 180.0;
    cosp = std::cos(a);
    sinp = std::sin(a);
    if (std::fabs(cosp) < 2.5e-16) cosp = 0.0;
    if (std::fabs(sinp) < 2.5e-16) sinp = 0.0;
}

Point Rotation::operator()(Point p) const {
    // The offsets of a rotation about (0, 0) are +0.0; adding them turns a
    // negative zero positive, as the library's transform does.
    const double xp = cosp * p.x + (-sinp) * p.y + 0.0;
    const double yp = sinp * p.x + cosp * p.y + 0.0;
    return {xp, yp};
}

namespace {
int rotate_xy(double* x, double* y, void* self) {
    // Both coordinates are read before either is written, as the new y depends on the old x.
    const Point p = (*static_cast<const Rotation*>(self))({*x, *y});
    *x = p.x;
    *y = p.y;
    // A return of 1 tells GEOS that the point was transformed; 0 would report a failure.
    return 1;
}
}  // namespace

Geom rotate(Ref g, double degrees) {
    if (is_empty(g)) return clone(g);
    Rotation rot(degrees);
    // GEOS calls rotate_xy for the points before this call returns, so passing the address of the
    // local rot is enough. The result is a new geometry and g stays as it was.
    return Geom(g.ctx, GEOSGeom_transformXY_r(g.ctx, g.g, &rotate_xy, &rot));
}

Prepared::Prepared(Ref g) : ctx_(g.ctx), p_(GEOSPrepare_r(g.ctx, g.g)) {
    if (!p_) ctx_.fail("GEOS: cannot prepare a geometry");
}

Prepared::~Prepared() { GEOSPreparedGeom_destroy_r(ctx_, p_); }

// The prepared geometry is the covering side and other the covered one. A point on the boundary
// passes here but not in contains, which needs some of other in the interior.
bool Prepared::covers(Ref other) const {
    return answer(ctx_, GEOSPreparedCovers_r(ctx_, p_, other.g), "GEOS: covers failed");
}

bool Prepared::contains(Ref other) const {
    return answer(ctx_, GEOSPreparedContains_r(ctx_, p_, other.g), "GEOS: contains failed");
}

StrTree::StrTree(const Context& ctx, std::span<const Ref> geoms) : ctx_(ctx), t_(GEOSSTRtree_create_r(ctx, 10)) {
    if (!t_) ctx_.fail("GEOS: cannot create an index");
    // The tree stores addresses of elements of ids_, so the vector gets its full size before the
    // first insertion and must not grow afterwards.
    ids_.resize(geoms.size());
    for (size_t i = 0; i < geoms.size(); ++i) {
        // The position in geoms is the value a query reports. Skipped empty geometries keep their
        // number, so the later indices still match the input.
        ids_[i] = i;
        // Empty geometries have no box and are never found.
        if (!is_empty(geoms[i])) GEOSSTRtree_insert_r(ctx_, t_, geoms[i].g, &ids_[i]);
    }
}

StrTree::~StrTree() { GEOSSTRtree_destroy_r(ctx_, t_); }

std::vector<std::size_t> StrTree::query(Ref g) const {
    std::vector<std::size_t> out;
    if (is_empty(g)) return out;
    // GEOS calls back once per item whose box meets that of g. The lambda captures nothing, as a C
    // callback requires, and reaches the result through the last argument. Hits are candidates by
    // box alone; the shapes themselves may still be apart.
    GEOSSTRtree_query_r(
        ctx_, t_, g.g,
        [](void* item, void* hits) {
            static_cast<std::vector<std::size_t>*>(hits)->push_back(*static_cast<const std::size_t*>(item));
        },
        &out);
    // The tree reports items in the order of its nodes, so sorting restores the input order and
    // makes results repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::size_t> StrTree::query(const Bounds& box) const {
    // The box becomes a real polygon because the tree takes a geometry as its probe. Its bounding
    // box is the box itself, so the search is the same.
    Geom probe = rectangle(ctx_, box);
    return query(probe);
}

}  // namespace brenmil::geos
