// generate as the host calls it: the host's sheet record and job on one
// side, the core's driver on the other. The sheet's polygons cross once per
// call, in one conversion; what is keyed by the host's own polygon objects
// (manual entries, cutting numbers, clicked tabs, contours cut as drawn) is
// looked up here with those very objects, through the interpreter's own
// identity, equality and hashing. The user's operations are the host's
// records, read and written here by the host's operation module and the
// pocket module.
#include <nanobind/stl/string.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/py/functions.hpp"
#include "common/py/job.hpp"
#include "common/py/points.hpp"
#include "common/py/py.hpp"
#include "common/py/shapely.hpp"
#include "common/py/sheet.hpp"
#include "common/py/text.hpp"
#include "common/py/writer.hpp"
#include "toolpath/generate/generate.hpp"
#include "toolpath/generate/operations.hpp"
#include "toolpath/loop_cache.hpp"
#include "toolpath/py/bindings.hpp"

namespace brenmil::toolpath::bind {

using brenmil::py::to_double;
using brenmil::py::truthy;

namespace {

// A borrowed handle set by define_generate. Names such as TapWriter, Result, SkinBlocker and Point
// are fetched from it at call time, so an attribute replaced on the module takes effect in the
// next call.
nb::handle g_module;

using brenmil::py::str_of;
using brenmil::py::text_of;

using brenmil::py::optional_attr;

// A list of the items of any iterable.
nb::list list_of_items(nb::handle seq) {
    // PySequence_List builds a new list even when given a list, so what generate appends to its
    // warnings and blockers does not show up in the sheet's own lists.
    PyObject* l = PySequence_List(seq.ptr());
    if (!l) nb::raise_python_error();
    return nb::steal<nb::list>(l);
}

// Membership as Python's own "in" sees it: hash and equality for a dict, identity or equality for
// a list. A failing comparison returns -1 and is raised here, so it cannot pass for "not found".
bool contains(nb::handle container, nb::handle item) {
    const int r = PySequence_Contains(container.ptr(), item.ptr());
    if (r < 0) nb::raise_python_error();
    return r != 0;
}

// A number the host's writers returned, as a counter takes it.
Made made_of(nb::handle v) {
    // The double alone cannot tell 2 from 2.0, so the Python type is remembered beside it. A bool
    // counts as whole too, because it is a subclass of int.
    const bool whole = PyLong_Check(v.ptr());
    return {to_double(v), whole};
}

// The driver runs with the interpreter lock let go: every method that reaches
// the host's objects takes it for its own duration.
class PyHost final : public GenerateHost {
public:
    // The Python objects are held by new references, but core is kept as a plain C++ reference, so
    // the caller's Job must outlive this host. The settings are fetched once here and reused for
    // number conversion and the log.
    PyHost(nb::handle sheet, nb::handle job, const Job& core, nb::handle writer)
        : sheet_(nb::borrow(sheet)), job_(nb::borrow(job)), core_(core), writer_(nb::borrow(writer)) {
        settings_ = job_.attr("settings");
        skin_blocker_ = g_module.attr("SkinBlocker");
    }

    // The output lists of one run. tab_zones is the very list that generate stores on the sheet,
    // while the other three are handed to Result at the end.
    nb::list warnings, blockers, log_list, tab_zones;
    // The sheet's polygon objects, by list.
    nb::list outer, inner, screws;
    // The operations of this run. The `op` index in the methods below is a position in this
    // vector, so it must not be reordered once the driver has started.
    std::vector<nb::object> mine;
    // Flags parallel to outer and inner: entry i speaks for polygon i of the same list.
    std::vector<bool> outer_forced, inner_forced;

