// The contour geometry of one contour as the host calls it: tool-centre
// rings, round-hole tests, places along a ring, the entry point, holding
// tabs, tab zones and the lead-in. Arguments are read here in the order the
// computation first needs them, configuration values at the moment of use.
#include <cmath>
#include <optional>
#include <string>

#include "common/py/functions.hpp"
#include "common/py/job.hpp"
#include "common/py/points.hpp"
#include "common/py/py.hpp"
#include "common/py/shapely.hpp"
#include "common/py/text.hpp"
#include "toolpath/contour.hpp"
#include "toolpath/py/bindings.hpp"

namespace brenmil::toolpath::bind {

using brenmil::py::float_list;
using brenmil::py::to_double;
using brenmil::py::truthy;

namespace {

// A missing value becomes None rather than 0.0, so the host can tell "nothing found" from a true
// zero.
nb::object float_or_none(const std::optional<double>& v) { return v ? nb::object(nb::float_(*v)) : nb::none(); }

nb::object point_or_none(const std::optional<Point>& p) { return p ? py::tuple_of(*p) : nb::none(); }

// The outline of a polygon as drawn: its exterior without the closing point.
Ring outline_of(nb::handle poly) {
    Ring pts = py::exterior_coordinates(poly);
    // GEOS rings repeat their first point at the end, so a square arrives as five points and
    // leaves as four. The test matters because pop_back on an empty vector is undefined.
    if (!pts.empty()) pts.pop_back();
    return pts;
}

// A number argument read when the core asks for it.
Read read(nb::handle v) {
    // The lambda holds a bare handle, which counts no reference, so the reader must not outlive
    // the call whose arguments keep the object alive. A bad value raises only when the core asks
    // for it, and not at all if it never does.
    return [v] { return to_double(v); };
}

// A setting read when the core asks for it.
Read setting(nb::handle st, const char* name) {
    // The attribute is looked up afresh on each read, and name is kept as a pointer, so pass
    // string literals.
    return [st, name] { return to_double(st.attr(name)); };
}

// -- Tool-centre rings ------------------------------------------------------

nb::list offset_rings(nb::handle poly, nb::handle inside, nb::handle r, nb::handle climb, nb::handle outer_join) {
    OffsetRequest req{};
    req.inside = truthy(inside);
    // With inside true the comparison is skipped and outer_join is never looked at. For an outer
    // contour, a value other than "round" leaves the flag false.
    req.round_outer = !req.inside && nb::borrow(outer_join).equal(nb::str("round"));
    // The reading order decides which error the caller sees: a bad polygon raises before a bad
    // radius.
    Ring shell = py::exterior_coordinates(poly);
    req.r = to_double(r);
    req.quad_segs = py::quad_segs_of(cfg("QUAD_SEGS"));
    req.climb = truthy(climb);

    geos::Context ctx;
    // By now everything has been read into C++ values. The lambda must touch no Python object, and
    // the result lists are built only after it returns.
    std::vector<Ring> rings = py::unlocked_for(shell.size(), [&] { return toolpath::offset_rings(ctx, shell, req); });
    nb::list out;
    for (const Ring& ring : rings) out.append(py::list_of(ring));
    return out;
}

bool ccw(nb::handle pts) {
    nb::object seq = py::fast_sequence(pts);
    Ring p;
    // With fewer than two items nothing is unpacked, so a single malformed item raises no error
    // here and the core gets an empty ring.
    if (PySequence_Fast_GET_SIZE(seq.ptr()) >= 2)
        for (nb::handle item : seq) p.push_back(py::unpack_pair(item));
    return toolpath::ccw(p);
}

// -- Round holes ----------------------------------------------------------

bool is_circle(nb::handle poly) {
    // Only the area is read up front; the perimeter and the tolerance are handed over as callables
    // for the core to read if it needs them.
    return toolpath::is_circle(to_double(poly.attr("area")), setting(poly, "length"),
                               [] { return to_double(cfg("ROUND_TOL")); });
}

bool is_round(nb::handle poly) {
    // Both limits are looked up on each call, so a changed setting takes effect without loading
    // the module again.
    return toolpath::is_round(
        to_double(poly.attr("area")), setting(poly, "length"), [] { return to_double(cfg("HOLE_MAX_D")); },
        [] { return to_double(cfg("ROUND_TOL")); });
}

// -- Places along a ring ------------------------------------------------------

double arc_pos(nb::handle pts, nb::handle q) {
    Ring ring = py::points(pts);
    // The points are converted before this test, so a bad point raises even in a ring too short to
    // measure, while q is then left unread.
    if (ring.size() < 2) return 0.0;
    return toolpath::arc_pos(ring, py::point(q));
}

// In a ring with fewer than two points s is never converted, so even an unusable s passes there.
nb::object point_at(nb::handle pts, nb::handle s) {
    nb::object seq = py::fast_sequence(pts);
    // No segment: the last element itself (none in an empty ring).
    if (PySequence_Fast_GET_SIZE(seq.ptr()) < 2) return py::item_at(pts, -1);
    Ring ring = py::points_of(seq);
    return py::tuple_of(toolpath::point_at(ring, to_double(s)));
}

// -- Entry point -------------------------------------------------------------

nb::list start_at(nb::handle pts, nb::handle score, nb::handle edge_min, nb::handle entry) {
    // The items as they are now: the score function may change the caller's
    // list before the ring is put together.
    PyObject* snapshot = PySequence_Tuple(pts.ptr());
    // PySequence_Tuple returns null with the Python error already set; otherwise it hands over a
    // new reference, which steal takes without counting it again.
    if (!snapshot) nb::raise_python_error();
    nb::object seq = nb::steal(snapshot);
    Ring ring = py::points_of(seq);
    const size_t n = ring.size();

    std::optional<Point> requested;
    if (!entry.is_none()) requested = py::point(entry);
    Score rank;
    // Without a score function rank stays empty. With one, the core calls back into Python from
    // inside closed_plan, so the interpreter lock must be held throughout that call.
    if (!score.is_none()) rank = [score](Point m) { return to_double(score(py::tuple_of(m))); };
    const ClosedPlan plan = closed_plan(ring, requested, read(edge_min), rank);

    // The ring keeps the caller's own point objects; only an inserted entry
    // is a new one, the same object at both ends.
    const size_t size = n + (plan.inserted ? 2 : 1);
    // The new list has null slots, so exactly size of them must be filled before any Python code
    // can see it: n items plus the closing one, or n plus the entry at both ends.
    nb::list out = nb::steal<nb::list>(PyList_New(static_cast<Py_ssize_t>(size)));
    if (!out.is_valid()) nb::raise_python_error();
    // PyList_SET_ITEM takes over a reference and does not release what the slot held. Hence the
    // inc_ref, and the rule that each slot is written once.
    auto put = [&](size_t i, nb::handle h) {
        PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), h.inc_ref().ptr());
    };
    // The tuple lends its items without a new reference; seq keeps them alive until put has
    // counted them.
    auto item = [&](size_t k) { return nb::handle(PyTuple_GET_ITEM(seq.ptr(), static_cast<Py_ssize_t>(k))); };
    size_t at = 0;
    nb::object q;
    if (plan.inserted) {
        q = py::tuple_of(plan.q);
        put(at++, q);
    }
    // The index wraps past the end of the ring. With n = 4 and start = 2 the items come out as 2,
    // 3, 0, 1, and the closing line adds 2 again; with an inserted entry the list is q, 2, 3, 0,
    // 1, q.
    for (size_t i = 0; i < n; ++i) put(at++, item((plan.start + i) % n));
    put(at, plan.inserted ? nb::handle(q) : item(plan.start));
    return out;
}

