// brenmil.tapwriter: the program writer and its number formatter. The C++
// writer is shared with the other modules, which write into it directly.
#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/py/errors.hpp"
#include "common/py/functions.hpp"
#include "common/py/py.hpp"
#include "common/py/text.hpp"
#include "common/py/writer.hpp"
#include "tapwriter/tapwriter.hpp"

namespace nb = nanobind;
namespace py = brenmil::py;
using brenmil::py::BoundTapWriter;

namespace {

using Lines = std::shared_ptr<const std::vector<std::string>>;

nb::str line_str(const std::string& s) { return py::str_of(s); }

// A coordinate or feed of a move: None for a word left out, else a number
// as float() takes it.
std::optional<double> axis(nb::handle v) {
    if (v.is_none()) return std::nullopt;
    return py::to_double(v);
}

// A bound of list.index, as a list takes it: any integer, clamped.
Py_ssize_t slice_index(nb::handle v) {
    if (!PyIndex_Check(v.ptr())) throw nb::type_error("slice indices must be integers or have an __index__ method");
    const Py_ssize_t i = PyNumber_AsSsize_t(v.ptr(), nullptr);
    if (i == -1 && PyErr_Occurred()) nb::raise_python_error();
    return i;
}

// What `lines` gives: the writer's lines themselves, read in place, growing
// as the writer writes. It shares them with the writer, so it stays valid
// (and keeps its lines) after the writer is gone.
struct LinesView {
    Lines lines;
};

// Walks the lines by index, so lines written meanwhile are reached as well.
struct LinesIter {
    Lines lines;
    size_t at = 0;
};

Py_ssize_t size_of(const Lines& l) { return static_cast<Py_ssize_t>(l->size()); }

nb::list list_of(const Lines& l, Py_ssize_t start, Py_ssize_t step, Py_ssize_t count) {
    nb::list out = nb::steal<nb::list>(PyList_New(count));
    if (!out.is_valid()) nb::raise_python_error();
    for (Py_ssize_t i = 0; i < count; ++i) {
        nb::str s = line_str((*l)[static_cast<size_t>(start + i * step)]);
        PyList_SET_ITEM(out.ptr(), i, s.release().ptr());
    }
    return out;
}

nb::object item(const LinesView& v, nb::handle key) {
    const Py_ssize_t n = size_of(v.lines);
    if (PySlice_Check(key.ptr())) {
        Py_ssize_t start = 0, stop = 0, step = 0;
        if (PySlice_Unpack(key.ptr(), &start, &stop, &step) < 0) nb::raise_python_error();
        const Py_ssize_t count = PySlice_AdjustIndices(n, &start, &stop, step);
        return list_of(v.lines, start, step, count);
    }
    if (!PyIndex_Check(key.ptr()))
        throw nb::type_error(
            ("line indices must be integers or slices, not " + std::string(Py_TYPE(key.ptr())->tp_name)).c_str());
    Py_ssize_t i = PyNumber_AsSsize_t(key.ptr(), PyExc_IndexError);
    if (i == -1 && PyErr_Occurred()) nb::raise_python_error();
    if (i < 0) i += n;
    if (i < 0 || i >= n) throw nb::index_error("line index out of range");
    return line_str((*v.lines)[static_cast<size_t>(i)]);
}

// Whether a Python object is the text of a line, as str == str would tell.
bool same_line(const std::string& line, nb::handle x) {
    if (PyUnicode_CheckExact(x.ptr())) {
        Py_ssize_t size = 0;
        if (const char* data = PyUnicode_AsUTF8AndSize(x.ptr(), &size))
            return line.size() == static_cast<size_t>(size) && line.compare(0, line.size(), data, line.size()) == 0;
        // Lone surrogates: only a line with escaped bytes can read as x.
        PyErr_Clear();
    }
    const int eq = PyObject_RichCompareBool(x.ptr(), line_str(line).ptr(), Py_EQ);
    if (eq < 0) nb::raise_python_error();
    return eq == 1;
}

// list.index: the first position from start (before stop) that holds x.
size_t index_of(const LinesView& v, nb::handle x, Py_ssize_t start, Py_ssize_t stop) {
    const Py_ssize_t n = size_of(v.lines);
    auto clamp = [n](Py_ssize_t i) { return i < 0 ? std::max<Py_ssize_t>(i + n, 0) : std::min(i, n); };
    for (Py_ssize_t i = clamp(start), end = clamp(stop); i < end && i < size_of(v.lines); ++i)
        if (same_line((*v.lines)[static_cast<size_t>(i)], x)) return static_cast<size_t>(i);
    PyErr_Format(PyExc_ValueError, "%R is not in lines", x.ptr());
    throw nb::python_error();
}

// Equal to another view of the same lines and to a list of the same texts,
// as a list compares; anything else is left to the other side.
nb::object equals(const LinesView& v, nb::handle other) {
    if (LinesView* w = nullptr; nb::try_cast<LinesView*>(other, w) && w)
        return nb::bool_(v.lines == w->lines || *v.lines == *w->lines);
    if (!PyList_Check(other.ptr())) return nb::borrow(Py_NotImplemented);
    if (PyList_GET_SIZE(other.ptr()) != size_of(v.lines)) return nb::bool_(false);
    for (Py_ssize_t i = 0; i < size_of(v.lines); ++i) {
        // An item's comparison may run Python code that changes the list.
        if (i >= PyList_GET_SIZE(other.ptr())) return nb::bool_(false);
        nb::object x = nb::borrow(PyList_GET_ITEM(other.ptr(), i));
        if (!same_line((*v.lines)[static_cast<size_t>(i)], x)) return nb::bool_(false);
    }
    return nb::bool_(PyList_GET_SIZE(other.ptr()) == size_of(v.lines));
}

}  // namespace