    void warn(const std::string& text, MsgType type) override {
        nb::gil_scoped_acquire gil;
        warnings.append(message(text, type));
    }
    void block(const std::string& text, MsgType type) override {
        nb::gil_scoped_acquire gil;
        // One message object goes into both lists, so a blocker is also a warning and both lists
        // hold the identical object.
        nb::object m = message(text, type);
        warnings.append(m);
        blockers.append(m);
    }
    bool blocked(const std::string& text) override {
        nb::gil_scoped_acquire gil;
        // Compares by equality with what the list holds, which includes blockers the sheet already
        // had before this run.
        return contains(blockers, str_of(text));
    }

    // Returns a borrowed reference, and PyList_GET_ITEM checks no bounds. The caller must hold the
    // interpreter lock and pass an index that lies within the chosen list.
    nb::handle object(ContourId id) const {
        const nb::list& l = id.list == ContourList::outer ? outer : id.list == ContourList::inner ? inner : screws;
        return PyList_GET_ITEM(l.ptr(), static_cast<Py_ssize_t>(id.index));
    }

    std::optional<Point> manual_entry(ContourId id) override {
        nb::gil_scoped_acquire gil;
        nb::object entries = sheet_.attr("manual_entries");
        nb::handle poly = object(id);
        // Membership is asked first, so a contour without an entry is an ordinary "none" and not a
        // KeyError. A stored value that is falsy, such as None, gives the same answer.
        if (!contains(entries, poly)) return std::nullopt;
        nb::object e = entries[poly];
        if (!truthy(e)) return std::nullopt;
        return py::point(e);
    }
    bool has_numbers() override {
        nb::gil_scoped_acquire gil;
        return truthy(sheet_.attr("priorities"));
    }
    bool has_number(ContourId id) override {
        nb::gil_scoped_acquire gil;
        return contains(sheet_.attr("priorities"), object(id));
    }
    double number(ContourId id) override {
        nb::gil_scoped_acquire gil;
        nb::object pr = sheet_.attr("priorities");
        nb::handle poly = object(id);
        // A contour without a number answers infinity, which compares greater than any finite
        // number, so unnumbered contours need no separate case in a comparison.
        if (!contains(pr, poly)) return std::numeric_limits<double>::infinity();
        return to_double(pr[poly]);
    }
    // Finds the tab points clicked for a contour. The same polygon object matches at once;
    // otherwise the area and the centroid must both agree within 1e-6, which recognises an equal
    // polygon held as another object. The first matching pair in the sheet's order wins, and only
    // its points are converted.
    std::optional<Ring> clicked_tabs(ContourId id, double area, Point centroid) override {
        nb::gil_scoped_acquire gil;
        if (!clicks_read_) read_clicks();
        PyObject* poly = object(id).ptr();
        for (const Clicked& c : clicks_) {
            bool match = c.poly.ptr() == poly;
            // The cheap area test comes first, so the centroid distance is computed only for
            // near-equal areas. For example, areas 100 and 100.5 differ by 0.5 and the pair is
            // passed over.
            if (!match && std::abs(c.area - area) < 1e-6) {
                const double dx = c.centroid.x - centroid.x, dy = c.centroid.y - centroid.y;
                match = std::sqrt(dx * dx + dy * dy) < 1e-6;
            }
            if (match) return py::points_iter(c.points);
        }
        return std::nullopt;
    }
    bool forced(ContourId id) override {
        const std::vector<bool>& f = id.list == ContourList::outer   ? outer_forced
                                     : id.list == ContourList::inner ? inner_forced
                                                                     : screws_forced_;
        // An index past the end of the flags reads as not forced. Only C++ vectors are read here,
        // so this method does not take the interpreter lock.
        return id.index < f.size() && f[id.index];
    }
    void set_screws_forced(std::vector<bool> f) { screws_forced_ = std::move(f); }

    std::vector<geos::Ref> parking_screws() override {
        nb::gil_scoped_acquire gil;
        nb::object ps = sheet_.attr("parking_screws");
        if (!truthy(ps)) return {};
        nb::object seq = py::fast_sequence(ps);
        // The converted screws are kept in a member because the returned views point into them. A
        // second call replaces the member, so views from an earlier call must not be used after
        // it.
        parking_ = py::to_geos_all(*ctx, seq);
        std::vector<geos::Ref> out;
        for (const geos::Geom& g : parking_)
            if (!geos::is_empty(g)) out.emplace_back(g);
        return out;
    }

