// brenmil.pocket: pocket clearing.
#include <nanobind/nanobind.h>

namespace nb = nanobind;

NB_MODULE(pocket, m) { m.doc() = "Выборка карманов."; }
