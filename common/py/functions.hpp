// Functions and methods with the documentation the host expects of them.
//
// nanobind's functions put a signature line before their documentation
// text. Functions defined here are the interpreter's own built-in functions
// that forward to the nanobind function, so `__doc__` is exactly the given
// text (None when there is none) and the signature is where introspection
// reads it (`__text_signature__`).
#pragma once

#include <nanobind/nanobind.h>

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>

namespace brenmil::py {

namespace nb = nanobind;

namespace detail {

// The interpreter calls a built-in with its module, not with the function
// itself, so each built-in gets a call slot of its own that knows which
// nanobind function to call.
constexpr std::size_t kSlots = 256;
inline PyObject* g_impl[kSlots];
inline std::size_t g_used = 0;

template <std::size_t I>
PyObject* call_slot(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return PyObject_Vectorcall(g_impl[I], args, static_cast<std::size_t>(nargs), kwnames);
}

using FastCall = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

template <std::size_t... I>
constexpr std::array<FastCall, kSlots> slot_table(std::index_sequence<I...>) {
    return {&call_slot<I>...};
}
inline constexpr auto kCallSlots = slot_table(std::make_index_sequence<kSlots>{});

// A built-in function named `name` with parameters `params` ("(a, b=1)")
// and text `doc` that calls `impl`; bound to `self` (the module, or none).
// The definition lives as long as the process, as the interpreter requires.
inline nb::object builtin(const char* name, const std::string& params, const char* doc, nb::handle impl,
                          nb::handle self, nb::handle module_name) {
    if (g_used == kSlots) throw std::length_error("too many built-in functions in one module");
    const std::size_t slot = g_used++;
    g_impl[slot] = nb::borrow(impl).release().ptr();
    // "name(params)\n--\n\n" is where the interpreter keeps a built-in's
    // signature; what follows is its documentation.
    const auto* text = new std::string(std::string(name) + params + "\n--\n\n" + (doc ? doc : ""));
    auto* def = new PyMethodDef{name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(kCallSlots[slot])),
                                METH_FASTCALL | METH_KEYWORDS, text->c_str()};
    PyObject* f = PyCFunction_NewEx(def, self.ptr(), module_name.ptr());
    if (!f) nb::raise_python_error();
    return nb::steal(f);
}

}  // namespace detail

// Defines m.name as a function with this parameter list and documentation
// text (nullptr: none); `extra` are nanobind's argument annotations.
template <typename F, typename... Extra>
void def(nb::module_& m, const char* name, const std::string& params, const char* doc, F&& f,
         const Extra&... extra) {
    nb::object impl = nb::cpp_function(std::forward<F>(f), nb::name(name), extra...);
    m.attr(name) = detail::builtin(name, params, doc, impl, m, m.attr("__name__"));
}

// A method for a record's namespace (bound to the instance on attribute
// access); `params` names the instance first, as in "(self, kind)".
template <typename F, typename... Extra>
nb::object method(const char* name, const std::string& params, const char* doc, F&& f, const Extra&... extra) {
    nb::object impl = nb::cpp_function(std::forward<F>(f), nb::is_method(), nb::name(name), extra...);
    PyObject* m = PyInstanceMethod_New(detail::builtin(name, params, doc, impl, nb::handle(), nb::handle()).ptr());
    if (!m) nb::raise_python_error();
    return nb::steal(m);
}

// A read-only property computed from the instance, with this documentation.
template <typename F>
nb::object property(const char* doc, F&& f) {
    nb::object get = nb::cpp_function(std::forward<F>(f));
    return nb::module_::import_("builtins").attr("property")(get, nb::none(), nb::none(), doc);
}

}  // namespace brenmil::py