    void set_z_now(const std::optional<Num>& z) override {
        nb::gil_scoped_acquire gil;
        // An empty value is written as None, which clears the job's current Z instead of leaving
        // the last one in place.
        nb::setattr(job_, "z_now", z ? to_py(*z, core_, job_, settings_) : nb::none());
    }
    std::string job_text() override {
        nb::gil_scoped_acquire gil;
        return bind::job_text(job_);
    }
    LoopCache& loop_cache() override {
        nb::gil_scoped_acquire gil;
        // The module's cache as it is now: the host may have replaced it.
        cache_ = bind::loop_cache();
        // The member owns the cache behind the returned reference. The next call replaces the
        // owner, so the reference should be used only until then.
        return *cache_;
    }

    void log(const LogRecord& rec) override {
        nb::gil_scoped_acquire gil;
        log_list.append(record(rec));
    }
    void tab_zone(geos::Geom zone) override {
        nb::gil_scoped_acquire gil;
        tab_zones.append(py::from_geos(zone));
    }
    void tab_target(Point p, double z) override {
        nb::gil_scoped_acquire gil;
        // The list is looked up on the sheet each time; generate puts a fresh one there before the
        // driver runs, so targets of an earlier run do not mix in.
        nb::object targets = sheet_.attr("tab_targets");
        targets.attr("append")(nb::make_tuple(nb::float_(p.x), nb::float_(p.y), nb::float_(z)));
    }

