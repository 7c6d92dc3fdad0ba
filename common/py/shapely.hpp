// The bridge between the host's shapely geometries and the core's GEOS
// geometries. The core runs shapely's own GEOS library; geometries cross as
// well-known binary, and rings as their coordinate arrays, both exact to the
// last bit and 2D.
#pragma once

#include <nanobind/nanobind.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <span>
#include <string>
#include <vector>

#include "common/geos.hpp"
#include "common/point.hpp"
#include "common/py/py.hpp"

namespace brenmil::py {

namespace nb = nanobind;

static_assert(sizeof(Point) == 2 * sizeof(double), "points are read as rows of two doubles");

namespace detail {

// The library's functions and types the bridge calls, looked up once.
struct Shapely {
    nb::handle to_wkb, from_wkb, get_coordinates, polygon;
};

inline const Shapely& shapely() {
    static const Shapely s = [] {
        nb::module_ m = nb::module_::import_("shapely");
        auto get = [&](const char* name) { return nb::object(m.attr(name)).release(); };
        return Shapely{get("to_wkb"), get("from_wkb"), get("get_coordinates"), get("Polygon")};
    }();
    return s;
}

// A C-contiguous buffer of doubles, released on every path.
class DoubleRows {
public:
    explicit DoubleRows(nb::handle array) {
        if (PyObject_GetBuffer(array.ptr(), &view_, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0) nb::raise_python_error();
        const char* f = view_.format ? view_.format : "B";
        if (*f == '<' || *f == '=' || *f == '@') ++f;
        if (view_.ndim != 2 || view_.shape[1] != 2 || view_.itemsize != 8 || std::strcmp(f, "d") != 0) {
            PyBuffer_Release(&view_);
            throw nb::type_error("expected an (n, 2) array of floats");
        }
    }
    ~DoubleRows() { PyBuffer_Release(&view_); }
    DoubleRows(const DoubleRows&) = delete;
    DoubleRows& operator=(const DoubleRows&) = delete;

    size_t rows() const { return static_cast<size_t>(view_.shape[0]); }
    const double* data() const { return static_cast<const double*>(view_.buf); }

private:
    Py_buffer view_{};
};

// The library passes None through as a missing geometry; where one is
// required it is refused in the library's own words for what is no geometry.
inline constexpr const char* kNotGeometry =
    "One of the arguments is of incorrect type. Please provide only Geometry objects.";

}  // namespace detail

// Points the core at the GEOS library that shapely runs (the one its
// extension module was linked with, already in the process). A module that
// uses GEOS calls this while it loads, before any geometry is made.
inline void use_shapely_geos() {
    nb::object lib = nb::module_::import_("shapely.lib");
    // The file's name as the file system spells it, whatever its bytes.
    PyObject* file = PyUnicode_EncodeFSDefault(nb::object(lib.attr("__file__")).ptr());
    if (!file) nb::raise_python_error();
    nb::object held = nb::steal(file);
    geos::use_library(
        geos::library_of(std::string(PyBytes_AS_STRING(file), static_cast<size_t>(PyBytes_GET_SIZE(file)))), true);
}

// A shapely geometry in GEOS, through its well-known binary.
inline geos::Geom to_geos(const geos::Context& ctx, nb::handle geom) {
    nb::object wkb = detail::shapely().to_wkb(geom, false, 2);
    if (!PyBytes_Check(wkb.ptr())) throw nb::type_error(detail::kNotGeometry);
    char* data = nullptr;
    Py_ssize_t n = 0;
    if (PyBytes_AsStringAndSize(wkb.ptr(), &data, &n) != 0) nb::raise_python_error();
    return geos::from_wkb(ctx, {reinterpret_cast<const std::uint8_t*>(data), static_cast<size_t>(n)});
}

// Every shapely geometry of a list or tuple in GEOS, in its order. The
// library makes the well-known binary of a block of them in one call; each
// block is read with the interpreter lock let go (its blobs are held here
// alone, and bytes never change), so a long list gives the host's other
// threads a turn between blocks. A geometry that is none is refused once
// those before it are read, as the library refuses anything else that is no
// geometry.
inline std::vector<geos::Geom> to_geos_all(const geos::Context& ctx, nb::handle seq) {
    constexpr Py_ssize_t kBlock = 512;
    std::vector<geos::Geom> out;
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.ptr());
    if (n == 0) return out;
    out.reserve(static_cast<size_t>(n));
    const geos::WkbReader reader(ctx);
    std::vector<std::span<const std::uint8_t>> wkbs;
    for (Py_ssize_t at = 0; at < n; at += kBlock) {
        nb::object block = nb::borrow(seq);
        if (n > kBlock) {
            PyObject* slice = PySequence_GetSlice(seq.ptr(), at, std::min(n, at + kBlock));
            if (!slice) nb::raise_python_error();
            block = nb::steal(slice);
        }
        nb::object blobs = detail::shapely().to_wkb(block, false, 2).attr("tolist")();
        wkbs.clear();
        bool none = false;
        for (nb::handle wkb : blobs) {
            if (!PyBytes_Check(wkb.ptr())) {
                none = true;
                break;
            }
            char* data = nullptr;
            Py_ssize_t size = 0;
            if (PyBytes_AsStringAndSize(wkb.ptr(), &data, &size) != 0) nb::raise_python_error();
            wkbs.push_back({reinterpret_cast<const std::uint8_t*>(data), static_cast<size_t>(size)});
        }
        unlocked_for(wkbs.size(), [&] {
            for (std::span<const std::uint8_t> wkb : wkbs) out.push_back(reader.read(wkb));
        });
        if (none) throw nb::type_error(detail::kNotGeometry);
    }
    return out;
}

// A GEOS geometry as a new shapely geometry.
inline nb::object from_geos(geos::Ref g) {
    std::vector<std::uint8_t> wkb = geos::to_wkb(g);
    return detail::shapely().from_wkb(nb::bytes(wkb.data(), wkb.size()));
}

// The coordinates of a shapely geometry in its own order (for a ring, the
// closing repeat included): the library's coordinate array, read as it is.
inline Ring coordinates(nb::handle geom) {
    nb::object arr = detail::shapely().get_coordinates(geom);
    detail::DoubleRows rows(arr);
    Ring out(rows.rows());
    // An empty geometry has no rows, and its buffer and out.data() may both
    // be null, which memcpy must never be given.
    if (!out.empty()) std::memcpy(static_cast<void*>(out.data()), rows.data(), out.size() * sizeof(Point));
    return out;
}

// The coordinates of a polygon's exterior ring, as `poly.exterior` has them.
inline Ring exterior_coordinates(nb::handle poly) {
    if (Py_TYPE(poly.ptr()) == reinterpret_cast<PyTypeObject*>(detail::shapely().polygon.ptr())) {
        // A polygon's coordinates are its exterior's, then its holes'. The
        // exterior closes at the first repeat of its first point: when that
        // is the last row there are no holes, and one call has read it all.
        Ring all = coordinates(poly);
        size_t close = 1;
        while (close < all.size() && !(all[close] == all[0])) ++close;
        if (all.empty() || close + 1 == all.size()) return all;
    }
    return coordinates(poly.attr("exterior"));
}

// A buffer's segments per quarter circle as shapely takes them: a scalar
// made a C int by numpy, with numpy's errors for what does not fit (an int
// beyond 32 bits, NaN, infinity) and shapely's for what is no scalar.
inline int quad_segs_of(nb::handle v) {
    if (PyLong_CheckExact(v.ptr())) {
        int overflow = 0;
        const long long n = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
        if (!overflow && n >= INT32_MIN && n <= INT32_MAX) return static_cast<int>(n);
    }
    nb::module_ np = nb::module_::import_("numpy");
    if (!truthy(np.attr("isscalar")(v))) throw nb::type_error("quad_segs only accepts scalar values");
    nb::object c = np.attr("intc")(v);
    const long n = PyLong_AsLong(nb::int_(c).ptr());
    if (n == -1 && PyErr_Occurred()) nb::raise_python_error();
    return static_cast<int>(n);
}

// GEOS's errors reach Python as the library's own exception type.
inline void register_geos_errors() {
    static nb::handle type = nb::object(nb::module_::import_("shapely.errors").attr("GEOSException")).release();
    nb::register_exception_translator([](const std::exception_ptr& p, void*) {
        try {
            std::rethrow_exception(p);
        } catch (const geos::Error& e) {
            PyErr_SetString(type.ptr(), e.what());
        }
    });
}

}  // namespace brenmil::py