NB_MODULE(tapwriter, m) {
    m.doc() = "Запись управляющей программы (.tap).";
    brenmil::py::register_library_errors();
    auto arg = [](const char* name) { return nb::arg(name).none(); };

    py::def(
        m, "num", "(v)",
        "Число, как оно пишется после буквы оси: до трёх знаков после точки, "
        "без хвостовых нулей, без «-0».",
        [](nb::handle v) { return py::str_of(brenmil::num(py::to_double(v))); }, arg("v"));

    nb::class_<LinesIter> iter(m, "_LinesIterator");
    py::method_of(iter, "__iter__", "(self)", nullptr, [](nb::handle self) { return nb::borrow(self); });
    py::method_of(iter, "__next__", "(self)", nullptr, [](LinesIter& it) {
        if (it.at >= it.lines->size()) throw nb::stop_iteration();
        return line_str((*it.lines)[it.at++]);
    });

    nb::class_<LinesView> lines(m, "Lines", "Строки программы, записанные до сих пор (только для чтения).");
    py::method_of(lines, "__len__", "(self)", nullptr, [](const LinesView& v) { return v.lines->size(); });
    py::method_of(lines, "__getitem__", "(self, index)", nullptr, &item, arg("index"));
    py::method_of(lines, "__iter__", "(self)", nullptr, [](const LinesView& v) { return LinesIter{v.lines}; });
    py::method_of(
        lines, "__contains__", "(self, x)", nullptr,
        [](const LinesView& v, nb::handle x) {
            for (const std::string& line : *v.lines)
                if (same_line(line, x)) return true;
            return false;
        },
        arg("x"));
    py::method_of(
        lines, "count", "(self, value)", nullptr,
        [](const LinesView& v, nb::handle x) {
            size_t n = 0;
            for (const std::string& line : *v.lines) n += same_line(line, x);
            return n;
        },
        arg("value"));
    py::method_of(
        lines, "index", "(self, value, start=0, stop=9223372036854775807)", nullptr,
        [](const LinesView& v, nb::handle x, nb::handle start, nb::handle stop) {
            return index_of(v, x, slice_index(start), slice_index(stop));
        },
        arg("value"), arg("start") = 0, arg("stop") = PY_SSIZE_T_MAX);
    py::method_of(lines, "__eq__", "(self, other)", nullptr, &equals, arg("other"));
    py::method_of(
        lines, "__ne__", "(self, other)", nullptr,
        [](const LinesView& v, nb::handle other) -> nb::object {
            nb::object eq = equals(v, other);
            if (eq.is(nb::handle(Py_NotImplemented))) return eq;
            return nb::bool_(!py::truthy(eq));
        },
        arg("other"));
    py::method_of(lines, "__repr__", "(self)", nullptr,
                  [](const LinesView& v) { return nb::repr(list_of(v.lines, 0, 1, size_of(v.lines))); });
    // Equal to a list, so unhashable like one; a sequence for every test
    // that asks (isinstance, match).
    lines.attr("__hash__") = nb::none();
    nb::module_::import_("collections.abc").attr("Sequence").attr("register")(lines);

    nb::class_<BoundTapWriter> tw(m, "TapWriter", "Модальная запись G-кода построчно.");
    // Made in place by nanobind; whatever it is given is refused as object()
    // refuses it.
    tw.def("__init__", [](BoundTapWriter* self, nb::args args, nb::kwargs kw) {
        if (nb::len(args) || nb::len(kw)) throw nb::type_error("TapWriter() takes no arguments");
        new (self) BoundTapWriter();
    });
    py::method_of(
        tw, "move", "(self, code, *, x=None, y=None, z=None, f=None)",
        "Строка движения G0/G1; неизменные слова не повторяются.",
        [](BoundTapWriter& w, nb::handle code, nb::handle x, nb::handle y, nb::handle z, nb::handle f) {
            const std::string c = py::utf8_arg(code, "move", "code");
            w.move(c, axis(x), axis(y), axis(z), axis(f));
        },
        arg("code"), nb::kw_only(), arg("x") = nb::none(), arg("y") = nb::none(), arg("z") = nb::none(),
        arg("f") = nb::none());
    py::method_of(
        tw, "raw", "(self, text)", "Строка как есть.",
        [](BoundTapWriter& w, nb::handle text) { w.raw(py::utf8_arg(text, "raw")); }, arg("text"));
    py::method_of(
        tw, "reset_modal", "(self, *, z=None)", "Забыть модальное состояние.",
        [](BoundTapWriter& w, nb::handle z) {
            if (z.is_none()) w.reset_modal();
            else w.reset_modal(py::to_double(z));
        },
        nb::kw_only(), arg("z") = nb::none());
    tw.def_prop_ro("x", [](const BoundTapWriter& w) { return w.x(); })
        .def_prop_ro("y", [](const BoundTapWriter& w) { return w.y(); })
        .def_prop_rw(
            "z", [](const BoundTapWriter& w) { return w.z(); },
            [](BoundTapWriter& w, nb::handle z) { w.set_z(axis(z)); }, nb::arg("z").none())
        .def_prop_ro("lines", [](BoundTapWriter& w) {
            if (!w.lines_view.is_valid()) w.lines_view = nb::cast(LinesView{w.shared_lines()});
            return w.lines_view;
        });
    py::method_of(tw, "text", "(self)", "Вся программа.", [](const BoundTapWriter& w) { return py::str_of(w.text()); });
}
