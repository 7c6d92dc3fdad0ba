// brenmil.pocket: pocket clearing.
#include <nanobind/nanobind.h>

#include "common/py/errors.hpp"

namespace nb = nanobind;

NB_MODULE(pocket, m) {
    m.doc() = "Выборка карманов.";
    // Runs during import, before Python can use the module.
    brenmil::py::register_library_errors();
}
