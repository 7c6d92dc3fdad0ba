// Points crossing the boundary: read by index (x at 0, y at 1, so tuples
// and two-element lists serve alike), written as (x, y) tuples of floats.
#pragma once

#include <nanobind/nanobind.h>

#include <array>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/point.hpp"
#include "common/py/py.hpp"

namespace brenmil::py {

namespace detail {

// An exact float or int converts without running any code of the caller.
inline bool plain_number(PyObject* o) { return PyFloat_CheckExact(o) || PyLong_CheckExact(o); }

}  // namespace detail

// seq[i], as the host indexes (a negative i counts from the end).
inline nb::object item_at(nb::handle seq, Py_ssize_t i) {
    nb::object key = nb::steal(PyLong_FromSsize_t(i));
    PyObject* r = PyObject_GetItem(seq.ptr(), key.ptr());
    if (!r) nb::raise_python_error();
    return nb::steal(r);
}

// p[0], p[1] as floats.
inline Point point(nb::handle p) {
    PyObject* o = p.ptr();
    if (PyTuple_CheckExact(o) && PyTuple_GET_SIZE(o) >= 2) {
        PyObject *x = PyTuple_GET_ITEM(o, 0), *y = PyTuple_GET_ITEM(o, 1);
        if (detail::plain_number(x) && detail::plain_number(y)) return {to_double(x), to_double(y)};
    } else if (PyList_CheckExact(o) && PyList_GET_SIZE(o) >= 2) {
        PyObject *x = PyList_GET_ITEM(o, 0), *y = PyList_GET_ITEM(o, 1);
        if (detail::plain_number(x) && detail::plain_number(y)) return {to_double(x), to_double(y)};
    }
    nb::object x = item_at(p, 0);
    double vx = to_double(x);
    nb::object y = item_at(p, 1);
    return {vx, to_double(y)};
}

// The sequence itself when it is a list or a tuple, else a list of its items.
inline nb::object fast_sequence(nb::handle seq) {
    PyObject* r = PySequence_Fast(seq.ptr(), "expected a sequence of points");
    if (!r) nb::raise_python_error();
    return nb::steal(r);
}

// Every item of a list or tuple (from fast_sequence) read as a point.
inline Ring points_of(nb::handle fast) {
    Py_ssize_t n = PySequence_Fast_GET_SIZE(fast.ptr());
    Ring out;
    out.reserve(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(fast.ptr()); ++i) {
        // A pair of floats in a tuple is read in place: no code of the
        // caller can run.
        PyObject* o = PySequence_Fast_GET_ITEM(fast.ptr(), i);
        if (PyTuple_CheckExact(o) && PyTuple_GET_SIZE(o) >= 2) {
            PyObject *x = PyTuple_GET_ITEM(o, 0), *y = PyTuple_GET_ITEM(o, 1);
            if (PyFloat_CheckExact(x) && PyFloat_CheckExact(y)) {
                out.push_back({PyFloat_AS_DOUBLE(x), PyFloat_AS_DOUBLE(y)});
                continue;
            }
        }
        // Held while it is read: reading may run the caller's code.
        nb::object item = nb::borrow(PySequence_Fast_GET_ITEM(fast.ptr(), i));
        out.push_back(point(item));
    }
    return out;
}

inline Ring points(nb::handle seq) { return points_of(fast_sequence(seq)); }

// Every item of an iterable read as a point.
inline Ring points_iter(nb::handle iterable) {
    Ring out;
    for (nb::handle item : iterable) out.push_back(point(item));
    return out;
}

// `a, b, ... = v` for N names: exactly N items, else the host's unpacking
// error.
template <std::size_t N>
std::array<nb::object, N> unpack(nb::handle v) {
    PyObject* o = v.ptr();
    std::array<nb::object, N> out;
    if ((PyTuple_CheckExact(o) || PyList_CheckExact(o)) && PySequence_Fast_GET_SIZE(o) == static_cast<Py_ssize_t>(N)) {
        for (std::size_t i = 0; i < N; ++i)
            out[i] = nb::borrow(PySequence_Fast_GET_ITEM(o, static_cast<Py_ssize_t>(i)));
        return out;
    }
    PyObject* it = PyObject_GetIter(o);
    if (!it) {
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            std::string msg = std::string("cannot unpack non-iterable ") + Py_TYPE(o)->tp_name + " object";
            throw nb::type_error(msg.c_str());
        }
        nb::raise_python_error();
    }
    nb::object iter = nb::steal(it);
    for (std::size_t i = 0; i < N; ++i) {
        PyObject* item = PyIter_Next(it);
        if (!item) {
            if (PyErr_Occurred()) nb::raise_python_error();
            std::string msg =
                "not enough values to unpack (expected " + std::to_string(N) + ", got " + std::to_string(i) + ")";
            throw nb::value_error(msg.c_str());
        }
        out[i] = nb::steal(item);
    }
    PyObject* extra = PyIter_Next(it);
    if (extra) {
        Py_DECREF(extra);
        throw nb::value_error(("too many values to unpack (expected " + std::to_string(N) + ")").c_str());
    }
    if (PyErr_Occurred()) nb::raise_python_error();
    return out;
}

// `a, b = v`: exactly two items, else the host's unpacking error.
inline std::pair<nb::object, nb::object> unpack2(nb::handle v) {
    auto [a, b] = unpack<2>(v);
    return {std::move(a), std::move(b)};
}

// A point unpacked as `x, y = p`: exactly two items, else the unpacking error.
inline Point unpack_pair(nb::handle p) {
    PyObject* o = p.ptr();
    if ((PyTuple_CheckExact(o) || PyList_CheckExact(o)) && PySequence_Fast_GET_SIZE(o) == 2) {
        PyObject *x = PySequence_Fast_GET_ITEM(o, 0), *y = PySequence_Fast_GET_ITEM(o, 1);
        if (detail::plain_number(x) && detail::plain_number(y)) return {to_double(x), to_double(y)};
    }
    auto [x, y] = unpack2(p);
    return {to_double(x), to_double(y)};
}

// (x, y) as a new tuple of floats.
inline nb::object tuple_of(Point p) {
    PyObject* t = PyTuple_New(2);
    if (!t) nb::raise_python_error();
    nb::object out = nb::steal(t);
    PyObject* x = PyFloat_FromDouble(p.x);
    if (!x) nb::raise_python_error();
    PyTuple_SET_ITEM(t, 0, x);
    PyObject* y = PyFloat_FromDouble(p.y);
    if (!y) nb::raise_python_error();
    PyTuple_SET_ITEM(t, 1, y);
    // Two floats can take part in no reference cycle: the collector would
    // untrack the tuple at its first pass anyway, after walking it. Rings
    // of many thousand points make that walk a cost of its own.
    PyObject_GC_UnTrack(t);
    return out;
}

// A new list of (x, y) tuples.
inline nb::list list_of(std::span<const Point> pts) {
    PyObject* l = PyList_New(static_cast<Py_ssize_t>(pts.size()));
    if (!l) nb::raise_python_error();
    nb::list out = nb::steal<nb::list>(l);
    for (size_t i = 0; i < pts.size(); ++i)
        PyList_SET_ITEM(l, static_cast<Py_ssize_t>(i), tuple_of(pts[i]).release().ptr());
    return out;
}

}  // namespace brenmil::py
