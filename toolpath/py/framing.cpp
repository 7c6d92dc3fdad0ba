// The program framing as the host calls it: header, job summary, first
// approach, drilling, footer, the screw-pause point and the air frame.
// Writers are used directly when they are the core's TapWriter; jobs and
// sheets are read here and the core does the rest.
#include <nanobind/stl/string.h>

#include <optional>
#include <string>
#include <vector>

#include "common/py/functions.hpp"
#include "common/py/job.hpp"
#include "common/py/points.hpp"
#include "common/py/py.hpp"
#include "common/py/shapely.hpp"
#include "common/py/text.hpp"
#include "common/py/writer.hpp"
#include "toolpath/framing.hpp"
#include "toolpath/py/bindings.hpp"

namespace brenmil::toolpath::bind {

using brenmil::py::to_double;
using brenmil::py::truthy;

namespace {

// A line the caller hands over for the program: a text, nothing else.
std::string comment_line(nb::handle s) {
    if (!PyUnicode_Check(s.ptr())) throw nb::type_error("a comment line must be a text");
    return py::utf8(s);
}

// Levels given by the caller; an absent or empty list means the job's own.
std::vector<double> levels_arg(nb::handle levels) {
    return (!levels.is_none() && truthy(levels)) ? py::doubles(levels) : std::vector<double>{};
}

void header(nb::handle w, nb::handle job, nb::handle extra, nb::handle spindle, nb::handle screws) {
    Job j = job_from_py(job);
    std::string line = comment_line(extra);
    py::WriterRef wr(w);
    toolpath::header(*wr, j, line, truthy(spindle), truthy(screws));
}

nb::str describe(nb::handle job, nb::handle skin_levels) {
    Job j = job_from_py(job);
    return py::str_of(toolpath::describe(j, levels_arg(skin_levels)));
}

void first_move(nb::handle w, nb::handle pts, nb::handle z) {
    py::WriterRef wr(w);
    // A writer that has moved takes nothing, whatever the points are.
    if (wr->x()) return;
    Point p = py::point(py::item_at(pts, 0));
    toolpath::first_move(*wr, p, to_double(z));
}

void drill(nb::handle w, nb::handle p, nb::handle job, nb::handle levels) {
    Point at = py::point(p);
    Job j = job_from_py(job);
    std::vector<double> lv = levels_arg(levels);
    py::WriterRef wr(w);
    toolpath::drill(*wr, at, j, lv);
}

void footer(nb::handle w, nb::handle job, nb::handle xy, nb::handle screws) {
    std::optional<Point> at;
    if (!xy.is_none() && truthy(xy)) at = py::unpack_pair(xy);
    const bool scr = truthy(screws);
    Parking park{};
    if (job.is_none()) {
        // Without a job the shop's own park point and heights.
        park.xy = at ? *at : py::unpack_pair(cfg("PARK"));
        park.pz = to_double(cfg("Z_START"));
        park.safe = to_double(cfg("Z_SAFE"));
        if (scr) throw nb::attribute_error("'NoneType' object has no attribute 'z_screws'");
    } else {
        park = parking(job_from_py(job), at, scr);
    }
    py::WriterRef wr(w);
    toolpath::footer(*wr, park);
}

nb::object screw_pause_xy(nb::handle job, nb::handle screws) {
    Job j = job_from_py(job);
    geos::Context ctx;
    std::vector<geos::Geom> owned;
    for (nb::handle s : screws) owned.push_back(py::to_geos(ctx, s));
    std::vector<geos::Ref> refs(owned.begin(), owned.end());
    return py::tuple_of(toolpath::screw_pause_xy(j, refs));
}

// -- Air frame ------------------------------------------------------------------

// What one sheet holds for the frame, read in the order it is gathered.
FrameSheet gather(const geos::Context& ctx, nb::handle part) {
    FrameSheet out;
    auto shape = [&](nb::handle g) {
        geos::Geom geom = py::to_geos(ctx, g);
        // An empty geometry has no extent and adds nothing to the frame.
        if (std::optional<Extent> e = extent_of(geom)) out.shapes.push_back(*e);
    };
    auto shapes = [&](nb::handle seq) {
        for (nb::handle g : seq) shape(g);
    };
    shapes(part.attr("outer"));
    shapes(part.attr("inner"));
    shapes(part.attr("screws"));
    nb::object others = part.attr("other_tools");
    for (nb::handle work : others.attr("values")()) {
        shapes(work["outer"]);
        shapes(work["inner"]);
    }
    for (nb::handle p : part.attr("pockets")) shape(p.attr("region"));
    for (nb::handle v : part.attr("vcarves")) shape(v.attr("region"));
    for (nb::handle e : part.attr("engraves"))
        for (nb::handle path : e.attr("paths")) out.engravings.push_back(py::points(py::item_at(path, 0)));
    for (nb::handle d : part.attr("drills"))
        for (nb::handle p : d.attr("points")) out.drills.push_back(py::point(p));
    return out;
}

// The feed moves of a program with a known start, as its reader gives them.
std::vector<std::array<double, 4>> cuts_of(nb::handle parse_tap, nb::handle text) {
    std::vector<std::array<double, 4>> out;
    nb::object one = nb::int_(1);
    nb::object moves = parse_tap(text).attr("moves");
    for (nb::handle m : moves) {
        if (!nb::object(m.attr("g")).equal(one)) continue;
        nb::object x0 = m.attr("x0");
        if (x0.is_none()) continue;
        out.push_back({to_double(x0), to_double(m.attr("y0")), to_double(m.attr("x")), to_double(m.attr("y"))});
    }
    return out;
}

nb::object air_frame(nb::handle sheet, nb::handle job, nb::handle spindle, nb::handle operations) {
    geos::Context ctx;
    std::vector<FrameSheet> sheets;
    nb::list entries;
    for (nb::handle e : operations) entries.append(e);
    const bool with_ops = nb::len(entries) > 0;
    if (with_ops)
        for (nb::handle e : entries) sheets.push_back(gather(ctx, e["sheet"]));
    else sheets.push_back(gather(ctx, sheet));

    std::optional<Extent> work = work_extent(ctx, sheets);
    if (!work) return nb::none();
    Job j = job_from_py(job);
    AirFrame frame = frame_around(*work, j);
    const bool on = truthy(spindle);
    if (!with_ops) return py::str_of(air_frame_program(frame, j, on));

    // The reader of written programs is the host's; needed only here.
    nb::object parse_tap = nb::module_::import_("brenmil.verify").attr("parse_tap");
    std::vector<FrameOp> ops;
    for (nb::handle e : entries) {
        nb::object their = e["res"].attr("job");
        const bool screw_only = truthy(e["screw_only"]);
        FrameOp op{to_double(their.attr(screw_only ? "z_screws" : "z_safe")), {}};
        op.cuts = cuts_of(parse_tap, e["text"]);
        ops.push_back(std::move(op));
    }
    Job framed = take_in(frame, j, ops);
    return py::str_of(air_frame_program(frame, framed, on));
}

}  // namespace

void define_framing(nb::module_& m) {
    auto arg = [](const char* name) { return nb::arg(name).none(); };
    // The configuration defaults as they were read now, at load.
    auto with_default = [](const char* head, nb::handle value, const char* tail) {
        return std::string(head) + py::utf8(nb::repr(value)) + tail;
    };

    py::def(m, "header", "(w, job, extra, spindle=True, *, screws=False)",
            "Шапка программы: имя, размер заготовки, фреза, строка extra, режимы, высота старта и шпиндель.", &header,
            arg("w"), arg("job"), arg("extra"), arg("spindle") = true, nb::kw_only(), arg("screws") = false);
    py::def(m, "describe", "(job, skin_levels=None)",
            "Однострочный комментарий о задании: материал, ноль, глубина, проходы, врезание и подачи.", &describe,
            arg("job"), arg("skin_levels") = nb::none());
    nb::object z_safe = cfg("Z_SAFE");
    py::def(m, "first_move", with_default("(w, pts, z=", z_safe, ")"),
            "Первый подвод к первой точке pts на высоте z, пока у программы нет позиции X.", &first_move, arg("w"),
            arg("pts"), arg("z") = z_safe);
    py::def(m, "drill", "(w, p, job, *, levels=None)", "Сверление фрезой в точке p по всем уровням без подъёма.",
            &drill, arg("w"), arg("p"), arg("job"), nb::kw_only(), arg("levels") = nb::none());
    py::def(m, "footer", "(w, job=None, xy=None, *, screws=False)",
            "Конец программы: подъём, парковка, остановка шпинделя, M30.", &footer, arg("w"), arg("job") = nb::none(),
            arg("xy") = nb::none(), nb::kw_only(), arg("screws") = false);
    py::def(m, "screw_pause_xy", "(job, screws)", "Точка паузы над листом дальше радиуса фрезы от саморезов.",
            &screw_pause_xy, arg("job"), arg("screws"));
    nb::object air_spindle = cfg("AIR_SPINDLE");
    py::def(m, "air_frame", with_default("(sheet, job, spindle=", air_spindle, ", *, operations=())"),
            "Программа рамки по воздуху вокруг всей работы листа (или программ operations) или None.", &air_frame,
            arg("sheet"), arg("job"), arg("spindle") = air_spindle, nb::kw_only(), arg("operations") = nb::tuple());
}

}  // namespace brenmil::toolpath::bind