    // Must run before the other operation methods: it fills the module handles and record types
    // they use. The imports wait until this call, and the returned count bounds the `op` index.
    std::size_t load_operations() override {
        nb::gil_scoped_acquire gil;
        ops_ = nb::module_::import_("brenmil.ops");
        pocket_ = nb::module_::import_("brenmil.pocket");
        // The order has to match the numeric values of OpType, because is_a uses the enum value as
        // an index into this array.
        types_ = {ops_.attr("Engrave"), ops_.attr("Drill"), ops_.attr("VCarve")};
        return mine.size();
    }
    bool is_a(std::size_t op, OpType type) override {
        nb::gil_scoped_acquire gil;
        // An isinstance test accepts subclasses, so one record can answer yes to more than one
        // type.
        const int r = PyObject_IsInstance(mine[op].ptr(), types_[static_cast<std::size_t>(type)].ptr());
        if (r < 0) nb::raise_python_error();
        return r != 0;
    }
    std::array<double, 4> blank() override {
        nb::gil_scoped_acquire gil;
        nb::object b = job_.attr("box");
        return {to_double(py::item_at(b, 0)), to_double(py::item_at(b, 1)), to_double(py::item_at(b, 2)),
                to_double(py::item_at(b, 3))};
    }
    std::vector<Ring> engrave_paths(std::size_t op, const std::function<bool(std::size_t)>& drawn) override {
        nb::gil_scoped_acquire gil;
        std::vector<Ring> out;
        for (nb::handle item : mine[op].attr("paths")) {
            auto [pts, label] = py::unpack2(item);
            (void)label;
            // The filter sees only the number of points, and it is asked before conversion, so the
            // coordinates of a rejected path are not converted.
            if (drawn(nb::len(pts))) out.push_back(py::points(pts));
        }
        return out;
    }
    Ring drill_points(std::size_t op) override {
        nb::gil_scoped_acquire gil;
        // The points are kept as the host's own objects beside the converted ring. write_vcarve
        // later picks its part from this list by the same index, and the flag tells it that the
        // parts are bare points.
        shapes_ = nb::list();
        shapes_are_points_ = true;
        Ring out;
        for (nb::handle p : mine[op].attr("points")) {
            shapes_.append(p);
            out.push_back(py::point(p));
        }
        return out;
    }
    std::vector<geos::Geom> region_parts(const geos::Context& c, std::size_t op) override {
        nb::gil_scoped_acquire gil;
        nb::object region = mine[op].attr("region");
        // A multi-part geometry offers its members through `geoms`; a region without that
        // attribute becomes a list of one. Either way the result follows the order of shapes_,
        // which write_vcarve indexes.
        nb::object members = optional_attr(region, "geoms");
        shapes_ = nb::list();
        shapes_are_points_ = false;
        if (members.is_valid()) {
            for (nb::handle g : members) shapes_.append(g);
        } else {
            shapes_.append(region);
        }
        return py::to_geos_all(c, shapes_);
    }
    Made write_engrave(std::size_t op) override {
        nb::gil_scoped_acquire gil;
        // The host's writer gets the same log_list as the core's records, so anything it appends
        // there takes its place in the final numbering.
        return made_of(ops_.attr("write_engrave")(writer_, mine[op], job_, log_list));
    }
    Made write_drill(std::size_t op, Point pos) override {
        nb::gil_scoped_acquire gil;
        nb::object at = nb::make_tuple(nb::float_(pos.x), nb::float_(pos.y));
        return made_of(ops_.attr("write_drill")(writer_, mine[op], job_, log_list, at));
    }
    // `part` indexes the shapes left by the latest drill_points or region_parts call, so one of
    // these must have run for this same operation before.
    std::pair<Made, bool> write_vcarve(std::size_t op, std::size_t part) override {
        nb::gil_scoped_acquire gil;
        // The part as the host's own object; a record that is a drilling
        // too has its points for parts.
        nb::object region = nb::borrow(shapes_[part]);
        if (shapes_are_points_) region = g_module.attr("Point")(region);
        // dataclasses.replace builds a new record with only the region changed. The user's own
        // operation stays as it was, and the next part starts again from the full record.
        nb::object copy = g_module.attr("replace")(mine[op], nb::arg("region") = region);
        nb::object made = ops_.attr("write_vcarve")(writer_, copy, job_, log_list);
        const Made m = made_of(made);
        // The truth value is taken from the returned object itself and travels beside the number,
        // so the driver gets both answers from a single write.
        return {m, truthy(made)};
    }
    double job_tool_d() override {
        nb::gil_scoped_acquire gil;
        return to_double(job_.attr("tool_d"));
    }
    std::vector<geos::Geom> unreached(const geos::Context& c, std::size_t op) override {
        nb::gil_scoped_acquire gil;
        // The message type is fetched here, so this method has to run before a pocket_remainder
        // message is made; until then remainder_ holds no object to call.
        remainder_ = pocket_.attr("PocketRemainder");
        nb::object areas = pocket_.attr("unreached")(mine[op], job_.attr("tool_d"));
        std::vector<geos::Geom> out;
        for (nb::handle q : areas) out.push_back(py::to_geos(c, q));
        return out;
    }
    std::size_t pocket_records(std::size_t op) override {
        nb::gil_scoped_acquire gil;
        // Keeps the ordered records for write_pocket, whose index refers to this list. Calling
        // this for another operation replaces them, so one pocket is written out before the next
        // is asked for.
        records_ = list_of_items(pocket_.attr("ordered_regions")(mine[op]));
        return nb::len(records_);
    }
    bool write_pocket(std::size_t record) override {
        nb::gil_scoped_acquire gil;
        return truthy(pocket_.attr("write")(writer_, records_[record], job_, log_list));
    }
    double pocket_depth(std::size_t op) override {
        nb::gil_scoped_acquire gil;
        return to_double(mine[op].attr("depth"));
    }

