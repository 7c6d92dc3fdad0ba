// brenmil.toolpath: loading binds the names the functions rely on, the
// records, the functions with their configuration defaults, and the contour
// cache, in this order; any missing module or configuration name fails it.
#include "common/py/module.hpp"
#include "common/py/errors.hpp"
#include "common/py/job.hpp"
#include "common/py/shapely.hpp"
#include "toolpath/py/bindings.hpp"

namespace nb = nanobind;

namespace brenmil::toolpath::bind {

namespace {
nb::handle g_config;
}

nb::handle config() { return g_config; }

}  // namespace brenmil::toolpath::bind

BRENMIL_MODULE(toolpath, m) {
    using namespace brenmil::toolpath::bind;
    brenmil::py::register_library_errors();
    m.attr("bisect") = nb::module_::import_("bisect");
    m.attr("math") = nb::module_::import_("math");
    nb::module_ dc = nb::module_::import_("dataclasses");
    m.attr("dataclass") = dc.attr("dataclass");
    m.attr("field") = dc.attr("field");
    m.attr("replace") = dc.attr("replace");
    m.attr("STRtree") = nb::module_::import_("shapely").attr("STRtree");
    brenmil::py::use_shapely_geos();
    nb::module_ geometry = nb::module_::import_("shapely.geometry");
    for (const char* name : {"LineString", "Point", "Polygon", "box"}) m.attr(name) = geometry.attr(name);
    m.attr("unary_union") = nb::module_::import_("shapely.ops").attr("unary_union");

    nb::module_ C = nb::module_::import_("brenmil.config");
    m.attr("C") = C;
    g_config = C.release();
    set_job_config(g_config);
    register_job_errors();
    nb::module_ tw = nb::module_::import_("brenmil.tapwriter");
    m.attr("TapWriter") = tw.attr("TapWriter");
    m.attr("num") = tw.attr("num");

    define_settings(m);
    define_job(m);
    define_skin(m);
    define_contour(m);
    define_writer(m);
    define_order(m);
    define_framing(m);
    define_cut_loop(m);
    define_checks(m);
    define_generate(m);
}
