// brenmil.tapwriter: the program writer and its number formatter. The C++
// writer is shared with the other modules, which write into it directly.
#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/py/errors.hpp"
#include "common/py/writer.hpp"
#include "tapwriter/tapwriter.hpp"

namespace nb = nanobind;
using brenmil::py::BoundTapWriter;

namespace {

using Lines = std::shared_ptr<const std::vector<std::string>>;

nb::str line_str(const std::string& s) { return nb::str(s.data(), s.size()); }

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
        throw nb::type_error(("line indices must be integers or slices, not " +
                              std::string(Py_TYPE(key.ptr())->tp_name)).c_str());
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
        const char* data = PyUnicode_AsUTF8AndSize(x.ptr(), &size);
        if (!data) {  // lone surrogates: no text of ours
            PyErr_Clear();
            return false;
        }
        return line.size() == static_cast<size_t>(size) && line.compare(0, line.size(), data, line.size()) == 0;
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
    throw nb::value_error((nb::repr(x).c_str() + std::string(" is not in lines")).c_str());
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

    m.def("num", [](double v) { return brenmil::num(v); }, nb::arg("v"),
          "Число, как оно пишется после буквы оси: до трёх знаков после точки, "
          "без хвостовых нулей, без «-0».");

    nb::class_<LinesIter>(m, "_LinesIterator")
        .def("__iter__", [](nb::handle self) { return nb::borrow(self); })
        .def("__next__", [](LinesIter& it) {
            if (it.at >= it.lines->size()) throw nb::stop_iteration();
            return line_str((*it.lines)[it.at++]);
        });

    nb::class_<LinesView> lines(m, "Lines", "Строки программы, записанные до сих пор (только для чтения).");
    lines.def("__len__", [](const LinesView& v) { return v.lines->size(); })
        .def("__getitem__", &item, nb::arg("index").none())
        .def("__iter__", [](const LinesView& v) { return LinesIter{v.lines}; })
        .def("__contains__",
             [](const LinesView& v, nb::handle x) {
                 for (const std::string& line : *v.lines)
                     if (same_line(line, x)) return true;
                 return false;
             },
             nb::arg("x").none())
        .def("count",
             [](const LinesView& v, nb::handle x) {
                 size_t n = 0;
                 for (const std::string& line : *v.lines) n += same_line(line, x);
                 return n;
             },
             nb::arg("value").none())
        .def("index", &index_of, nb::arg("value").none(), nb::arg("start") = 0,
             nb::arg("stop") = PY_SSIZE_T_MAX)
        .def("__eq__", &equals, nb::arg("other").none())
        .def("__ne__",
             [](const LinesView& v, nb::handle other) -> nb::object {
                 nb::object eq = equals(v, other);
                 if (eq.is(nb::handle(Py_NotImplemented))) return eq;
                 return nb::bool_(!nb::cast<bool>(eq));
             },
             nb::arg("other").none())
        .def("__repr__", [](const LinesView& v) { return nb::repr(list_of(v.lines, 0, 1, size_of(v.lines))); });
    // Equal to a list, so unhashable like one; a sequence for every test
    // that asks (isinstance, match).
    lines.attr("__hash__") = nb::none();
    nb::module_::import_("collections.abc").attr("Sequence").attr("register")(lines);

    nb::class_<BoundTapWriter>(m, "TapWriter", "Модальная запись G-кода построчно.")
        .def(nb::init<>())
        .def("move",
             [](BoundTapWriter& w, std::string_view code, std::optional<double> x, std::optional<double> y,
                std::optional<double> z, std::optional<double> f) { w.move(code, x, y, z, f); },
             nb::arg("code"), nb::kw_only(), nb::arg("x") = nb::none(), nb::arg("y") = nb::none(),
             nb::arg("z") = nb::none(), nb::arg("f") = nb::none(),
             "Строка движения G0/G1; неизменные слова не повторяются.")
        .def("raw", [](BoundTapWriter& w, std::string_view text) { w.raw(text); }, nb::arg("text"),
             "Строка как есть.")
        .def("reset_modal",
             [](BoundTapWriter& w, std::optional<double> z) {
                 if (z) w.reset_modal(*z);
                 else w.reset_modal();
             },
             nb::kw_only(), nb::arg("z") = nb::none(), "Забыть модальное состояние.")
        .def_prop_ro("x", [](const BoundTapWriter& w) { return w.x(); })
        .def_prop_ro("y", [](const BoundTapWriter& w) { return w.y(); })
        .def_prop_rw("z", [](const BoundTapWriter& w) { return w.z(); },
                     [](BoundTapWriter& w, std::optional<double> z) { w.set_z(z); }, nb::arg("z").none())
        .def_prop_ro("lines",
                     [](BoundTapWriter& w) {
                         if (!w.lines_view.is_valid()) w.lines_view = nb::cast(LinesView{w.shared_lines()});
                         return w.lines_view;
                     })
        .def("text", [](const BoundTapWriter& w) { return w.text(); }, "Вся программа.");
}
