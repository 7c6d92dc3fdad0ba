// brenmil.pocket: loading binds the services the functions rely on, the
// message type and the pocket record, then the functions with their
// configuration defaults, in this order; a missing module or configuration
// name fails it.
#include "common/py/module.hpp"
#include "common/py/errors.hpp"
#include "common/py/job.hpp"
#include "common/py/shapely.hpp"
#include "pocket/pocket.hpp"
#include "pocket/py/bindings.hpp"

namespace nb = nanobind;

namespace brenmil::pocket::bind {

namespace {
nb::handle g_config;
}

nb::handle config() { return g_config; }

}  // namespace brenmil::pocket::bind

BRENMIL_MODULE(pocket, m) {
    using namespace brenmil::pocket::bind;
    m.doc() = "Выборка карманов.";
    brenmil::py::register_library_errors();
    m.attr("math") = nb::module_::import_("math");
    m.attr("bisect_left") = nb::module_::import_("bisect").attr("bisect_left");
    nb::module_ dc = nb::module_::import_("dataclasses");
    m.attr("dataclass") = dc.attr("dataclass");
    m.attr("field") = dc.attr("field");
    nb::module_ shapely = nb::module_::import_("shapely");
    m.attr("shapely") = shapely;
    brenmil::py::use_shapely_geos();
    nb::module_ geometry = nb::module_::import_("shapely.geometry");
    m.attr("LineString") = geometry.attr("LineString");
    m.attr("Polygon") = geometry.attr("Polygon");
    m.attr("prep") = nb::module_::import_("shapely.prepared").attr("prep");
    m.attr("orient") = nb::module_::import_("shapely.geometry.polygon").attr("orient");
    m.attr("unary_union") = nb::module_::import_("shapely.ops").attr("unary_union");
    nb::module_ C = nb::module_::import_("brenmil.config");
    m.attr("C") = C;
    g_config = C.release();
    brenmil::toolpath::bind::set_job_config(g_config);
    brenmil::toolpath::bind::register_job_errors();

    brenmil::py::register_geos_errors();

    define_records(m);
    define_functions(m);
}
