// Pieces of the toolpath module's binding, called in load order by module.cpp.
#pragma once

#include <nanobind/nanobind.h>

#include <memory>
#include <string>

namespace brenmil::toolpath {
class LoopCache;
}

namespace brenmil::toolpath::bind {

namespace nb = nanobind;

// The configuration module, as bound at load (read at call time through it).
nb::handle config();

// A configuration value, read now.
inline nb::object cfg(const char* name) { return config().attr(name); }

// CutSettings (reads its configuration defaults now).
void define_settings(nb::module_& m);
// pass_levels, Job and Result, in that order.
void define_job(nb::module_& m);
// SkinBlocker and _skin_levels.
void define_skin(nb::module_& m);
// The contour geometry functions (reads C.OUTER_JOIN, then C.EDGE_MIN, now).
void define_contour(nb::module_& m);
// _write_moves: the core's way into a program writer.
void define_writer(nb::module_& m);
// The cutting order (reads C.ORDER_SIZE_K now).
void define_order(nb::module_& m);
// The program framing (reads C.Z_SAFE, then C.AIR_SPINDLE, now).
void define_framing(nb::module_& m);
// _Rec, _cut_loop and cut_loop, then the empty contour cache _LOOPS.
void define_cut_loop(nb::module_& m);
// For binding code that cuts contours from C++ (core cut_loop): the
// module's `_LOOPS` as it stands now, as the core's cache, and the job's
// printable form that keys its cuts.
std::unique_ptr<LoopCache> loop_cache();
std::string job_text(nb::handle job);
// The sheet checks (read their configuration at every call).
void define_checks(nb::module_& m);
// generate, the driver of one program.
void define_generate(nb::module_& m);

}  // namespace brenmil::toolpath::bind
