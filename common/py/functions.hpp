// Functions and methods with the documentation the host expects of them.
//
// nanobind's functions put a signature line before their documentation
// text. Functions defined here are the interpreter's own built-in functions
// that forward to the nanobind function, so `__doc__` is exactly the given
// text (None when there is none) and the signature is where introspection
// reads it (`__text_signature__`).
#pragma once

#include <nanobind/nanobind.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace brenmil::py {

namespace nb = nanobind;

namespace detail {

// A parameter list as the interpreter binds the arguments of a function
// defined with it, so that a call that does not fit it is refused with the
// interpreter's own message ("generate() missing 1 required positional
// argument: 'job'"), before nanobind, whose refusal would be a dump of
// its signatures, sees it.
class Params {
public:
    // `params` as in a def: "(a, b=1, *, c, d=None)", also with "*args"
    // and "**kwargs"; defaults are skipped over as the text they are.
    Params(std::string func, const std::string& params) : func_(std::move(func)) {
        std::vector<std::string> items;
        std::string cur;
        int depth = 0;
        char quote = 0;
        for (std::size_t i = 1; i + 1 < params.size(); ++i) {
            const char c = params[i];
            if (quote) {
                if (c == '\\') ++i;  // the escaped character ends no quote
                else if (c == quote) quote = 0;
                continue;  // a default's text names nothing
            } else if (c == '\'' || c == '"') {
                quote = c;
                continue;
            } else if (c == '(' || c == '[' || c == '{') {
                ++depth;
            } else if (c == ')' || c == ']' || c == '}') {
                --depth;
            } else if (c == ',' && depth == 0) {
                items.push_back(cur);
                cur.clear();
                continue;
            }
            cur += c;
        }
        items.push_back(cur);
        bool kw_only = false;
        for (std::string item : items) {
            item.erase(0, item.find_first_not_of(' '));
            item.erase(item.find_last_not_of(' ') + 1);
            if (item.empty()) continue;
            if (item.rfind("**", 0) == 0) {
                var_kw_ = true;
            } else if (item[0] == '*') {
                var_args_ = item.size() > 1;
                kw_only = true;
            } else {
                const std::size_t eq = item.find('=');
                std::string name = item.substr(0, std::min(eq, item.find(':')));
                name.erase(name.find_last_not_of(' ') + 1);
                const bool required = eq == std::string::npos;
                if (names_.size() == 64) throw std::length_error("too many parameters for one built-in function");
                if (required) required_ |= Mask{1} << names_.size();
                names_.push_back(name);
                if (!kw_only) {
                    ++positional_;
                    min_positional_ += required;
                } else {
                    kw_required_ = kw_required_ || required;
                }
            }
        }
        for (const std::string& n : names_) {
            PyObject* o = PyUnicode_InternFromString(n.c_str());
            if (!o) nb::raise_python_error();
            interned_.push_back(o);
        }
    }

    // Sets the interpreter's error and returns false when the arguments do
    // not fit, in the order the interpreter checks them.
    bool fit(Py_ssize_t nargs, PyObject* kwnames) const {
        const auto given = static_cast<std::size_t>(nargs);
        // The common call: all by position, as many as there may be.
        if (!kwnames && given >= min_positional_ && (given <= positional_ || var_args_) && !kw_required_) return true;
        Mask have = given >= positional_ ? bits(positional_) : bits(given);
        std::size_t kw_only_given = 0;
        const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            PyObject* key = PyTuple_GET_ITEM(kwnames, k);
            const std::size_t i = index_of(key);
            if (i == names_.size()) {
                if (var_kw_) continue;
                PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", func_.c_str(), key);
                return false;
            }
            const Mask bit = Mask{1} << i;
            if (have & bit) {
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%U'", func_.c_str(), key);
                return false;
            }
            have |= bit;
            if (i >= positional_) ++kw_only_given;
        }
        if (given > positional_ && !var_args_) return too_many(given, kw_only_given);
        if ((required_ & ~have) == 0) return true;
        return missing(have, 0, positional_, "positional") && missing(have, positional_, names_.size(), "keyword-only");
    }

private:
    using Mask = std::uint64_t;  // one bit per parameter
    static Mask bits(std::size_t n) { return n >= 64 ? ~Mask{0} : (Mask{1} << n) - 1; }

