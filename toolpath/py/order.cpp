// The cutting order as the host calls it. The core answers with indices;
// here they become new lists of the caller's own objects, so that every
// geometry, pair and list the caller passed in comes back as itself. Manual
// cut numbers are asked of the host's mapping itself, by membership and by
// a lookup with a default, when the order needs them.
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "common/py/functions.hpp"
#include "common/py/points.hpp"
#include "common/py/py.hpp"
#include "common/py/shapely.hpp"
#include "common/py/text.hpp"
#include "toolpath/order.hpp"
#include "toolpath/py/bindings.hpp"

namespace brenmil::toolpath::bind {

using brenmil::py::to_double;
using brenmil::py::truthy;

namespace {

// The module's own _center, so that a key that is it runs in the core.
nb::handle g_center;

// The items of a list or tuple, held while the core works on them.
struct Items {
    nb::object seq;  // a list or tuple
    // The access below uses the unchecked PySequence_Fast macros, which are valid only for a list
    // or tuple, so the argument is brought to that form first. The member keeps it alive.
    explicit Items(nb::handle any) : seq(py::fast_sequence(any)) {}
    size_t size() const { return static_cast<size_t>(PySequence_Fast_GET_SIZE(seq.ptr())); }
    // A borrowed reference with no bounds check: the index must be below size(), and the handle
    // must not be kept longer than this object.
    nb::handle operator[](size_t i) const { return PySequence_Fast_GET_ITEM(seq.ptr(), static_cast<Py_ssize_t>(i)); }
};

// The GEOS forms of geometries and the views the core takes.
struct Geoms {
    // Declared before refs on purpose: members are initialised in declaration order, and the views
    // are built from the finished geometries.
    std::vector<geos::Geom> owned;
    std::vector<geos::Ref> refs;
    Geoms(const geos::Context& ctx, nb::handle fast) : owned(py::to_geos_all(ctx, fast)), refs(geos::refs(owned)) {}
};

nb::tuple pair_of(nb::handle a, nb::handle b) { return nb::make_tuple(a, b); }

// Turns the core's indices into a new list of the caller's objects. With items a, b, c and order
// 2, 0, 1 the result is c, a, b.
nb::list pick(const Items& items, const std::vector<size_t>& order) {
    nb::list out;
    for (size_t i : order) out.append(items[i]);
    return out;
}

// The point of every item: the key called once per item, in order; the
// module's own _center is computed in the core, with no call per item.
Ring key_points(const Items& items, nb::handle key) {
    Ring pts;
    pts.reserve(items.size());
    // The test is identity, not equality, so a Python wrapper around _center still takes the
    // slower path and is called for each item.
    if (key.is(g_center)) {
        // A context local to this branch is enough, because only plain coordinates leave it.
        geos::Context ctx;
        Geoms g(ctx, items.seq);
        for (const geos::Ref& r : g.refs) pts.push_back(toolpath::center(r));
        return pts;
    }
    for (size_t i = 0; i < items.size(); ++i) pts.push_back(py::point(key(items[i])));
    return pts;
}

// The host's manual cut numbers, keyed by the contours themselves. The core
// asks for them with the interpreter lock let go: each question takes it.
class Numbers {
public:
    // Neither the mapping nor the object list is copied, so both must outlive this object.
    // Position i in objs has to be the contour whose geometry the core knows as i.
    Numbers(nb::handle mapping, const std::vector<nb::object>& objs) : map_(mapping), objs_(objs) {}

    bool has(size_t i) const {
        nb::gil_scoped_acquire gil;
        const int r = PySequence_Contains(map_.ptr(), objs_[i].ptr());
        if (r < 0) nb::raise_python_error();
        return r != 0;
    }

