// Pieces of the pocket module's binding, called in load order by module.cpp.
#pragma once

#include <nanobind/nanobind.h>

namespace brenmil::pocket::bind {

namespace nb = nanobind;

// The configuration module, as bound at load (read at call time through it).
nb::handle config();
inline nb::object cfg(const char* name) { return config().attr(name); }

// PocketRemainder, then Pocket (reads C.TOOL_D and C.POCKET_TOL now).
void define_records(nb::module_& m);
// The module's functions, in load order (the default tol of rings reads
// C.POCKET_TOL now).
void define_functions(nb::module_& m);

}  // namespace brenmil::pocket::bind
