// brenmil.tapwriter: the program writer and its number formatter. The C++
// writer is shared with the other modules, which write into it directly.
#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>
#include <nanobind/stl/vector.h>

#include "common/tapwriter.hpp"

namespace nb = nanobind;
using brenmil::TapWriter;

NB_MODULE(tapwriter, m) {
    m.doc() = "Запись управляющей программы (.tap).";

    // num checks the value itself: NaN or an infinity throws std::invalid_argument, which nanobind
    // raises as ValueError.
    m.def("num", [](double v) { return brenmil::num(v); }, nb::arg("v"),
          "Число, как оно пишется после буквы оси: до трёх знаков после точки, "
          "без хвостовых нулей, без «-0».");

    // Modal state stays in the C++ object. Assigning z also clears the remembered Z text, so the
    // next move with a Z writes it even at the same height. The lines getter returns a vector by
    // value: each read builds a new list, and editing that list leaves the program unchanged.
    nb::class_<TapWriter>(m, "TapWriter", "Модальная запись G-кода построчно.")
        .def(nb::init<>())
        .def("move",
             [](TapWriter& w, std::string_view code, std::optional<double> x, std::optional<double> y,
                std::optional<double> z, std::optional<double> f) { w.move(code, x, y, z, f); },
             nb::arg("code"), nb::kw_only(), nb::arg("x") = nb::none(), nb::arg("y") = nb::none(),
             nb::arg("z") = nb::none(), nb::arg("f") = nb::none(),
             "Строка движения G0/G1; неизменные слова не повторяются.")
        .def("raw", &TapWriter::raw, nb::arg("text"), "Строка как есть.")
        .def("reset_modal",
             [](TapWriter& w, std::optional<double> z) {
                 // Tests for presence, not for zero: z=0.0 takes the overload with a height and
                 // records "0" as the last Z text, so a following move to Z 0 omits the word. None
                 // forgets all four words but keeps the current z.
                 if (z) w.reset_modal(*z);
                 else w.reset_modal();
             },
             nb::kw_only(), nb::arg("z") = nb::none(), "Забыть модальное состояние.")
        .def_prop_ro("x", [](const TapWriter& w) { return w.x(); })
        .def_prop_ro("y", [](const TapWriter& w) { return w.y(); })
        .def_prop_rw("z", [](const TapWriter& w) { return w.z(); },
                     [](TapWriter& w, std::optional<double> z) { w.set_z(z); }, nb::arg("z").none())
        .def_prop_ro("lines", [](const TapWriter& w) { return w.lines(); })
        .def("text", &TapWriter::text, "Вся программа.");
}
