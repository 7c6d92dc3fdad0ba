// Text between the interpreter and the core, for every extension module.
//
// The core holds text as UTF-8 bytes with their length; any byte, a NUL
// included, is part of it. A str with lone surrogates (a file name that
// was decoded with escapes) cannot be UTF-8: it crosses with its escaped
// bytes, and those bytes come back as the very surrogates they were, so the
// host gets its own text back and no conversion fails on a name.
#pragma once

#include <nanobind/nanobind.h>

#include <string>
#include <string_view>

namespace brenmil::py {

namespace nb = nanobind;

// A str (or str subclass) as UTF-8. Its lone surrogates in U+DC80..U+DCFF
// become the bytes they escape; any other surrogate is written as a
// backslash escape.
inline std::string utf8(nb::handle s) {
    Py_ssize_t size = 0;
    if (const char* data = PyUnicode_AsUTF8AndSize(s.ptr(), &size)) return std::string(data, static_cast<size_t>(size));
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) nb::raise_python_error();
    PyErr_Clear();
    PyObject* bytes = PyUnicode_AsEncodedString(s.ptr(), "utf-8", "surrogateescape");
    if (!bytes) {
        PyErr_Clear();
        bytes = PyUnicode_AsEncodedString(s.ptr(), "utf-8", "backslashreplace");
    }
    if (!bytes) nb::raise_python_error();
    nb::object held = nb::steal(bytes);
    return std::string(PyBytes_AS_STRING(bytes), static_cast<size_t>(PyBytes_GET_SIZE(bytes)));
}

// str(v) as UTF-8, the same way.
inline std::string text_of(nb::handle v) { return utf8(nb::str(v)); }

// An argument of function `func` (named `name`, or none) as UTF-8: a str,
// or the interpreter's own type error for anything else ("raw() argument
// must be str, not int").
inline std::string utf8_arg(nb::handle v, const char* func, const char* name = nullptr) {
    if (!PyUnicode_Check(v.ptr())) {
        const char* type = v.is_none() ? "None" : Py_TYPE(v.ptr())->tp_name;
        const std::string what = name ? std::string("argument '") + name + "'" : std::string("argument");
        throw nb::type_error((std::string(func) + "() " + what + " must be str, not " + type).c_str());
    }
    return utf8(v);
}

// The core's text as a str: valid UTF-8 as it reads, and every byte that is
// no part of valid UTF-8 as the lone surrogate that escapes it, as utf8 read
// it.
inline nb::str str_of(std::string_view s) {
    PyObject* o = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogateescape");
    if (!o) nb::raise_python_error();
    return nb::steal<nb::str>(o);
}

}  // namespace brenmil::py