    // Set by generate before the driver starts. parking_screws dereferences it without a check.
    const geos::Context* ctx = nullptr;

private:
    // The pairs of clicked tab points, read once: their polygons' areas and
    // centroids are what every contour is compared with.
    struct Clicked {
        nb::object poly, points;
        double area;
        Point centroid;
    };
    void read_clicks() {
        // Set before anything is read, so a sheet with no clicked tabs is asked only once and not
        // again for each contour.
        clicks_read_ = true;
        nb::object pairs = optional_attr(sheet_, "manual_tabs");
        if (!pairs.is_valid() || !truthy(pairs)) return;
        for (nb::handle pair : pairs) {
            auto [g, qs] = py::unpack2(pair);
            nb::object c = g.attr("centroid");
            clicks_.push_back({g, qs, to_double(g.attr("area")), {to_double(c.attr("x")), to_double(c.attr("y"))}});
        }
    }
    std::vector<Clicked> clicks_;
    bool clicks_read_ = false;

    // Two kinds of message get a type of their own so that the host can tell them apart by class;
    // the rest are plain strings.
    nb::object message(const std::string& text, MsgType type) {
        if (type == MsgType::skin_blocker) return skin_blocker_(str_of(text));
        if (type == MsgType::pocket_remainder) return remainder_(str_of(text));
        return str_of(text);
    }
    nb::object py_num(const Num& n) { return to_py(n, core_, job_, settings_); }
    nb::dict record(const LogRecord& rec);

    nb::object sheet_, job_;
    const Job& core_;
    nb::object writer_, settings_, skin_blocker_;
    std::vector<bool> screws_forced_;
    std::vector<geos::Geom> parking_;
    std::unique_ptr<LoopCache> cache_;
    // The user's operations: the modules that write them, the record types
    // that tell them apart, the parts of the operation being written, the
    // records of the pocket being written, and the pocket module's type of
    // the messages about what its cutter leaves.
    nb::object ops_, pocket_;
    std::array<nb::object, 3> types_;
    nb::list shapes_, records_;
    bool shapes_are_points_ = false;
    nb::object remainder_;
};

nb::list pair_list(Point p) {
    nb::list l;
    l.append(nb::float_(p.x));
    l.append(nb::float_(p.y));
    return l;
}

nb::dict skin_dict(const LogRecord::Skin& s) {
    nb::dict d;
    nb::list passes;
    for (double z : s.passes) passes.append(nb::float_(z));
    d["проходы, Z"] = passes;
    d["остаток, мм"] = nb::float_(s.rest);
    return d;
}

nb::dict PyHost::record(const LogRecord& rec) {
    nb::dict d;
    d["что"] = str_of(rec.what);
    d["центр"] = pair_list(rec.center);
    d["снаружи"] = nb::bool_(rec.outside);
    d["режим"] = str_of(rec.mode);
    // A contour cut as drawn ends here with a shorter record: it has no entry, lead, feed,
    // finishing or tab keys. Readers of the log must not expect them.
    if (rec.as_drawn) {
        d["почему здесь"] = str_of(rec.why);
        if (rec.skin) d["шкурка"] = skin_dict(*rec.skin);
        return d;
    }
    d["врезание"] = pair_list(rec.entry);
    d["почему здесь"] = str_of(rec.why);
    d["подвод"] = str_of(rec.lead);
    d["замедление на выходе"] = nb::bool_(rec.slow_end);
    d["обход"] = str_of(rec.direction);
    d["длина, мм"] = nb::float_(rec.length);
    // The feed is a number when the core has one and a text otherwise. The nb::object wrapper
    // gives both branches of the conditional one type.
    d["подача"] = rec.feed ? py_num(*rec.feed) : nb::object(str_of(rec.feed_text));
    if (rec.finish) {
        nb::dict f;
        f["припуск"] = py_num(rec.finish->allowance);
        f["подача"] = py_num(rec.finish->feed);
        d["чистовой"] = f;
    } else {
        // Finishing and tabs are written as None when absent, so their keys exist in every full
        // record. The skin key is different: it is left out when there is no skin.
        d["чистовой"] = nb::none();
    }
    if (rec.tabs) {
        nb::dict t;
        t["шт"] = nb::int_(static_cast<long long>(rec.tabs->count));
        t["длина"] = py_num(rec.tabs->length);
        t["высота"] = py_num(rec.tabs->height);
        t["Z"] = nb::float_(rec.tabs->z);
        t["остаток, мм"] = nb::float_(rec.tabs->rest);
        t["форма"] = settings_.attr("tab_shape");
        d["мостики"] = t;
    } else {
        d["мостики"] = nb::none();
    }
    if (rec.skin) d["шкурка"] = skin_dict(*rec.skin);
    return d;
}

// The kinds of operation in the header of a program without through cuts:
// the names of their record types, and the cutter's label when it is a text.
std::string ops_comment(const std::vector<nb::object>& mine, nb::handle job) {
    std::vector<std::string> kinds;
    // One name per operation goes in, taken from its Python class, and repeats are passed on as
    // they are.
    for (const nb::object& it : mine)
        kinds.push_back(text_of(nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(it.ptr()))).attr("__name__")));
    nb::object label = job.attr("tool_label");
    std::optional<std::string> text;
    if (PyUnicode_Check(label.ptr())) text = text_of(label);
    // The diameter goes in as a function, so the job's attribute is read and turned into text only
    // if the comment asks for it.
    return operations_comment(kinds, text, [&] { return text_of(job.attr("tool_d")); });
}