nb::object straight_entry(nb::handle poly, nb::handle edge_min) {
    return point_or_none(toolpath::straight_entry(outline_of(poly), read(edge_min)));
}

nb::object near_corner(nb::handle poly, nb::handle e, nb::handle deg) {
    // The entry point and the corner limit wait until the core asks for them, so a bad e raises
    // only if the computation gets that far.
    return float_or_none(toolpath::near_corner(
        outline_of(poly), to_double(deg), [e] { return py::point(e); },
        [] { return to_double(cfg("ENTRY_CORNER_MIN")); }));
}

// -- Holding tabs ----------------------------------------------------------

nb::list tab_positions(nb::handle pts, nb::handle st) {
    Ring ring = py::points(pts);
    // The fields are callables, so tab_settings decides which settings are read and when. Its
    // result is a plain value, fixed before any position is computed.
    const TabSettings tabs = tab_settings(
        TabFields{[st] { return nb::object(st.attr("tab_shape")).equal(nb::str("ramp")); }, setting(st, "tab_ramp"),
                  setting(st, "tab_len"), setting(st, "tab_spacing"),
                  // int() as the host takes it, texts of numbers included.
                  [st] { return num_from_py(py::to_int(st.attr("tab_count"))); }, setting(st, "tab_from_start")});
    return float_list(toolpath::tab_positions(ring, tabs));
}

