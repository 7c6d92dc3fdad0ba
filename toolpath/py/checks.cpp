// The sheet checks as the host calls them: the sheet's polygon lists and the
// job's values are read once per call and handed to the core.
#include <vector>

#include "common/py/functions.hpp"
#include "common/py/job.hpp"
#include "common/py/py.hpp"
#include "common/py/shapely.hpp"
#include "common/py/sheet.hpp"
#include "common/py/text.hpp"
#include "toolpath/checks.hpp"
#include "toolpath/py/bindings.hpp"

namespace brenmil::toolpath::bind {

using brenmil::py::to_double;

namespace {

// A list of the sheet's polygons: the objects themselves (their identity
// matters) and their GEOS copies.
struct Polygons {
    std::vector<nb::object> objects;
    std::vector<geos::Geom> geoms;

    Polygons(const geos::Context& ctx, nb::handle seq) {
        nb::list all;
        for (nb::handle item : seq) {
            objects.push_back(nb::borrow(item));
            all.append(item);
        }
        // One call of the library for the well-known binary of them all.
        geoms = py::to_geos_all(ctx, all);
    }
    std::vector<geos::Ref> refs() const { return {geoms.begin(), geoms.end()}; }
};

nb::list str_list(const std::vector<std::string>& xs) {
    nb::list out;
    for (const std::string& s : xs) out.append(py::str_of(s));
    return out;
}

nb::list sheet_checks(nb::handle sheet, nb::handle job) {
    geos::Context ctx;
    const Polygons outer(ctx, sheet.attr("outer")), inner(ctx, sheet.attr("inner")), screws(ctx, sheet.attr("screws"));
    SheetContours s{outer.refs(), inner.refs(), screws.refs(), {}, {}};
    const Job core = job_from_py(job);
    const BlankJob j = blank_job(core);
    const SheetLimits lim = sheet_limits(*core.config);
    return str_list(py::unlocked([&] { return toolpath::sheet_checks(ctx, s, j, lim); }));
}

nb::tuple narrow_places(nb::handle sheet, nb::handle job) {
    geos::Context ctx;
    const Job j = job_from_py(job);
    // The two limits are read around the sheet's lists, in the order the
    // function has always read them.
    NarrowLimits lim{};
    lim.narrow_min_len = j.config->number(Cfg::NARROW_MIN_LEN);
    const py::ForcedContours forced(sheet);
    const Polygons inner(ctx, sheet.attr("inner")), outer(ctx, sheet.attr("outer"));
    lim.thin_web = j.config->number(Cfg::THIN_WEB);
    // Screw holes matter only as holes of parts.
    const Polygons screws = outer.objects.empty() ? Polygons(ctx, nb::list()) : Polygons(ctx, sheet.attr("screws"));
    SheetContours s{outer.refs(), inner.refs(), screws.refs(), forced.flags(outer.objects),
                    forced.flags(inner.objects)};
    NarrowPlaces res = py::unlocked([&] { return toolpath::narrow_places(ctx, s, j, lim); });
    return nb::make_tuple(str_list(res.block), str_list(res.warn));
}

nb::list pieces(nb::handle g) {
    geos::Context ctx;
    geos::Geom geom = py::to_geos(ctx, g);
    const std::vector<geos::Ref> members = geos::members(geom);
    const std::vector<geos::Ref> kept = toolpath::pieces(geom);
    nb::list out;
    if (members.size() == 1 && members[0].g == geom.get()) {
        // A single geometry stands for itself.
        if (!kept.empty()) out.append(g);
        return out;
    }
    // The members as the host's library hands them out, by stored position.
    nb::object parts = g.attr("geoms");
    size_t k = 0;
    for (size_t i = 0; i < members.size() && k < kept.size(); ++i)
        if (members[i].g == kept[k].g) {
            out.append(parts[nb::int_(i)]);
            ++k;
        }
    return out;
}

nb::tuple size(nb::handle q) {
    geos::Context ctx;
    geos::Geom poly = py::to_geos(ctx, q);
    const PieceSize s = toolpath::piece_size(poly);
    return nb::make_tuple(nb::float_(s.length), nb::float_(s.width));
}

}  // namespace

void define_checks(nb::module_& m) {
    auto arg = [](const char* name) { return nb::arg(name).none(); };
    py::def(m, "sheet_checks", "(sheet, job)", nullptr, &sheet_checks, arg("sheet"), arg("job"));
    py::def(m, "narrow_places", "(sheet, job)", nullptr, &narrow_places, arg("sheet"), arg("job"));
    py::def(m, "_pieces", "(g)", nullptr, &pieces, arg("g"));
    py::def(m, "_size", "(q)", nullptr, &size, arg("q"));
}

}  // namespace brenmil::toolpath::bind