    double priority(size_t i) const {
        nb::gil_scoped_acquire gil;
        // Only an exact dict takes the direct lookup. A subclass may define its own `get`, so it
        // goes through the attribute call below like any other mapping.
        if (PyDict_CheckExact(map_.ptr())) {
            PyObject* v = PyDict_GetItemWithError(map_.ptr(), objs_[i].ptr());
            // Null has two meanings here: an error from hashing or comparing the key, which is
            // raised, or a plain absence, which answers infinity so that the contour compares
            // after every finite number.
            if (!v) {
                if (PyErr_Occurred()) nb::raise_python_error();
                return std::numeric_limits<double>::infinity();
            }
            return to_double(nb::borrow(v));
        }
        return to_double(map_.attr("get")(objs_[i], nb::float_(std::numeric_limits<double>::infinity())));
    }

    // Both functions capture `this`, so the Numbers object must stay alive while the core uses
    // them. The callers keep it in a local variable for the whole run.
    toolpath::CutNumbers core() const {
        return {[this](size_t i) { return has(i); }, [this](size_t i) { return priority(i); }};
    }

private:
    nb::handle map_;
    const std::vector<nb::object>& objs_;
};

// -- Travel order ----------------------------------------------------------------

nb::list nn_order(nb::handle items, nb::handle key, nb::handle start) {
    Items it(items);
    // An empty input returns before the key is called or the start is read, so an unusable start
    // goes unnoticed in that case.
    if (it.size() == 0) return nb::list();
    Ring pts = key_points(it, key);
    const Point from = py::point(start);
    return pick(it, py::unlocked_for(pts.size(), [&] { return toolpath::nn_order(pts, from); }));
}

nb::list path_through(nb::handle items, nb::handle key, nb::handle start, nb::handle end) {
    Items it(items);
    if (it.size() == 0) return nb::list();
    Ring pts = key_points(it, key);
    const Point from = py::point(start);
    // The end point counts only where the path is improved.
    if (it.size() < 3 || it.size() > kTwoOptMax)
        return pick(it, py::unlocked_for(pts.size(), [&] { return toolpath::nn_order(pts, from); }));
    // Read only on this branch. With two items, or more than kTwoOptMax, the end is not converted
    // at all and the plain nearest-neighbour order is returned.
    const Point to = py::point(end);
    return pick(it, py::unlocked_for(pts.size(), [&] { return toolpath::path_through(pts, from, to); }));
}

// -- Cut-outs and parts ---------------------------------------------------------

nb::object center(nb::handle poly) {
    geos::Context ctx;
    return py::tuple_of(toolpath::center(py::to_geos(ctx, poly)));
}

nb::tuple assign_holes(nb::handle outer, nb::handle inner) {
    Items out_items(outer), in_items(inner);
    nb::list parts;
    // These are second references to the lists already placed in parts. Appending through them
    // later fills the pairs without rebuilding them.
    std::vector<nb::list> lists;
    for (size_t i = 0; i < out_items.size(); ++i) {
        lists.emplace_back();
        parts.append(pair_of(out_items[i], lists.back()));
    }
    // With no outer contours there is nothing to assign to: the parts and nesting counts are
    // empty, and the inner contours come back as loose ones in a new list.
    if (out_items.size() == 0) return nb::make_tuple(parts, nb::list(), nb::steal(PySequence_List(in_items.seq.ptr())));

    geos::Context ctx;
    Geoms og(ctx, out_items.seq), ig(ctx, in_items.seq);
    HoleAssignment a = py::unlocked_for(og.refs.size() + ig.refs.size(),
                                        [&] { return toolpath::assign_holes(ctx, og.refs, ig.refs); });
    nb::list nest;
    for (size_t i = 0; i < out_items.size(); ++i) {
        // If holes[0] is 2, 0, the first part's list receives inner contours 2 and 0 in that
        // order. An outer contour with no holes keeps its empty list.
        for (size_t k : a.holes[i]) lists[i].append(in_items[k]);
        nest.append(nb::int_(a.nest[i]));
    }
    return nb::make_tuple(parts, nest, pick(in_items, a.loose));
}

// -- Part order --------------------------------------------------------------------

long long nest_count(nb::handle v) {
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(py::to_int(v).ptr(), &overflow);
    // Overflow is reported through its own flag and not as a Python error, so it needs its own
    // exception. It has to be tested before -1, which is also returned in that case.
    if (overflow) throw std::overflow_error("nesting count out of range");
    // -1 is a possible value as well as the error mark, so only a pending Python error makes it a
    // failure.
    if (n == -1 && PyErr_Occurred()) nb::raise_python_error();
    return n;
}

// Compares by Python's equality, so a value that is not a string simply comes out unequal unless
// its own comparison raises.
bool is_str(nb::handle v, const char* s) {
    const int r = PyObject_RichCompareBool(v.ptr(), nb::str(s).ptr(), Py_EQ);
    if (r < 0) nb::raise_python_error();
    return r != 0;
}

nb::list order_parts(nb::handle parts, nb::handle nest, nb::handle start, nb::handle mode, nb::handle k) {
    Items items(parts);
    const size_t n = items.size();
    if (n == 0) return nb::list();
    // Any mode other than the two names tested falls to SmallFirst without an error, None
    // included.
    const PartMode how = is_str(mode, "balanced")  ? PartMode::Balanced
                         : is_str(mode, "nearest") ? PartMode::Nearest
                                                   : PartMode::SmallFirst;
    Items depth(nest);
    nb::list outlines, holes;
    for (size_t i = 0; i < n; ++i) {
        auto [poly, cutouts] = py::unpack2(items[i]);
        outlines.append(poly);
        holes.append(cutouts);
    }
    std::vector<PartKey> keys(n);
    {
        // The context and the geometries live only in this block. The keys hold plain numbers, so
        // the ordering below no longer needs GEOS.
        geos::Context ctx;
        Geoms g(ctx, outlines);
        for (size_t i = 0; i < n; ++i) {
            // Checked per part, so a nesting list shorter than the parts raises IndexError at the
            // first missing entry, while surplus entries are ignored.
            if (i >= depth.size()) throw nb::index_error("list index out of range");
            keys[i] = {toolpath::center(g.refs[i]), geos::area(g.refs[i]), nest_count(depth[i])};
        }
    }
    const Point from = py::point(start);
    if (how != PartMode::SmallFirst) {
        // The weight is converted only for the balanced mode, so with "nearest" an unusable k does
        // not raise.
        const double weight = how == PartMode::Balanced ? to_double(k) : 0.0;
        // These two modes return the caller's own items. SmallFirst below builds new pairs
        // instead, around the same outline and hole objects.
        return pick(items, py::unlocked_for(n, [&] { return toolpath::order_parts(keys, from, how, weight, 0.0); }));
    }
    // Size classes are whole numbers of `bucket`, which must make one.
    const double bucket = to_double(cfg("PART_AREA_BUCKET"));
    // Division by zero in C++ floating point gives infinity or NaN and raises nothing, so Python's
    // error is set by hand, before any ordering starts.
    if (bucket == 0.0) {
        PyErr_SetString(PyExc_ZeroDivisionError, "float division by zero");
        throw nb::python_error();
    }
    for (const PartKey& p : keys) {
        // With a bucket of 100, an area of 250 gives 2.5 and passes. An infinite area gives
        // infinity and a NaN area gives NaN, neither of which can be turned into a whole size
        // class.
        const double q = p.area / bucket;
        if (std::isnan(q)) throw nb::value_error("cannot convert float NaN to integer");
        if (std::isinf(q)) throw std::overflow_error("cannot convert float infinity to integer");
    }
    nb::list out;
    for (size_t i : py::unlocked_for(n, [&] { return toolpath::order_parts(keys, from, how, 0.0, bucket); }))
        out.append(pair_of(nb::handle(PyList_GET_ITEM(outlines.ptr(), static_cast<Py_ssize_t>(i))),
                           nb::handle(PyList_GET_ITEM(holes.ptr(), static_cast<Py_ssize_t>(i)))));
    return out;
}

// -- Contours that wait for the contours inside them ------------------------------

nb::tuple profile_dependencies(nb::handle contours, nb::handle parents) {
    Items items(contours);
    const Py_ssize_t n = static_cast<Py_ssize_t>(items.size());
    geos::Context ctx;
    Geoms g(ctx, items.seq);
    std::vector<size_t> waiting;
    for (nb::handle v : parents) {
        // Accepts any object with an integer index. A value too large for the type raises
        // IndexError, and -1 is a failure only when an error is pending.
        Py_ssize_t i = PyNumber_AsSsize_t(v.ptr(), PyExc_IndexError);
        if (i == -1 && PyErr_Occurred()) nb::raise_python_error();
        if (i < 0) i += n;  // a list's own reading of a negative index
        // With five contours, -1 has become 4 and is accepted, while -6 has become -1 and is
        // refused like 5. The core therefore gets only valid positions.
        if (i < 0 || i >= n) throw nb::index_error("list index out of range");
        waiting.push_back(static_cast<size_t>(i));
    }
    Dependencies d =
        py::unlocked_for(g.refs.size(), [&] { return toolpath::profile_dependencies(ctx, g.refs, waiting); });
    nb::list remaining, followers;
    // Both lists are parallel to the contours: entry i gives the count for contour i and the
    // positions of its followers, as numbers and not as the contour objects.
    for (size_t i = 0; i < items.size(); ++i) {
        remaining.append(nb::int_(d.remaining[i]));
        nb::list f;
        for (size_t j : d.followers[i]) f.append(nb::int_(j));
        followers.append(f);
    }
    return nb::make_tuple(remaining, followers);
}

nb::list ordered_contours(nb::handle events, nb::handle priorities, nb::handle releases) {
    Items evs(events);
    // Every contour named by the events, once per mention, and the events
    // in terms of their places in that list.
    std::vector<nb::object> objs;
    std::vector<Event> core;
    core.reserve(evs.size());
    for (size_t e = 0; e < evs.size(); ++e) {
        auto [contour, holes] = py::unpack2(evs[e]);
        // The place is taken before the contour is pushed, so the two lines must keep this order.
        // Events (A, None) and (B, [h, j]) give the objects A, B, h, j and the events 0 without
        // holes and 1 with holes 2 and 3.
        Event ev{objs.size(), std::nullopt};
        objs.push_back(contour);
        // None and an empty list stay distinct: None leaves the holes unset, an empty list sets
        // them to an empty vector. The output loop turns each back into its own form.
        if (!holes.is_none()) {
            ev.holes.emplace();
            for (nb::handle h : holes) {
                ev.holes->push_back(objs.size());
                objs.push_back(nb::borrow(h));
            }
        }
        core.push_back(std::move(ev));
    }
    if (core.empty()) return nb::list();
    const bool through = truthy(releases);

    nb::list all;
    for (const nb::object& o : objs) all.append(o);
    geos::Context ctx;
    Geoms g(ctx, all);
    // Shares objs with the geometry list above, so an index means the same contour when the core
    // asks for a shape and when it asks for a number.
    const Numbers numbers(priorities, objs);
    nb::list out;
    const std::vector<Event> ordered = py::unlocked_for(
        objs.size(), [&] { return toolpath::ordered_contours(ctx, g.refs, core, numbers.core(), through); });
    for (const Event& ev : ordered) {
        if (!ev.holes) {
            out.append(pair_of(objs[ev.contour], nb::none()));
            continue;
        }
        nb::list kept;
        // The holes come back in a new list, in the order the core left them, so the caller's own
        // hole list is not changed.
        for (size_t h : *ev.holes) kept.append(objs[h]);
        out.append(pair_of(objs[ev.contour], kept));
    }
    return out;
}

nb::object inside_first(nb::handle route) {
    const Py_ssize_t len = PyObject_Length(route.ptr());
    if (len < 0) nb::raise_python_error();
    // With fewer than two contours there is nothing to reorder, and the caller gets the same
    // object back, not a copy. A longer route comes back as a new list.
    if (len < 2) return nb::borrow(route);
    Items items(route);
    geos::Context ctx;
    Geoms g(ctx, items.seq);
    return pick(items, py::unlocked_for(g.refs.size(), [&] { return toolpath::inside_first(ctx, g.refs); }));
}

nb::list nearby_profile_events(nb::handle outer, nb::handle inner, nb::handle priorities, nb::handle start) {
    Items in_items(inner), out_items(outer);
    std::vector<nb::object> objs;
    nb::list all;
    // Inner contours go first, then outer ones. The loop at the end tells them apart by position
    // alone, so this order must not change.
    for (const Items* part : {&in_items, &out_items})
        for (size_t i = 0; i < part->size(); ++i) {
            objs.push_back(nb::borrow((*part)[i]));
            all.append((*part)[i]);
        }
    if (objs.empty()) return nb::list();
    geos::Context ctx;
    Geoms g(ctx, all);
    const Numbers numbers(priorities, objs);
    nb::list out;
    const Point from = py::point(start);
    const std::vector<size_t> events = py::unlocked_for(
        objs.size(), [&] { return toolpath::nearby_profile_events(ctx, g.refs, numbers.core(), from); });
    for (size_t k : events) {
        // With two inner and three outer contours, 1 gives the second inner one with None, and 2
        // gives the first outer one with a new empty list of holes.
        if (k < in_items.size()) out.append(pair_of(objs[k], nb::none()));
        else out.append(pair_of(objs[k], nb::list()));
    }
    return out;
}

}  // namespace

void define_order(nb::module_& m) {
    // Lets None through the binding layer, so a None argument reaches the function and fails or is
    // handled there, as it would in Python code.
    auto arg = [](const char* name) { return nb::arg(name).none(); };
    py::def(m, "nn_order", "(items, key, start)", nullptr, &nn_order, arg("items"), arg("key"), arg("start"));
    py::def(m, "path_through", "(items, key, start, end)", nullptr, &path_through, arg("items"), arg("key"),
            arg("start"), arg("end"));
    py::def(m, "_center", "(P)", nullptr, &center, arg("P"));
    // Taken right after the function is defined, since key_points compares keys with this exact
    // object. The released reference is not given back, so the handle stays valid even if the
    // module's attribute is replaced.
    g_center = nb::object(m.attr("_center")).release();
    py::def(m, "assign_holes", "(outer, inner)", nullptr, &assign_holes, arg("outer"), arg("inner"));
    // The size weight's default as it was read now.
    nb::object k = cfg("ORDER_SIZE_K");
    // The signature text and the real default both come from the one value of k, so what the help
    // shows is what a call without k uses.
    py::def(m, "order_parts", std::string("(parts, nest, start, mode='balanced', k=") + py::utf8(nb::repr(k)) + ")",
            nullptr, &order_parts, arg("parts"), arg("nest"), arg("start"), arg("mode") = "balanced", arg("k") = k);
    py::def(m, "_profile_dependencies", "(contours, parents)", nullptr, &profile_dependencies, arg("contours"),
            arg("parents"));
    py::def(m, "ordered_contours", "(events, priorities, *, releases=False)", nullptr, &ordered_contours, arg("events"),
            arg("priorities"), nb::kw_only(), arg("releases") = false);
    py::def(m, "_inside_first", "(route)", nullptr, &inside_first, arg("route"));
    py::def(m, "nearby_profile_events", "(outer, inner, priorities, start)", nullptr, &nearby_profile_events,
            arg("outer"), arg("inner"), arg("priorities"), arg("start"));
}

}  // namespace brenmil::toolpath::bind