nb::object generate(nb::handle sheet, nb::handle job, nb::handle optimize_profiles) {
    const bool optimize = truthy(optimize_profiles);
    Job core = job_from_py(job);
    nb::object w = g_module.attr("TapWriter")();
    // The core writes through this reference while the host's modules write through `w`. Both
    // reach one and the same writer, so their output lands in one program.
    py::WriterRef wr(w);
    PyHost host(sheet, job, core, w);
    host.warnings = list_of_items(sheet.attr("warnings"));
    host.blockers = list_of_items(sheet.attr("blockers"));
    nb::list starts;

    host.outer = list_of_items(sheet.attr("outer"));
    host.inner = list_of_items(sheet.attr("inner"));
    host.screws = list_of_items(sheet.attr("screws"));

    // The operations of this cutter: those for any cutter and those whose
    // label is the job's own.
    nb::object user = optional_attr(sheet, "user");
    nb::object label = job.attr("tool_label");
    if (user.is_valid())
        for (nb::handle it : user) {
            nb::object tool = it.attr("tool");
            // An operation with a falsy tool fits any cutter. With the label "A", operations for
            // "A" and those without a tool are taken; with the label None, only those without a
            // tool are.
            if (!truthy(tool) || (!label.is_none() && tool.equal(label))) host.mine.push_back(nb::borrow(it));
        }

    SheetInput in;
    in.has_user = !host.mine.empty();
    const bool through = nb::len(host.outer) || nb::len(host.inner) || nb::len(host.screws);
    // The header names the operations only when the sheet has no outer, inner or screw contours at
    // all; one contour in any of the three lists is enough to leave it empty.
    if (!through) in.ops_comment = ops_comment(host.mine, job);

    nb::object entries = optional_attr(sheet, "entries");
    if (entries.is_valid() && !entries.is_none() && truthy(entries))
        for (nb::handle e : entries) in.entries.push_back(py::point(e));

    nb::list zones;
    host.tab_zones = zones;
    // The sheet gets the same list object the host appends to, so zones added during the run
    // appear on the sheet without being copied back.
    nb::setattr(sheet, "tabs", zones);
    nb::setattr(sheet, "tab_targets", nb::list());

    // Identity of the contours the user wants cut as drawn.
    const py::ForcedContours forced(sheet);
    // The flags are taken after the three lists are filled, because they are matched to the
    // polygons by position.
    host.outer_forced = forced.flags(host.outer);
    host.inner_forced = forced.flags(host.inner);
    host.set_screws_forced(forced.flags(host.screws));

    // Every polygon of the sheet in one conversion.
    nb::object prot = sheet.attr("protected");
    const bool lead = truthy(job.attr("settings").attr("lead"));
    nb::list protected_list = truthy(prot) ? list_of_items(prot) : nb::list();
    // With no protected shapes on the sheet, the outer contours serve in their place. Their
    // existing views are reused below, so they are not converted twice.
    const bool protected_from_outer = !truthy(prot);
    // The order here, outer, inner, screws, then protected, is what the split after the conversion
    // relies on. A change in one place needs the same change in the other.
    nb::list all;
    for (nb::handle g : host.outer) all.append(g);
    for (nb::handle g : host.inner) all.append(g);
    for (nb::handle g : host.screws) all.append(g);
    if (lead && !protected_from_outer)
        for (nb::handle g : protected_list) all.append(g);

    geos::Context ctx;
    host.ctx = &ctx;
    std::vector<geos::Geom> geoms = py::to_geos_all(ctx, all);
    const size_t no = nb::len(host.outer), ni = nb::len(host.inner), ns = nb::len(host.screws);
    for (size_t i = 0; i < geoms.size(); ++i) {
        geos::Ref g(geoms[i]);
        // With 2 outer, 3 inner and 1 screw contour, positions 0 and 1 are outer, 2 to 4 inner, 5
        // the screw, and 6 onwards protected shapes.
        if (i < no) in.outer.push_back(g);
        else if (i < no + ni) in.inner.push_back(g);
        else if (i < no + ni + ns) in.screws.push_back(g);
        else in.protected_shapes.push_back(g);
    }
    if (lead && protected_from_outer)
        for (const geos::Ref& g : in.outer) in.protected_shapes.push_back(g);
    in.outer_forced = host.outer_forced;
    in.inner_forced = host.inner_forced;

    // The driver works on the core's own data (the program's own TapWriter,
    // the GEOS copies made above) with the interpreter lock let go; each of
    // its calls of the host takes the lock again.
    GenerateOutput out = py::unlocked([&] { return toolpath::generate(ctx, *wr, core, in, host, optimize); });

    nb::dict counts;
    for (const Counts::Item& it : out.counts.items()) {
        nb::object v;
        if (it.whole) {
            // A whole count goes back as a Python int, so 3.0 becomes 3, while a count not marked
            // whole stays a float. PyLong_FromDouble fails on NaN and infinity, and that error is
            // raised.
            PyObject* r = PyLong_FromDouble(it.value);
            if (!r) nb::raise_python_error();
            v = nb::steal(r);
        } else {
            v = nb::float_(it.value);
        }
        counts[str_of(it.key)] = v;
    }
    for (const Start& s : out.starts)
        starts.append(nb::make_tuple(nb::float_(s.x), nb::float_(s.y), nb::int_(static_cast<long long>(s.n))));
    long long n = 0;
    // Numbering waits until the driver is done, so the core's records and any added by the host's
    // modules share one sequence from 1 in the order they were appended.
    for (nb::handle rec : host.log_list) rec["№"] = nb::int_(++n);
    // The arguments are positional, so their order must follow the fields of the host's Result.
    return g_module.attr("Result")(w, job, counts, host.warnings, starts, host.log_list, host.blockers,
                                   nb::int_(static_cast<long long>(out.park_start)));
}

}  // namespace

void define_generate(nb::module_& m) {
    // Only the handle is stored here, not the names it will be asked for, so those may be added to
    // the module at any time before the first call.
    g_module = m;
    py::def(m, "generate", "(sheet, job, *, optimize_profiles=False)",
            "Программа для листа: саморезы и пауза, операции пользователя, вырезы и детали, предупреждения и журнал.",
            &generate, nb::arg("sheet").none(), nb::arg("job").none(), nb::kw_only(),
            nb::arg("optimize_profiles").none() = false);
}

}  // namespace brenmil::toolpath::bind
