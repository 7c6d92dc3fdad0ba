// The pocket functions as the host and the generation driver call them:
// arguments are read in the order the computation first needs them,
// configuration values at the moment of use, and the core does the work.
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
#include "pocket/pocket.hpp"
#include "pocket/py/bindings.hpp"

namespace brenmil::pocket::bind {

using brenmil::py::either;
using brenmil::py::float_list;
using brenmil::py::to_double;
using brenmil::py::truthy;
using toolpath::bind::num_from_py;

// A feed as the caller holds it, keeping its kind.
Feed feed_py(nb::handle f) { return toolpath::feed_of(num_from_py(f)); }

namespace {

// A pass plan as the host sees it: (component polygon, [(points, role)]).
nb::list plan_to_py(const std::vector<Component>& comps) {
    nb::list out;
    for (const Component& c : comps) {
        nb::list passes;
        for (const Pass& p : c.passes) passes.append(nb::make_tuple(py::list_of(p.points), nb::str(role_name(p.role))));
        // A component without passes still gets its entry, with an empty list, so the host sees as
        // many tuples as the plan has components.
        out.append(nb::make_tuple(py::from_geos(c.area), passes));
    }
    return out;
}

// A strategy's name as the caller gives it; what is no text names none.
std::string strategy_name(nb::handle s) { return PyUnicode_Check(s.ptr()) ? py::utf8(s) : std::string(); }

// What is no text names no strategy, and strategy_named clears by rings for any name but "raster"
// and "zigzag"; so None or a number means rings here and not a refusal.
Strategy strategy_of(nb::handle s) { return strategy_named(strategy_name(s)); }

// -- Regions ------------------------------------------------------------------

// An outline as given when valid, else its repair, as a host geometry.
nb::object repaired_py(const geos::Context& ctx, nb::handle poly, geos::Geom& out) {
    geos::Geom g = py::to_geos(ctx, poly);
    if (geos::is_valid(g)) {
        // The core geometry always lands in out, whichever branch runs, while the return value is
        // the host's side of it. A valid outline comes back as the caller's very object, so its
        // identity and coordinates stay untouched.
        out = std::move(g);
        return nb::borrow(poly);
    }
    out = repaired(g);
    return py::from_geos(out);
}

nb::object region_of(nb::handle polys) {
    // Declared ahead of the geometries so that it is destroyed after them: locals go in reverse
    // order, and GEOS geometries are freed through their context.
    geos::Context ctx;
    std::vector<geos::Geom> gs;
    nb::object first;
    for (nb::handle p : polys) {
        geos::Geom g;
        nb::object obj = repaired_py(ctx, p, g);
        if (gs.empty()) first = obj;
        gs.push_back(std::move(g));
    }
    // No outlines give None here, whereas selected_region answers an empty polygon; callers have
    // to tell the two apart.
    if (gs.empty()) return nb::none();
    if (gs.size() == 1) return first;
    std::vector<geos::Ref> refs(gs.begin(), gs.end());
    // A 100 x 100 outline with a 20 x 20 one inside leaves 10000 - 400 = 9600 of area; a third of
    // 10 x 10 inside the second flips again and adds its 100 back, 9700 in all.
    return py::from_geos(even_odd(refs));
}

nb::object selected_region(nb::handle polys, nb::handle mode) {
    geos::Context ctx;
    nb::list outlines;
    std::vector<geos::Geom> gs;
    for (nb::handle p : polys) {
        geos::Geom g;
        // The outlines are kept as host objects too, because region_of walks them a second time
        // and polys may be an iterator that this loop has used up.
        outlines.append(repaired_py(ctx, p, g));
        gs.push_back(std::move(g));
    }
    if (gs.empty()) return py::from_geos(geos::empty_polygon(ctx));
    // Only a mode equal to "islands" goes by even-odd; any other value, None included, falls
    // through to the grouping by overlaps.
    if (nb::borrow(mode).equal(nb::str("islands"))) return region_of(outlines);
    std::vector<geos::Ref> refs(gs.begin(), gs.end());
    return py::from_geos(grouped(ctx, refs));
}

nb::object to_polygon(nb::handle pts) {
    nb::object poly = py::detail::shapely().polygon(pts);
    geos::Context ctx;
    // Filled by repaired_py and then dropped: only the host geometry it returns is wanted, the
    // polygon just built or its repair.
    geos::Geom g;
    return repaired_py(ctx, poly, g);
}

nb::object union_of(nb::handle pockets) {
    // None and an empty list both give None; otherwise the regions are merged, so area shared by
    // two pockets counts once.
    if (!truthy(pockets)) return nb::none();
    geos::Context ctx;
    std::vector<geos::Geom> gs;
    for (nb::handle p : pockets) gs.push_back(py::to_geos(ctx, p.attr("region")));
    std::vector<geos::Ref> refs(gs.begin(), gs.end());
    return py::from_geos(geos::union_all(ctx, refs));
}

// -- Small services ---------------------------------------------------------

nb::list parts_of(nb::handle g) {
    nb::list out;
    // A geometry without members stands as its own single member. Collections are opened one level
    // deep only: a member that is not itself a Polygon, such as a line or a nested collection, is
    // left out.
    nb::object members = nb::hasattr(g, "geoms") ? nb::object(g.attr("geoms")) : nb::object(nb::make_tuple(g));
    for (nb::handle p : members)
        if (nb::borrow(p.attr("geom_type")).equal(nb::str("Polygon")) && !truthy(p.attr("is_empty"))) out.append(p);
    return out;
}

nb::list thin(nb::handle ring) {
    Ring pts = py::coordinates(ring);
    // The same limit as in thin_ring: 400 points go back as they are, without reading the
    // configuration, and 401 are thinned.
    if (pts.size() <= 400) return py::list_of(pts);
    geos::Context ctx;
    return py::list_of(thin_ring(ctx, pts, to_double(cfg("POCKET_THIN"))));
}

nb::list rings_py(nb::handle region, nb::handle r, nb::handle step, nb::handle climb, nb::handle allow,
                  nb::handle tol) {
    geos::Context ctx;
    geos::Geom g = py::to_geos(ctx, region);
    // Read at every call, so a changed setting takes effect at once, unlike the default of tol,
    // which is fixed when the functions are defined.
    const double thin_tol = to_double(cfg("POCKET_THIN"));
    return plan_to_py(
        rings(g, to_double(r), to_double(step), truthy(climb), to_double(allow), to_double(tol), thin_tol));
}

nb::list line_chains_py(nb::handle g, nb::handle step, nb::handle angle, nb::handle zigzag) {
    geos::Context ctx;
    geos::Geom gg = py::to_geos(ctx, g);
    nb::list out;
    for (const Ring& c : line_chains(gg, to_double(step), to_double(angle), truthy(zigzag))) out.append(py::list_of(c));
    return out;
}

nb::list plan_py(nb::handle region, nb::handle r, nb::handle step, nb::handle climb, nb::handle allow, nb::handle tol,
                 nb::handle strategy, nb::handle angle) {
    geos::Context ctx;
    geos::Geom g = py::to_geos(ctx, region);
    const Strategy s = strategy_of(strategy);
    const double thin_tol = to_double(cfg("POCKET_THIN"));
    // The angle only matters for rows. With rings it is not even converted, so a caller may pass
    // None for it.
    const double a = s == Strategy::Rings ? 0.0 : to_double(angle);
    return plan_to_py(
        plan(g, to_double(r), to_double(step), truthy(climb), to_double(allow), to_double(tol), s, a, thin_tol));
}

void ramp_line_py(nb::handle w, nb::handle a, nb::handle b, nb::handle z0, nb::handle z, nb::handle tan,
                  nb::handle feed) {
    py::WriterRef wr(w);
    // tan is the tangent of the ramp angle and not the angle in degrees; write_py gets its own
    // through ramp_tan.
    ramp_line(*wr, py::point(a), py::point(b), to_double(z0), to_double(z), to_double(tan), feed_py(feed));
}

nb::tuple walk_py(nb::handle pts, nb::handle s0, nb::handle s1) {
    nb::object seq = py::fast_sequence(pts);
    // RingWalk keeps only a span over these points, so they need a named local that outlives walk;
    // a temporary would be gone after the declaration.
    Ring ring = py::points_of(seq);
    const RingWalk walk(ring);
    // Here s0 goes back unconverted, s1 is never read and the length is reported as exactly 0.0,
    // even if the sum was a tiny positive number.
    if (walk.per() < 1e-9) {
        // No length to walk: one mark at s0 with the first point as stored.
        nb::list one;
        one.append(nb::make_tuple(s0, py::item_at(seq, 0)));
        return nb::make_tuple(one, 0.0);
    }
    nb::list marks;
    // Positions keep counting past the first point: on a ring of 40 mm, a walk from 35 to 45 ends
    // at 45 and not at 5, so differences between marks remain distances travelled.
    for (const auto& [s, p] : walk.marks(to_double(s0), to_double(s1)))
        marks.append(nb::make_tuple(s, py::tuple_of(p)));
    return nb::make_tuple(marks, walk.per());
}

nb::object perimeter_py(nb::handle pts) {
    Ring ring = py::points(pts);
    // An integer zero, as the host's sum() gives for no terms; longer lists give a float.
    if (ring.size() < 2) return nb::int_(0);
    return nb::float_(perimeter(ring));
}

// The ring itself with one feed per segment.
nb::tuple unslowed(nb::handle ring, nb::handle feed, Py_ssize_t n) {
    nb::list feeds;
    for (Py_ssize_t i = 0; i < n; ++i) feeds.append(feed);
    return nb::make_tuple(ring, feeds);
}

nb::tuple corner_slow_py(nb::handle ring, nb::handle feed, nb::handle st) {
    // A closed ring of k points has k - 1 segments. The count is signed because an empty ring
    // gives -1, which the test below and the loop in unslowed both take without wrapping round.
    const Py_ssize_t n = static_cast<Py_ssize_t>(nb::len(ring)) - 1;
    if (!truthy(st.attr("slow_corners")) || n < 3) return unslowed(ring, feed, n);
    nb::object speed = st.attr("speed")("corner");
    // min() keeps the first of equal values: the ring's own feed.
    nb::object fc = speed < nb::borrow(feed) ? speed : nb::borrow(feed);
    // Corners are never sped up: with a corner speed of 800 and a ring feed of 500 the ring stays
    // as it is, with 300 against 500 it goes on to be slowed.
    if (fc >= nb::borrow(feed)) return unslowed(ring, feed, n);
    Ring pts = py::points(ring);
    CornerSettings cs{true, to_double(st.attr("corner_deg")), to_double(st.attr("slow_before")), feed_py(fc)};
    CornerSlow out = corner_slow(pts, feed_py(feed), cs);
    nb::list feeds;
    // The flags choose between the caller's own two objects, so an integer feed stays an integer
    // instead of coming back converted from the core.
    for (unsigned char s : out.slow) feeds.append(s ? fc : nb::borrow(feed));
    return nb::make_tuple(py::list_of(out.points), feeds);
}

// -- Writing one pocket --------------------------------------------------------

long long write_py(nb::handle w, nb::handle pocket, nb::handle job, nb::handle log) {
    const toolpath::Job core_job = toolpath::bind::job_from_py(job);
    nb::object st = job.attr("settings");
    const double tool_d = to_double(pocket.attr("tool_d"));
    WriteInput in{};
    in.r = cutter_radius(tool_d, core_job);
    nb::object stepover = pocket.attr("stepover");
    // A stepover of 0 or None counts as unset and takes the configured share of the diameter: 0.4
    // of a 6 mm cutter is 2.4 mm. A negative one is truthy, so it reaches side_step and is refused
    // there.
    in.step = side_step(truthy(stepover) ? std::optional<double>(to_double(stepover)) : std::nullopt, tool_d,
                        [] { return to_double(cfg("POCKET_STEPOVER")); });

    // Feeds fall back in steps: wall and island to the pocket's feed, that one to the job's. With
    // f_cut 1200, f_wall 800 and the rest unset, clearing and islands run at 1200 and walls at
    // 800. The dict keeps the host's values for the log, in.feeds the core's.
    nb::object feed = either(pocket.attr("feed"), st.attr("f_cut"));
    nb::dict feeds;
    feeds["clear"] = feed;
    feeds["wall"] = either(pocket.attr("f_wall"), feed);
    feeds["island"] = either(pocket.attr("f_island"), feed);
    in.feeds = {feed_py(feeds["clear"]), feed_py(feeds["wall"]), feed_py(feeds["island"])};
    in.tan = ramp_tan(to_double(cfg("POCKET_RAMP_DEG")));

    nb::object start = pocket.attr("start");
    in.start = to_double(start);
    nb::object pass_count = pocket.attr("pass_count");
    // A count of 0 or None means no manual split, and the levels are then worked out from the pass
    // depth.
    if (truthy(pass_count)) {
        // The manual split belongs to the toolpath module, loaded only now.
        nb::object pass_levels = nb::module_::import_("brenmil.toolpath").attr("pass_levels");
        in.levels = py::doubles(pass_levels(pocket.attr("depth"), pass_count, pocket.attr("pass_steps"), start));
    } else {
        // An unset pass depth is no pass depth: the configured one is taken.
        auto stepdown = [&] {
            nb::object sd = pocket.attr("stepdown");
            return truthy(sd) ? to_double(sd) : 0.0;
        };
        // From 2 down to 10 with a pass depth of 3 there are 8 mm to cut; 8 / 3 rounds up to three
        // equal passes of about 2.667 mm.
        in.levels = depth_levels(to_double(pocket.attr("depth")), in.start, stepdown,
                                 [] { return to_double(cfg("POCKET_PASS")); });
    }
    // A record without this field is cleared by rings. The object itself is kept, since the log
    // may need it as given.
    nb::object strat =
        nb::hasattr(pocket, "strategy") ? nb::object(pocket.attr("strategy")) : nb::object(nb::str("rings"));
    in.strategy = strategy_of(strat);

    geos::Context ctx;
    geos::Geom region = py::to_geos(ctx, pocket.attr("region"));
    in.climb = toolpath::climb_of(core_job, true);
    nb::object allow = pocket.attr("allow");
    nb::object tol = pocket.attr("tol");
    in.allow = to_double(allow);
    in.tol = to_double(tol);
    in.angle = nb::hasattr(pocket, "angle") ? to_double(pocket.attr("angle")) : 0.0;
    in.thin = to_double(cfg("POCKET_THIN"));
    in.plunge_feed = feed_py(either(pocket.attr("plunge"), st.attr("f_plunge")));
    in.corners = corner_settings(core_job.settings);
    // Holds core_job by reference, so that local has to live until pocket::write returns. It works
    // on the core's job, not on the host's object.
    in.safe_z = [&core_job] { return toolpath::zs(core_job).value(); };

    py::WriterRef wr(w);
    const char* known = strategy_label(strategy_name(strat));
    // A name the core has no label for is logged as the record holds it, even though such a pocket
    // is cleared by rings.
    nb::object label = known ? nb::object(nb::str(known)) : strat;
    auto on_component = [&](const ComponentLog& c) {
        // The core may call this while the lock is let go, and everything below touches host
        // objects. Taking it again when it is already held does no harm.
        nb::gil_scoped_acquire gil;
        const ComponentRecord r = component_record(c, in.levels);
        nb::dict rec;
        rec["контур"] = ComponentRecord::what;
        nb::list centre;
        centre.append(nb::float_(r.centre.x));
        centre.append(nb::float_(r.centre.y));
        rec["центр"] = centre;
        rec["глубина"] = pocket.attr("depth");
        rec["стратегия"] = label;
        rec["проходы"] = float_list(r.levels);
        // Passes per level, not in total: 12 rings on 3 levels are logged as 12, while write
        // counts 36 for them.
        rec["колец"] = r.rings;
        rec["фреза"] = either(pocket.attr("tool"), job.attr("tool_label"));
        // All records of one call share this dict, so altering it in one alters it in the others.
        rec["подача"] = feeds;
        rec["начало"] = start;
        rec["припуск"] = allow;
        rec["точность"] = tol;
        rec["почему здесь"] = ComponentRecord::why;
        log.attr("append")(rec);
    };
    // Into the program's own TapWriter the moves go with the interpreter lock
    // let go; a writer of the host's own is called with it, move by move.
    if (!wr.direct()) return pocket::write(*wr, region, in, on_component);
    return py::unlocked([&] { return pocket::write(*wr, region, in, on_component); });
}

// -- Reach and order ----------------------------------------------------------

nb::list unreached_py(nb::handle pocket, nb::handle tool_d) {
    geos::Context ctx;
    geos::Geom region = py::to_geos(ctx, pocket.attr("region"));
    // Converted before the lock is let go, because it reads a host object; the pieces are turned
    // into host geometries only after it is taken back.
    const double d = to_double(tool_d);
    nb::list out;
    for (const geos::Geom& q : py::unlocked([&] { return unreached(region, d); })) out.append(py::from_geos(q));
    return out;
}

nb::list ordered_regions(nb::handle pocket) {
    nb::list out;
    // Without priorities the list holds the caller's own pocket, not a copy.
    if (!truthy(pocket.attr("priorities"))) {
        out.append(pocket);
        return out;
    }
    nb::object region = pocket.attr("region");
    // A region of one piece has nothing to order. The pockets made below get a single part each,
    // so passing one in again returns it unchanged.
    if (!nb::borrow(region.attr("geom_type")).equal(nb::str("MultiPolygon"))) {
        out.append(pocket);
        return out;
    }
    geos::Context ctx;
    // Each part ranked once, reading the pocket's numbers anew.
    auto rank_of = [&](nb::handle part) {
        geos::Geom pg = py::to_geos(ctx, part);
        // PartRank holds only a reference to the part, so pg must outlive it.
        PartRank rank(pg);
        for (nb::handle item : pocket.attr("priorities")) {
            // Accepts any iterable as an item, not just a tuple, and returns a new reference,
            // which steal takes over.
            PyObject* t = PySequence_Tuple(item.ptr());
            if (!t) nb::raise_python_error();
            nb::tuple pair = nb::steal<nb::tuple>(t);
            // Unpacked as `number, contour = item`, with the same refusals.
            const size_t len = nb::len(pair);
            if (len > 2) throw nb::value_error("too many values to unpack (expected 2)");
            if (len < 2) {
                const std::string msg = "not enough values to unpack (expected 2, got " + std::to_string(len) + ")";
                throw nb::value_error(msg.c_str());
            }
            geos::Geom cg = py::to_geos(ctx, pair[1]);
            // The number is converted only on an overlap, so an unusable one beside a contour
            // elsewhere does not stop the ordering. A part under contours 3 and 1 ranks 1.
            rank.offer(cg, [&] { return to_double(pair[0]); });
        }
        return rank.value();
    };
    nb::list parts;
    std::vector<double> ranks;
    for (nb::handle part : region.attr("geoms")) {
        parts.append(part);
        ranks.push_back(rank_of(part));
    }
    nb::object replace = nb::module_::import_("dataclasses").attr("replace");
    // Ranks 2, infinity and 1 give the order third, first, second: parts under no numbered contour
    // come last. replace() builds a new record with only the region changed, the priorities
    // included as they were.
    for (size_t i : parts_order(ranks)) out.append(replace(pocket, nb::arg("region") = parts[i]));
    return out;
}

}  // namespace

void define_functions(nb::module_& m) {
    // Every argument takes None as well: what a function makes of it is its
    // own affair, as for any function of the host.
    auto arg = [](const char* name) { return nb::arg(name).none(); };
    py::def(m, "region_of", "(polys)", "Чёт-нечет: внешний контур минус острова внутри (вложенные векторы выборки).",
            &region_of, arg("polys"));
    py::def(m, "selected_region", "(polys, mode)",
            "Учитывать только выбранные области. Раздельные карманы обрабатываются по отдельности.", &selected_region,
            arg("polys"), arg("mode"));
    py::def(m, "_parts", "(g)", nullptr, &parts_of, arg("g"));
    py::def(
        m, "quad_segs", "(r, tol)", nullptr,
        [](nb::handle r, nb::handle tol) { return quad_segs(to_double(r), to_double(tol)); }, arg("r"), arg("tol"));
    py::def(m, "_thin", "(ring)", nullptr, &thin, arg("ring"));
    // The default tolerance as the configuration holds it now.
    nb::object tol = cfg("POCKET_TOL");
    // The signature text spells out the value that is bound as the default below, so the help
    // shows what a call without tol will use.
    py::def(m, "rings", std::string("(region, r, step, climb=True, allow=0.0, tol=") + py::utf8(nb::repr(tol)) + ")",
            nullptr, &rings_py, arg("region"), arg("r"), arg("step"), arg("climb") = true, arg("allow") = 0.0,
            arg("tol") = tol);
    // The defaults stand twice, in the text and in the arguments; the text is only shown, so a
    // change has to be made in both.
    py::def(m, "line_chains", "(g, step, angle=0.0, zigzag=True)", nullptr, &line_chains_py, arg("g"), arg("step"),
            arg("angle") = 0.0, arg("zigzag") = true);
    py::def(m, "plan", "(region, r, step, climb, allow, tol, strategy='rings', angle=0.0)", nullptr, &plan_py,
            arg("region"), arg("r"), arg("step"), arg("climb"), arg("allow"), arg("tol"), arg("strategy") = "rings",
            arg("angle") = 0.0);
    py::def(m, "_ramp_line", "(w, a, b, z0, z, tan, feed)",
            "Врезание на строке: туда-обратно по первому отрезку под углом, пока не дойдёт до z; кончается в a.",
            &ramp_line_py, arg("w"), arg("a"), arg("b"), arg("z0"), arg("z"), arg("tan"), arg("feed"));
    py::def(
        m, "levels_for", "(depth, pass_max)", nullptr,
        [](nb::handle depth, nb::handle pass_max) {
            return float_list(levels_for(to_double(depth), to_double(pass_max)));
        },
        arg("depth"), arg("pass_max"));
    py::def(m, "_walk", "(pts, s0, s1)",
            "Точки вдоль замкнутого кольца от длины s0 до s1 (s1 может быть больше периметра: идём по кругу).",
            &walk_py, arg("pts"), arg("s0"), arg("s1"));
    py::def(m, "_corner_slow", "(ring, feed, st)", nullptr, &corner_slow_py, arg("ring"), arg("feed"), arg("st"));
    py::def(m, "write", "(w, pocket, job, log)",
            "Выборка в программу (TapWriter w). Возвращает число колец или 0, если фреза не помещается.", &write_py,
            arg("w"), arg("pocket"), arg("job"), arg("log"));
    py::def(m, "_perimeter", "(pts)", nullptr, &perimeter_py, arg("pts"));
    py::def(m, "ordered_regions", "(pocket)", nullptr, &ordered_regions, arg("pocket"));
    py::def(m, "unreached", "(pocket, tool_d)", nullptr, &unreached_py, arg("pocket"), arg("tool_d"));
    py::def(m, "to_polygon", "(pts)", nullptr, &to_polygon, arg("pts"));
    // The host's name is a keyword in C++, hence the different name of the function behind it.
    py::def(m, "union", "(pockets)", nullptr, &union_of, arg("pockets"));
}

}  // namespace brenmil::pocket::bind