// The third argument, st, is accepted and left unread: the positions depend only on the ring and
// the given points.
nb::list manual_tabs(nb::handle pts, nb::handle qs, nb::handle) {
    Ring ring = py::points(pts);
    Ring clicks = py::points_iter(qs);
    return float_list(toolpath::manual_tabs(ring, clicks));
}

nb::object entry_away_from_tabs(nb::handle pts, nb::handle qs, nb::handle st, nb::handle clearance, nb::handle manual) {
    Ring ring = py::points(pts);
    Ring clicks = py::points_iter(qs);
    // The ring's lengths are computed here and passed along with it, so both must come from the
    // same points. The settings are read from st only when the core asks.
    return point_or_none(toolpath::entry_away_from_tabs(
        ring, ring_lengths(ring), clicks, [manual] { return truthy(manual); }, read(clearance), setting(st, "tab_len"),
        setting(st, "tab_from_start")));
}

nb::object tab_zone(nb::handle pts, nb::handle s, nb::handle length, nb::handle r) {
    Ring ring = py::points(pts);
    // Separate declarators are initialised from left to right, so s, length and r are converted,
    // and fail, in that order.
    const double at = to_double(s), len = to_double(length), radius = to_double(r);
    // The context must be declared before the geometry made with it: locals are destroyed in
    // reverse order, so zone goes first, after it has been converted for the host.
    geos::Context ctx;
    geos::Geom zone = toolpath::tab_zone(ctx, ring, at, len, radius);
    return py::from_geos(zone);
}

// -- Lead-in --------------------------------------------------------------

nb::object lead_point(nb::handle pts, nb::handle inside, nb::handle ring_poly, nb::handle length,
                      nb::handle obstacles) {
    // Only the first two points of pts are used, the entry and the one after it, which together
    // give the direction of the path there.
    const Point q = py::point(py::item_at(pts, 0));
    const Point next = py::point(py::item_at(pts, 1));
    geos::Context ctx;
    // Both shapes are converted only on request, and into the same ctx, which the lambdas hold by
    // reference. None for obstacles becomes an empty Geom.
    return point_or_none(toolpath::lead_point(
        q, next, truthy(inside), [&] { return py::to_geos(ctx, ring_poly); }, read(length),
        [&] { return obstacles.is_none() ? geos::Geom() : py::to_geos(ctx, obstacles); }));
}

}  // namespace

