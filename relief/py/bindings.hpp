// What the two kernel modules share at the boundary with the interpreter:
// buffers held without a copy for the whole call, scalars and unpacked
// iterables converted in argument order, and the block loop that asks the
// stop token and lets other threads run while a block is computed.
#pragma once

#include <nanobind/nanobind.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <exception>

#include "common/py/errors.hpp"
#include "common/py/py.hpp"

namespace brenmil::relief::bind {

namespace nb = nanobind;

// Sets a Python error of this type and leaves the call.
[[noreturn]] inline void fail(PyObject* type, const char* text) {
    PyErr_SetString(type, text);
    nb::raise_python_error();
}

enum class Elem { f32, f64, u8, i32, i64 };

// One array argument, held through the buffer protocol from the check to the
// end of the call. None stands for an empty array: every extent 0, no data.
class Buffer {
public:
    Buffer() = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() {
        if (held_) PyBuffer_Release(&view_);
    }

    // Takes obj as an array of this element type and number of dimensions,
    // C-contiguous, and writable when the kernel writes it; anything else is
    // refused, never converted (a converted copy would not be the caller's).
    void take(PyObject* obj, const char* name, Elem elem, int ndim, bool writable) {
        ndim_ = ndim;
        if (obj == Py_None) return;
        if (PyObject_GetBuffer(obj, &view_, PyBUF_RECORDS_RO) != 0) nb::raise_python_error();
        held_ = true;
        const char* format = view_.format ? view_.format : "B";
        if (!element_matches(elem)) {
            PyErr_Format(PyExc_TypeError, "%s: expected %s elements, got format '%s' of %zd bytes", name,
                         elem_name(elem), format, view_.itemsize);
            nb::raise_python_error();
        }
        if (view_.ndim != ndim) {
            PyErr_Format(PyExc_TypeError, "%s: expected %d dimensions, got %d", name, ndim, view_.ndim);
            nb::raise_python_error();
        }
        if (!PyBuffer_IsContiguous(&view_, 'C')) {
            PyErr_Format(PyExc_TypeError, "%s: the array is not C-contiguous", name);
            nb::raise_python_error();
        }
        if (writable && view_.readonly) {
            PyErr_Format(PyExc_TypeError, "%s: the array is read-only", name);
            nb::raise_python_error();
        }
    }

    bool none() const { return !held_; }
    std::ptrdiff_t extent(int k) const { return held_ && k < ndim_ ? view_.shape[k] : 0; }
    template <class T>
    T* data() const {
        return held_ ? static_cast<T*>(view_.buf) : nullptr;
    }

private:
    static const char* elem_name(Elem e) {
        switch (e) {
            case Elem::f32: return "float32";
            case Elem::f64: return "float64";
            case Elem::u8: return "uint8";
            case Elem::i32: return "int32";
            default: return "int64";
        }
    }

    bool element_matches(Elem e) const {
        const char* f = view_.format ? view_.format : "B";
        // Native byte order only; '@' and '=' name it, and so does the
        // platform's own endianness mark.
        const char native = PY_LITTLE_ENDIAN ? '<' : '>';
        if (*f == '@' || *f == '=' || *f == native) ++f;
        if (f[0] == '\0' || f[1] != '\0') return false;
        const char c = f[0];
        // Integers go by signedness and size: int64 is 'l' on some platforms
        // and 'q' on others.
        bool signed_int = c == 'b' || c == 'h' || c == 'i' || c == 'l' || c == 'q' || c == 'n';
        switch (e) {
            case Elem::f32: return c == 'f' && view_.itemsize == 4;
            case Elem::f64: return c == 'd' && view_.itemsize == 8;
            case Elem::u8: return c == 'B' && view_.itemsize == 1;
            case Elem::i32: return signed_int && view_.itemsize == 4;
            default: return signed_int && view_.itemsize == 8;
        }
    }

    Py_buffer view_{};
    bool held_ = false;
    int ndim_ = 0;
};

// float(obj).
inline double to_float(PyObject* obj) { return py::to_double(obj); }

// A 32-bit signed integer; an overflow error outside that range.
inline std::int32_t to_int32(PyObject* obj) {
    long v = PyLong_AsLong(obj);
    if (v == -1 && PyErr_Occurred()) nb::raise_python_error();
    if (v < INT32_MIN || v > INT32_MAX) fail(PyExc_OverflowError, "signed integer is out of the 32-bit range");
    return static_cast<std::int32_t>(v);
}

// An integer of any size; one beyond 64 bits is taken as the nearest 64-bit
// value, which fails every range check the same way.
inline std::int64_t to_int64(PyObject* obj) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(obj, &overflow);
    if (v == -1 && PyErr_Occurred()) nb::raise_python_error();
    if (overflow) return overflow > 0 ? LLONG_MAX : LLONG_MIN;
    return v;
}

// `a, b, ... = obj` for exactly n items (n <= 6), with the interpreter's own
// errors for too many or too few; each item is then converted in order.
template <class T, class Convert>
void unpack(PyObject* obj, T* out, int n, Convert convert) {
    nb::object items[6];
    nb::object it = nb::steal(PyObject_GetIter(obj));
    if (!it.is_valid()) nb::raise_python_error();
    for (int k = 0; k < n; ++k) {
        items[k] = nb::steal(PyIter_Next(it.ptr()));
        if (!items[k].is_valid()) {
            if (PyErr_Occurred()) nb::raise_python_error();
            PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected %d, got %d)", n, k);
            nb::raise_python_error();
        }
    }
    nb::object extra = nb::steal(PyIter_Next(it.ptr()));
    if (extra.is_valid()) {
        PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %d)", n);
        nb::raise_python_error();
    }
    if (PyErr_Occurred()) nb::raise_python_error();
    for (int k = 0; k < n; ++k) out[k] = convert(items[k].ptr());
}

// bool(stop.is_set()).
inline bool stop_requested(PyObject* stop) {
    nb::object r = nb::steal(PyObject_CallMethod(stop, "is_set", nullptr));
    if (!r.is_valid()) nb::raise_python_error();
    return py::truthy(r);
}

enum class Outcome { finished, stopped, failed };

// Runs items first .. last - 1 in blocks: the stop token is asked before
// every block (always when it is required, else only when it is not None),
// and each block runs without the interpreter lock. work(begin, end) returns
// false to end the loop with an error; nothing is run when there are no
// items.
template <class Work>
Outcome run_blocks(PyObject* stop, bool token_required, std::ptrdiff_t first, std::ptrdiff_t last, std::ptrdiff_t block,
                   Work&& work) {
    for (std::ptrdiff_t start = first; start < last;) {
        if ((token_required || stop != Py_None) && stop_requested(stop)) return Outcome::stopped;
        std::ptrdiff_t end = std::min(start + block, last);
        bool ok;
        {
            nb::gil_scoped_release unlocked;
            ok = work(start, end);
        }
        if (!ok) return Outcome::failed;
        start = end;
    }
    return Outcome::finished;
}

inline PyObject* result(Outcome o) { return PyBool_FromLong(o == Outcome::finished); }

// Calls body() and turns a Python error raised inside it into NULL for the
// interpreter.
template <class Body>
PyObject* guarded(Body&& body) {
    try {
        return body();
    } catch (nb::python_error& e) {
        e.restore();
        return nullptr;
    } catch (const std::exception& e) {
        if (!py::set_library_error(std::current_exception())) PyErr_SetString(PyExc_RuntimeError, e.what());
        return nullptr;
    }
}

}  // namespace brenmil::relief::bind