    // The parameter a keyword names, or names_.size(). Names the caller
    // spells in the call are interned as ours are: one comparison each.
    std::size_t index_of(PyObject* key) const {
        for (std::size_t i = 0; i < interned_.size(); ++i)
            if (key == interned_[i]) return i;
        for (std::size_t i = 0; i < interned_.size(); ++i)
            if (PyUnicode_Compare(key, interned_[i]) == 0) return i;
        PyErr_Clear();
        return names_.size();
    }

    bool too_many(std::size_t given, std::size_t kw_only_given) const {
        const std::size_t defaults = positional_ - min_positional_;
        const std::string sig = defaults
                                    ? "from " + std::to_string(min_positional_) + " to " + std::to_string(positional_)
                                    : std::to_string(positional_);
        std::string kw_sig;
        if (kw_only_given)
            kw_sig = std::string(" positional argument") + (given != 1 ? "s" : "") + " (and " +
                     std::to_string(kw_only_given) + " keyword-only argument" + (kw_only_given != 1 ? "s" : "") + ")";
        PyErr_Format(PyExc_TypeError, "%s() takes %s positional argument%s but %zu%s %s given", func_.c_str(),
                     sig.c_str(), (positional_ != 1 || defaults) ? "s" : "", given, kw_sig.c_str(),
                     given == 1 && !kw_only_given ? "was" : "were");
        return false;
    }

    bool missing(Mask have, std::size_t from, std::size_t to, const char* kind) const {
        std::vector<std::string> absent;
        for (std::size_t i = from; i < to; ++i)
            if ((required_ >> i & 1) && !(have >> i & 1)) absent.push_back("'" + names_[i] + "'");
        if (absent.empty()) return true;
        std::string list = absent[0];
        for (std::size_t i = 1; i < absent.size(); ++i)
            list += (i + 1 < absent.size() ? ", " : absent.size() == 2 ? " and " : ", and ") + absent[i];
        PyErr_Format(PyExc_TypeError, "%s() missing %zu required %s argument%s: %s", func_.c_str(), absent.size(), kind,
                     absent.size() == 1 ? "" : "s", list.c_str());
        return false;
    }

    std::string func_;
    std::vector<std::string> names_;   // by position, then the keyword-only ones
    std::vector<PyObject*> interned_;  // the same names as interned strs, kept for good
    Mask required_ = 0;                // the parameters without a default
    std::size_t positional_ = 0;       // how many may be given by position
    std::size_t min_positional_ = 0;   // how many of them have no default
    bool kw_required_ = false;         // a keyword-only parameter has none
    bool var_args_ = false, var_kw_ = false;
};

// The interpreter calls a built-in with its module, not with the function
// itself, so each built-in gets a call slot of its own that knows which
// nanobind function to call, and with which parameters. A method of a
// bound class is called with its instance apart from the arguments; the
// nanobind function takes it first.
constexpr std::size_t kSlots = 256;
inline PyObject* g_impl[kSlots];
inline const Params* g_params[kSlots];
inline bool g_instance_first[kSlots];
inline std::size_t g_used = 0;

template <std::size_t I>
PyObject* call_slot(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    if (!g_instance_first[I]) {
        if (!g_params[I]->fit(nargs, kwnames)) return nullptr;
        return PyObject_Vectorcall(g_impl[I], args, static_cast<std::size_t>(nargs), kwnames);
    }
    if (!g_params[I]->fit(nargs + 1, kwnames)) return nullptr;
    const std::size_t n =
        static_cast<std::size_t>(nargs) + (kwnames ? static_cast<std::size_t>(PyTuple_GET_SIZE(kwnames)) : 0);
    PyObject* small[16];
    std::vector<PyObject*> large;
    PyObject** all = small;
    if (n + 1 > std::size(small)) {
        large.resize(n + 1);
        all = large.data();
    }
    all[0] = self;
    std::copy(args, args + n, all + 1);
    return PyObject_Vectorcall(g_impl[I], all, static_cast<std::size_t>(nargs) + 1, kwnames);
}

