// Binding helpers shared by the extension modules: Python truth values and
// numbers, and records made with the standard record facility.
#pragma once

#include <nanobind/nanobind.h>

#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <vector>

namespace brenmil::py {

namespace nb = nanobind;

// fn() with the interpreter lock let go, for core work on data converted
// before: the host's other threads run meanwhile. Whatever the work reaches
// of the host's (a writer, a cache, the configuration) takes the lock again
// for that call.
template <class F>
decltype(auto) unlocked(F&& fn) {
    nb::gil_scoped_release release;
    return fn();
}

// Work on fewer items (points, geometries) than this is done with the lock
// held. Taking the lock back waits for a busy thread's turn (up to the
// interpreter's switch interval, 5 ms): a host that calls a function once
// per contour would wait that long at every call for a few microseconds of
// work let go.
inline constexpr size_t kUnlockedMin = 256;

// fn(), with the lock let go when the work is on `items` of at least
// kUnlockedMin.
template <class F>
decltype(auto) unlocked_for(size_t items, F&& fn) {
    if (items < kUnlockedMin) return fn();
    nb::gil_scoped_release release;
    return fn();
}

// bool(h), with Python's own rules (0, 0.0, None and empty sequences are
// false; NaN is true).
inline bool truthy(nb::handle h) {
    int r = PyObject_IsTrue(h.ptr());
    if (r < 0) nb::raise_python_error();
    return r != 0;
}

// `a or b` for values: a when it tests true, else b.
inline nb::object either(nb::handle a, nb::handle b) { return nb::borrow(truthy(a) ? a : b); }

// float(h) for a Python number.
inline double to_double(nb::handle h) {
    double v = PyFloat_AsDouble(h.ptr());
    if (v == -1.0 && PyErr_Occurred()) nb::raise_python_error();
    return v;
}

// int(h): truncation toward zero, the caller's own int kept as it is.
inline nb::object to_int(nb::handle h) {
    if (PyLong_CheckExact(h.ptr())) return nb::borrow(h);
    PyObject* r = PyNumber_Long(h.ptr());
    if (!r) nb::raise_python_error();
    return nb::steal(r);
}

// A float (or float subclass) that is NaN or infinite.
inline bool non_finite(nb::handle h) { return PyFloat_Check(h.ptr()) && !std::isfinite(PyFloat_AS_DOUBLE(h.ptr())); }

// Every element of a sequence as a float.
inline std::vector<double> doubles(nb::handle seq) {
    std::vector<double> out;
    for (nb::handle item : seq) out.push_back(to_double(item));
    return out;
}

// A list of floats, in order.
inline nb::list float_list(const std::vector<double>& xs) {
    nb::list out;
    for (double x : xs) out.append(nb::float_(x));
    return out;
}

// One field of a record: name, annotation, and a default (a value, a list
// made afresh per record, or none for a required field).
struct Field {
    enum Kind { Required, Value, FreshList };
    const char* name;
    const char* type;
    Kind kind = Required;
    nb::object value{};
};

// A plain value record made with dataclasses.make_dataclass: generated
// constructor, field-wise equality, printable form, unhashable, not frozen.
inline nb::object make_record(const char* name, std::initializer_list<Field> fields, nb::dict ns, const char* module) {
    nb::module_ dc = nb::module_::import_("dataclasses");
    nb::object field = dc.attr("field");
    nb::list specs;
    for (const Field& f : fields) {
        if (f.kind == Field::Required) specs.append(nb::make_tuple(f.name, f.type));
        else if (f.kind == Field::Value) specs.append(nb::make_tuple(f.name, f.type, f.value));
        else
            specs.append(nb::make_tuple(
                f.name, f.type, field(nb::arg("default_factory") = nb::module_::import_("builtins").attr("list"))));
    }
    return dc.attr("make_dataclass")(name, specs, nb::arg("namespace") = ns, nb::arg("module") = module);
}

// A message type: a plain str subclass with a documentation text and no
// fields, told apart from other messages only by its type.
inline nb::object message_type(const char* name, const char* doc, const char* module) {
    nb::dict ns;
    ns["__doc__"] = doc;
    ns["__module__"] = module;
    ns["__slots__"] = nb::tuple();
    nb::handle str_type = reinterpret_cast<PyObject*>(&PyUnicode_Type);
    return nb::handle(reinterpret_cast<PyObject*>(&PyType_Type))(name, nb::make_tuple(str_type), ns);
}

}  // namespace brenmil::py