void define_contour(nb::module_& m) {
    py::register_geos_errors();
    // Every argument takes None as well: what a function makes of it is its
    // own affair, as for any function of the host.
    auto arg = [](const char* name) { return nb::arg(name).none(); };
    // The configuration defaults as they were read now.
    auto with_default = [](const char* head, nb::handle value, const char* tail) {
        // The repr goes into the signature text, so a default of "round" is shown as
        // outer_join='round'.
        return std::string(head) + py::utf8(nb::repr(value)) + tail;
    };

    // One object serves both the signature text and the real default, so the two agree. A later
    // change of OUTER_JOIN does not reach this default, unlike QUAD_SEGS, which is read on each
    // call.
    nb::object outer_join = cfg("OUTER_JOIN");
    // The signature text is written by hand, so climb=True in it must be kept in step with the arg
    // default below.
    py::def(m, "offset_rings", with_default("(poly, inside, r, climb=True, outer_join=", outer_join, ")"),
            "Траектории центра фрезы: внутри контура (пазы, отверстия) или снаружи (деталь). Узкий паз может\n"
            "    распасться на несколько кусков, тогда режется каждый. Пусто = фреза не помещается.",
            &offset_rings, arg("poly"), arg("inside"), arg("r"), arg("climb") = true, arg("outer_join") = outer_join);
    py::def(m, "_ccw", "(pts)", nullptr, &ccw, arg("pts"));
    py::def(m, "is_circle", "(poly)", "Круг любого размера: периметр как у круга той же площади.", &is_circle,
            arg("poly"));
    py::def(m, "is_round", "(poly)",
            "Круглое отверстие: периметр как у круга той же площади и диаметр меньше HOLE_MAX_D.", &is_round,
            arg("poly"));
    py::def(m, "arc_pos", "(pts, q)", "Дуговая координата точки контура, ближайшей к q (мм от начала).", &arc_pos,
            arg("pts"), arg("q"));
    py::def(m, "point_at", "(pts, s)", "Точка контура на дуговой координате s (мм от начала).", &point_at, arg("pts"),
            arg("s"));
    // This fixes the default for start_at alone; straight_entry has none and its callers must pass
    // edge_min.
    nb::object edge_min = cfg("EDGE_MIN");
    py::def(m, "start_at", with_default("(pts, score=None, edge_min=", edge_min, ", entry=None)"),
            "Замкнутый контур от точки врезания: заданной (проекция на ближайшее ребро) или середины\n"
            "    ребра не короче edge_min, лучшего по score, затем по длине.",
            &start_at, arg("pts"), arg("score") = nb::none(), arg("edge_min") = edge_min, arg("entry") = nb::none());
    py::def(m, "straight_entry", "(poly, edge_min)",
            "Середина самой длинной стороны вдоль оси X или Y не короче edge_min (нижней, затем левой) или None.",
            &straight_entry, arg("poly"), arg("edge_min"));
    // The 30.0 stands both in the text and in the arg default; change them together.
    py::def(m, "_near_corner", "(poly, e, deg=30.0)",
            "Расстояние от точки врезания до ближайшего острого угла, если оно меньше ENTRY_CORNER_MIN, иначе None.",
            &near_corner, arg("poly"), arg("e"), arg("deg") = 30.0);
    py::def(m, "tab_positions", "(pts, st)",
            "Дуговые координаты автоматических мостиков по возрастанию: на прямых участках, подальше от\n"
            "    точки врезания и друг от друга.",
            &tab_positions, arg("pts"), arg("st"));
    // st has no default, so callers must pass it even though the function does not read it.
    py::def(m, "manual_tabs", "(pts, qs, st)",
            "Дуговые координаты мостиков в указанных пользователем точках, по возрастанию.", &manual_tabs, arg("pts"),
            arg("qs"), arg("st"));
    // The arguments after kw_only, clearance and manual, can be given by name only.
    py::def(m, "entry_away_from_tabs", "(pts, qs, st, *, clearance=0.0, manual=False)",
            "Новая точка врезания посередине самого длинного промежутка между мостиками, если мостик\n"
            "    ближе допустимого к врезанию; иначе None.",
            &entry_away_from_tabs, arg("pts"), arg("qs"), arg("st"), nb::kw_only(), arg("clearance") = 0.0,
            arg("manual") = false);
    py::def(m, "_tab_zone", "(pts, s, length, r)",
            "Полоса мостика: участок пути центра фрезы длиной length вокруг дуги s, шириной фрезы.", &tab_zone,
            arg("pts"), arg("s"), arg("length"), arg("r"));
    // obstacles has no default either: a caller with none must pass None explicitly.
    py::def(m, "lead_point", "(pts, inside, ring_poly, length, obstacles)",
            "Точка подвода в отходе по нормали к траектории в точке врезания: снаружи детали для контура, к середине\n"
            "    выреза для отверстия. None, если подвод задевает другие детали или не помещается в вырез.",
            &lead_point, arg("pts"), arg("inside"), arg("ring_poly"), arg("length"), arg("obstacles"));
}

}  // namespace brenmil::toolpath::bind