using FastCall = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

template <std::size_t... I>
constexpr std::array<FastCall, kSlots> slot_table(std::index_sequence<I...>) {
    return {&call_slot<I>...};
}
inline constexpr auto kCallSlots = slot_table(std::make_index_sequence<kSlots>{});

// A built-in function named `name` with parameters `params` ("(a, b=1)")
// and text `doc` that calls `impl`: bound to `self` (the module, or none),
// or, with an `owner` class, a method of it whose parameters begin with
// the instance ("(self, a)"). The definition lives as long as the process,
// as the interpreter requires.
inline nb::object builtin(const char* name, const std::string& params, const char* doc, nb::handle impl,
                          nb::handle self, nb::handle module_name, nb::handle owner = nb::handle()) {
    if (g_used == kSlots) throw std::length_error("too many built-in functions in one module");
    const std::size_t slot = g_used++;
    g_impl[slot] = nb::borrow(impl).release().ptr();
    g_params[slot] = new Params(name, params);
    g_instance_first[slot] = owner.is_valid();
    // "name(params)\n--\n\n" is where the interpreter keeps a built-in's
    // signature ("$self" for the instance of a method); what follows is its
    // documentation.
    std::string sig = params;
    if (owner.is_valid()) sig.insert(1, "$");
    const auto* text = new std::string(std::string(name) + sig + "\n--\n\n" + (doc ? doc : ""));
    auto* def = new PyMethodDef{name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(kCallSlots[slot])),
                                METH_FASTCALL | METH_KEYWORDS, text->c_str()};
    PyObject* f = owner.is_valid() ? PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(owner.ptr()), def)
                                   : PyCFunction_NewEx(def, self.ptr(), module_name.ptr());
    if (!f) nb::raise_python_error();
    return nb::steal(f);
}

}  // namespace detail

// Defines m.name as a function with this parameter list and documentation
// text (nullptr: none); `extra` are nanobind's argument annotations.
template <typename F, typename... Extra>
void def(nb::module_& m, const char* name, const std::string& params, const char* doc, F&& f, const Extra&... extra) {
    nb::object impl = nb::cpp_function(std::forward<F>(f), nb::name(name), extra...);
    m.attr(name) = detail::builtin(name, params, doc, impl, m, m.attr("__name__"));
}

// A method for a record's namespace (bound to the instance on attribute
// access); `params` names the instance first, as in "(self, kind)". The
// instance is the first argument like any other, so that what it may be is
// the method's own affair.
template <typename F, typename... Extra>
nb::object method(const char* name, const std::string& params, const char* doc, F&& f, const Extra&... extra) {
    nb::object impl = nb::cpp_function(std::forward<F>(f), nb::name(name), nb::arg("self").none(), extra...);
    PyObject* m = PyInstanceMethod_New(detail::builtin(name, params, doc, impl, nb::handle(), nb::handle()).ptr());
    if (!m) nb::raise_python_error();
    return nb::steal(m);
}

// Defines cls.name as a method of the bound C++ class: `params` names the
// instance first, as in "(self, text)", and `f` takes it first as the
// class's own type. The interpreter refuses any other object in its place
// itself, as for a method of a built-in type.
template <typename T, typename F, typename... Extra>
void method_of(nb::class_<T>& cls, const char* name, const std::string& params, const char* doc, F&& f,
               const Extra&... extra) {
    nb::object impl = nb::cpp_function(std::forward<F>(f), nb::is_method(), nb::name(name), extra...);
    cls.attr(name) = detail::builtin(name, params, doc, impl, nb::handle(), nb::handle(), cls);
}

// A read-only property computed from the instance, with this documentation.
template <typename F>
nb::object property(const char* doc, F&& f) {
    nb::object get = nb::cpp_function(std::forward<F>(f));
    return nb::module_::import_("builtins").attr("property")(get, nb::none(), nb::none(), doc);
}

}  // namespace brenmil::py
