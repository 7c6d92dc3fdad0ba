// The records of one program: CutSettings, Job, Result and SkinBlocker, with
// the pass levels. The records are standard Python records; their methods,
// properties and validation are here.
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <cmath>
#include <vector>

#include "common/py/py.hpp"
#include "common/pynum.hpp"
#include "toolpath/bindings.hpp"
#include "toolpath/levels.hpp"

namespace brenmil::toolpath::bind {

using brenmil::py::Field;
using brenmil::py::truthy;
using brenmil::py::either;

namespace {

// Empty until define_settings stores the class here; job_post_init calls it for a job without
// settings, so define_settings must run before such a job is made. The reference held here is not
// given back.
nb::handle g_settings_type;  // CutSettings, for the default settings of a job

constexpr const char* kModule = "brenmil.toolpath";

// -- CutSettings ------------------------------------------------------------

// f_cut * k rounded to tens (an exact half to the even ten), as a whole number.
nb::object settings_feed(nb::handle self, nb::handle k) {
    // Python's own operator forms the product, so its type picks the branch: two ints stay an
    // exact int, while a float factor gives a float.
    nb::object prod = self.attr("f_cut") * k;
    if (PyLong_CheckExact(prod.ptr())) {
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(prod.ptr(), &overflow);
        // The limit leaves room for the step of 10 below. A larger int falls through to Python's
        // round() at the end, which has no size limit.
        if (!overflow && v > -(1LL << 60) && v < (1LL << 60)) {
            // The C++ remainder takes the sign of v, so it is moved into 0..9 and base becomes the
            // ten at or below v. 535 gives r = 5 and base 530, an odd ten, so 540; 525 stays at
            // 520; -25 gives base -30 and ends at -20.
            long long r = ((v % 10) + 10) % 10;
            long long base = v - r;
            if (r > 5 || (r == 5 && ((base / 10) % 2) != 0)) base += 10;
            return nb::int_(base);
        }
    } else if (PyFloat_Check(prod.ptr())) {
        double rounded = pynum::round_to(PyFloat_AS_DOUBLE(prod.ptr()), -1);
        // An infinite or NaN product has no whole number: the call returns null with a Python
        // error set, which is passed on.
        PyObject* r = PyLong_FromDouble(rounded);
        if (!r) nb::raise_python_error();
        return nb::steal(r);
    }
    // Reached by ints beyond the limit and by other number types, which bring their own rounding.
    nb::object builtins = nb::module_::import_("builtins");
    return py::to_int(builtins.attr("round")(prod, -1));
}

// A feed set in f_<kind> wins and is not rounded to tens; zero means it is derived from f_cut and
// <kind>_k. With f_corner 0, f_cut 3000 and corner_k 0.5, the kind "corner" gives 1500. A kind
// without an f_ attribute raises AttributeError.
nb::object settings_speed(nb::handle self, nb::str kind) {
    nb::object f = nb::getattr(self, nb::str("f_") + kind);
    if (truthy(f)) return py::to_int(f);
    return settings_feed(self, nb::getattr(self, kind + nb::str("_k")));
}

// Zero in f_inner or f_outer means no feed of its own, and f_cut is then returned as it is,
// without conversion or rounding.
nb::object settings_perimeter(nb::handle self, nb::handle inside) {
    nb::object f = self.attr(truthy(inside) ? "f_inner" : "f_outer");
    if (truthy(f)) return py::to_int(f);
    return self.attr("f_cut");
}

// -- Job ----------------------------------------------------------------------

nb::object job_box(nb::handle job) {
    // A missing or empty stock stands for the whole machine field from the origin. The order is
    // x0, y0, x1, y1, and job_park relies on the first two being the near corner.
    nb::object stock = job.attr("stock");
    if (truthy(stock)) return stock;
    return nb::make_tuple(0.0, 0.0, cfg("FIELD_X"), cfg("FIELD_Y"));
}

nb::object job_park(nb::handle job) {
    nb::object st = job.attr("settings");
    nb::object px = st.attr("park_x"), py_ = st.attr("park_y");
    // Tested against None and not for truth, because 0 is a real park coordinate. The result is
    // counted from the corner of the box: park_x 0 on a stock that starts at X 100 parks at 100.
    if (px.is_none()) px = cfg("PARK")[0];
    if (py_.is_none()) py_ = cfg("PARK")[1];
    nb::object b = job_box(job);
    return nb::make_tuple(px + b[0], py_ + b[1]);
}

// Zero means unset, and the height then follows from the thickness.
nb::object job_z_safe(nb::handle job) {
    nb::object v = job.attr("settings").attr("z_safe");
    if (truthy(v)) return v;
    return cfg("z_safe_for")(job.attr("thickness"));
}

// The height over screws is never below the safe height: with z_safe 5, a z_screws of 3 gives 5
// and one of 12 gives 12. Unset, it equals the safe height.
nb::object job_z_screws(nb::handle job) {
    nb::object zs = job_z_safe(job);
    nb::object v = job.attr("settings").attr("z_screws");
    nb::object a = truthy(v) ? v : job_z_safe(job);
    return (zs > a) ? zs : a;
}

// Without an override the cut goes through the sheet by the overcut. It needs only the thickness
// and the override, so job_post_init can call it before the settings are filled in.
nb::object job_depth(nb::handle job) {
    nb::object d = job.attr("depth_override");
    if (truthy(d)) return d;
    return job.attr("thickness") + cfg("OVERCUT");
}

// Half of the worn diameter: a tool of 6 with wear 0.2 gives 2.9. It reads the settings, so they
// must be present.
nb::object job_r(nb::handle job) {
    return (job.attr("tool_d") - job.attr("settings").attr("wear")) / nb::int_(2);
}

// An explicit direction for this side wins. Any other value, such as "auto", goes on to climb_for
// with the side given when climb was left open, and to the job's single climb value when it was
// set by the caller.
nb::object job_climb_of(nb::handle job, nb::handle inside) {
    nb::object st = job.attr("settings");
    nb::object d = st.attr(truthy(inside) ? "dir_inner" : "dir_outer");
    if (d.equal(nb::str("climb"))) return nb::bool_(true);
    if (d.equal(nb::str("conv"))) return nb::bool_(false);
    if (truthy(job.attr("climb_auto")))
        return cfg("climb_for")(job.attr("thickness"), job.attr("material"), inside);
    return job.attr("climb");
}

std::vector<double> levels_of(nb::handle depth, nb::handle count, nb::handle steps, double start);

std::vector<double> job_levels(nb::handle job) {
    return levels_of(job_depth(job), job.attr("passes"), job.attr("pass_steps"), 0.0);
}

nb::object job_ramp_len(nb::handle job, nb::handle dz) {
    // A NaN angle fails both comparisons below and so is refused along with 0 and 90. For a valid
    // one the length is dz / tan(angle): a drop of 3 at 45 degrees needs about 3.
    double deg = py::to_double(job.attr("settings").attr("ramp_deg"));
    // The ramp exists only for angles strictly between flat and vertical;
    // a zero angle would ask for an endless ramp.
    if (!(deg > 0.0 && deg < 90.0))
        throw UserError("угол рампы должен быть больше 0 и меньше 90 градусов");
    return nb::float_(py::to_double(dz) / std::tan(deg * (M_PI / 180.0)));
}

// Validation and completion, in the order the messages are promised.
void job_post_init(nb::handle job) {
    nb::object zero = nb::int_(0);
    nb::object thickness = job.attr("thickness");
    // NaN compares false with everything and would pass the first test, so the second one is
    // needed; it also stops infinity. The same pair guards the tool, the radius and the depth.
    if (thickness <= zero || py::non_finite(thickness))
        throw UserError("толщина должна быть больше нуля");
    nb::object tool_d = job.attr("tool_d");
    if (tool_d <= zero || py::non_finite(tool_d))
        throw UserError("диаметр фрезы должен быть больше нуля");
    // Replaced before passes_for and climb_for are asked, so both see the value that material_of
    // returned.
    nb::object material = cfg("material_of")(job.attr("material"));
    nb::setattr(job, "material", material);
    // Zero or None asks for a computed count; a count given by the caller is kept, even when the
    // tool's stepdown would ask for more passes.
    if (!truthy(job.attr("passes"))) {
        nb::object passes = cfg("passes_for")(thickness, material);
        nb::object step = job.attr("tool_stepdown");
        if (truthy(step)) {
            double s = py::to_double(step);
            if (!std::isfinite(s)) throw UserError("число проходов от 1");
            // The small amount taken off keeps a quotient just above a whole number from costing
            // one more pass. A depth of 19 with a stepdown of 6 gives 3.17, so 4 passes, which
            // count only if the configuration asks for fewer.
            double q = py::to_double(job_depth(job)) / s - 1e-9;
            // A depth that is no number gives no count; its own check below
            // refuses it.
            if (std::isfinite(q)) {
                nb::object n = nb::int_(static_cast<long long>(std::ceil(q)));
                if (n > passes) passes = n;
            }
        }
        nb::setattr(job, "passes", passes);
    }
    // Must be noted before climb is filled in below; afterwards None is gone, and job_climb_of
    // could not tell an automatic direction from a chosen one.
    nb::setattr(job, "climb_auto", nb::bool_(job.attr("climb").is_none()));
    if (job.attr("climb").is_none())
        nb::setattr(job, "climb", cfg("climb_for")(thickness, material));
    if (job.attr("passes") < nb::int_(1)) throw UserError("число проходов от 1");
    // The levels are thrown away; computing them makes an unusable list of manual steps fail when
    // the job is built. The pass count has to be settled first.
    if (truthy(job.attr("pass_steps"))) (void)job_levels(job);
    // Filled in before the radius check, because job_r reads the wear from the settings. The class
    // is called anew for each such job, so jobs do not share one default record.
    if (job.attr("settings").is_none()) nb::setattr(job, "settings", g_settings_type());
    nb::object r = job_r(job);
    if (r <= zero || py::non_finite(r)) throw UserError("Износ должен быть меньше диаметра фрезы");
    // Only None stands for the automatic depth here; an override of zero is refused.
    nb::object d = job.attr("depth_override");
    if (!d.is_none() && (d <= zero || py::non_finite(d)))
        throw UserError("глубина реза должна быть больше нуля");
}

// -- Pass levels ---------------------------------------------------------------

// A pass count as range() takes it: whole numbers only.
long long whole_count(nb::handle count) {
    // Accepts ints and objects with __index__; a float raises TypeError, even 3.0.
    PyObject* index = PyNumber_Index(count.ptr());
    if (!index) nb::raise_python_error();
    long long n = PyLong_AsLongLong(index);
    Py_DECREF(index);
    // -1 is both a valid count and the error mark, so the error state decides which it is. A
    // number too large for long long ends here too.
    if (n == -1 && PyErr_Occurred()) nb::raise_python_error();
    return n;
}

// Manual pass thicknesses; an empty or false value means the even split.
std::vector<double> steps_of(nb::handle steps) {
    return truthy(steps) ? py::doubles(steps) : std::vector<double>{};
}

std::vector<double> levels_of(nb::handle depth, nb::handle count, nb::handle steps, double start) {
    double d = py::to_double(depth);
    // The count is compared before it must be a whole number.
    if (nb::borrow(count) < nb::int_(1))
        return pass_levels(d, 0, {}, start);  // refused with the range message
    // A count of 0.5 has already been refused by the range test, while 2.5 passes that test and
    // fails in whole_count with a TypeError.
    return pass_levels(d, whole_count(count), steps_of(steps), start);
}

}  // namespace

// Builds the CutSettings class from a field list and a dictionary of methods. The defaults are
// taken from the configuration when this runs, so a configuration value changed later does not
// reach the class.
void define_settings(nb::module_& m) {
    auto F = [](const char* name, const char* type, nb::object v) {
        return Field{name, type, Field::Value, std::move(v)};
    };
    auto T = [] { return nb::object(nb::bool_(true)); };
    auto Fa = [] { return nb::object(nb::bool_(false)); };
    // For feeds such as f_corner and f_outer, as for z_safe, z_screws, park_z and tab_h, a zero
    // default means unset, and the methods here put a derived value in its place. park_x and
    // park_y use None instead, since zero is a usable coordinate.
    auto I0 = [] { return nb::object(nb::int_(0)); };
    auto D0 = [] { return nb::object(nb::float_(0.0)); };
    auto S = [](const char* s) { return nb::object(nb::str(s)); };

    nb::dict ns;
    ns["__doc__"] = "Настройки резки, которые меняет владелец станка.";
    ns["speed"] = py::method("speed", &settings_speed, nb::arg("kind"));
    ns["feed"] = py::method("feed", &settings_feed, nb::arg("k"));
    ns["perimeter"] = py::method("perimeter", &settings_perimeter, nb::arg("inside"));
    // Configuration defaults are read here, once, in field order.
    nb::object cls = py::make_record(
        "CutSettings",
        {
            F("f_cut", "int", cfg("F_CUT")),
            F("f_plunge", "int", cfg("F_PLUNGE")),
            F("f_hole", "int", cfg("F_HOLE")),
            F("round_holes", "bool", T()),
            F("slow_corners", "bool", T()),
            F("corner_deg", "float", cfg("TURN_DEG")),
            F("corner_k", "float", cfg("SLOW_K")),
            F("slow_small", "bool", T()),
            F("small_len", "float", cfg("SHORT")),
            F("small_k", "float", cfg("SLOW_K")),
            F("small_radius", "float", cfg("SMALL_RADIUS")),
            F("slow_before", "float", cfg("BEFORE")),
            F("slow_end", "bool", T()),
            F("end_len", "float", cfg("END_SLOW")),
            F("end_k", "float", cfg("END_K")),
            F("slow_slots", "bool", Fa()),
            F("slot_width", "float", cfg("SLOT_WIDTH")),
            F("slot_k", "float", cfg("SLOT_K")),
            F("ramp_deg", "float", cfg("RAMP_DEG")),
            F("lead", "bool", Fa()),
            F("lead_len", "float", cfg("LEAD_LEN")),
            F("edge_min", "float", cfg("EDGE_MIN")),
            F("consistent_entry", "bool", Fa()),
            F("outer_join", "str", cfg("OUTER_JOIN")),
            F("post", "str", S("tap")),
            F("skin", "bool", Fa()),
            F("skin_t", "float", cfg("SKIN_T")),
            F("wear", "float", D0()),
            F("f_corner", "int", I0()),
            F("f_small", "int", I0()),
            F("f_end", "int", I0()),
            F("f_slot", "int", I0()),
            F("f_outer", "int", I0()),
            F("f_inner", "int", I0()),
            F("finish", "bool", Fa()),
            F("finish_outer", "bool", T()),
            F("finish_inner", "bool", T()),
            F("finish_allow", "float", cfg("FINISH_ALLOW")),
            F("finish_k", "float", cfg("FINISH_K")),
            F("f_finish", "int", I0()),
            F("dir_outer", "str", S("auto")),
            F("dir_inner", "str", S("auto")),
            F("hole_allow", "float", D0()),
            F("inner_allow", "float", D0()),
            F("outer_allow", "float", D0()),
            F("z_safe", "float", D0()),
            F("z_screws", "float", D0()),
            F("park_z", "float", D0()),
            F("park_x", "float | None", nb::none()),
            F("park_y", "float | None", nb::none()),
            F("air_z", "float", D0()),
            F("f_air", "int", I0()),
            F("air_margin", "float", D0()),
            F("order", "str", S("balanced")),
            F("order_k", "float", cfg("ORDER_SIZE_K")),
            F("tabs", "str", S("off")),
            F("tab_count", "int", cfg("TAB_COUNT")),
            F("tab_spacing", "float", D0()),
            F("tab_len", "float", cfg("TAB_LEN")),
            F("tab_h", "float", D0()),
            F("tab_shape", "str", S("flat")),
            F("tab_ramp", "float", cfg("TAB_RAMP")),
            F("tab_area", "float", cfg("TAB_SMALL_AREA")),
            F("tab_from_start", "float", cfg("TAB_MIN_FROM_START")),
            F("auto_outer", "bool", Fa()),
        },
        ns, kModule);
    // release() hands the reference to the global without dropping it; the module attribute set
    // next takes one of its own.
    g_settings_type = cls.release();
    m.attr("CutSettings") = g_settings_type;
}

// Registers pass_levels, then builds Job and Result. The computed properties read the job again at
// each access, so they follow later changes to its fields, while the checks in job_post_init are
// tied to construction.
void define_job(nb::module_& m) {
    m.def(
        "pass_levels",
        [](nb::handle depth, nb::handle count, nb::handle steps, nb::handle start) {
            // The travel is formed before anything is checked, so that
            // arguments that are no numbers fail first.
            (void)(nb::borrow(depth) - nb::borrow(start));
            // An empty steps value splits the depth evenly. This function and Job.levels both go
            // through levels_of, so they refuse the same arguments; a job starts at 0.0.
            return levels_of(depth, count, steps, py::to_double(start));
        },
        nb::arg("depth"), nb::arg("count"), nb::arg("steps") = nb::tuple(), nb::arg("start") = 0.0,
        nb::sig("def pass_levels(depth, count, steps=(), start=0.0)"),
        "Конечные Z проходов. Ручные толщины должны покрыть весь выбранный диапазон.");

    nb::dict ns;
    ns["__doc__"] = "Параметры одной программы.";
    ns["__post_init__"] = py::method("__post_init__", &job_post_init);
    ns["box"] = py::property(&job_box);
    ns["park"] = py::property(&job_park);
    ns["park_z"] = py::property([](nb::handle job) {
        return either(job.attr("settings").attr("park_z"), cfg("Z_START"));
    });
    ns["z_safe"] = py::property(&job_z_safe);
    // A z_now that is set and not zero replaces the safe height; otherwise zs equals z_safe.
    ns["zs"] = py::property([](nb::handle job) {
        nb::object z = job.attr("z_now");
        return truthy(z) ? z : job_z_safe(job);
    });
    ns["z_screws"] = py::property(&job_z_screws);
    ns["tab_h"] = py::property([](nb::handle job) {
        nb::object h = job.attr("settings").attr("tab_h");
        if (truthy(h)) return h;
        // The tolerance lets a thickness that rounding left just under the threshold still count
        // as thick.
        bool thick = job.attr("thickness") >= cfg("TAB_H_THICK_FROM") - nb::float_(1e-9);
        return thick ? cfg("TAB_H_THICK") : cfg("TAB_H");
    });
    ns["climb_of"] = py::method("climb_of", &job_climb_of, nb::arg("inside"));
    ns["depth"] = py::property(&job_depth);
    ns["depth_auto"] = py::property([](nb::handle job) { return !truthy(job.attr("depth_override")); });
    // The deepest single pass: the largest manual step, or an even share of the depth. A depth of
    // 19 in 4 passes gives 4.75.
    ns["pass_depth"] = py::property([](nb::handle job) -> nb::object {
        nb::object steps = job.attr("pass_steps");
        if (truthy(steps)) return nb::module_::import_("builtins").attr("max")(steps);
        return job_depth(job) / job.attr("passes");
    });
    // Asks for outlines and cut-outs separately, since their directions can differ; one word is
    // enough when they agree, otherwise the text names both.
    ns["direction"] = py::property([](nb::handle job) {
        nb::object a = job_climb_of(job, nb::bool_(false));
        nb::object b = job_climb_of(job, nb::bool_(true));
        auto name = [](nb::handle v) { return truthy(v) ? "попутно" : "встречно"; };
        if (a.equal(b)) return std::string(name(a));
        return std::string("детали ") + name(a) + ", вырезы " + name(b);
    });
    ns["r"] = py::property(&job_r);
    ns["levels"] = py::method("levels", &job_levels);
    ns["ramp_len"] = py::method("ramp_len", &job_ramp_len, nb::arg("dz"));

    nb::object none = nb::none();
    // Configuration defaults: the cutter diameter, then the material.
    nb::object tool_d = cfg("TOOL_D");
    nb::object material = cfg("MATERIAL");
    // Fields without a default come first, as in any Python record. The None defaults of climb and
    // settings are replaced in job_post_init, so code that gets a finished job can read both.
    m.attr("Job") = py::make_record(
        "Job",
        {
            Field{"name", "str"},
            Field{"thickness", "float"},
            Field{"passes", "int", Field::Value, nb::int_(0)},
            Field{"tool_d", "float", Field::Value, tool_d},
            Field{"material", "str", Field::Value, material},
            Field{"climb", "bool | None", Field::Value, none},
            Field{"settings", "CutSettings | None", Field::Value, none},
            Field{"tool_reach", "float | None", Field::Value, none},
            Field{"tool_label", "str | None", Field::Value, none},
            Field{"depth_override", "float | None", Field::Value, none},
            Field{"stock", "tuple | None", Field::Value, none},
            Field{"tool_stepdown", "float | None", Field::Value, none},
            Field{"spindle", "int | None", Field::Value, none},
            Field{"pass_steps", "tuple", Field::Value, nb::tuple()},
            Field{"z_now", "float | None", Field::Value, none},
        },
        ns, kModule);

    nb::dict rns;
    rns["__doc__"] = "Результат генерации одной программы.";
    m.attr("Result") = py::make_record(
        "Result",
        {
            Field{"writer", "TapWriter"},
            Field{"job", "Job"},
            Field{"counts", "dict"},
            Field{"warnings", "list", Field::FreshList},
            Field{"starts", "list", Field::FreshList},
            Field{"log", "list", Field::FreshList},
            Field{"blockers", "list", Field::FreshList},
            Field{"park_start", "int", Field::Value, nb::int_(0)},
        },
        rns, kModule);
}

// Makes SkinBlocker by calling Python's type() with str as the base, so an instance works as a
// plain message yet can be told apart by its class. The empty __slots__ gives instances no
// attribute dictionary.
void define_skin(nb::module_& m) {
    nb::dict ns;
    ns["__doc__"] = "Запрошенная шкурка или перемычка не сохранит материал.";
    // Set by hand because type() would otherwise take the module name from the Python code that
    // happens to be running.
    ns["__module__"] = kModule;
    ns["__slots__"] = nb::tuple();
    nb::handle str_type = reinterpret_cast<PyObject*>(&PyUnicode_Type);
    m.attr("SkinBlocker") = nb::handle(reinterpret_cast<PyObject*>(&PyType_Type))(
        "SkinBlocker", nb::make_tuple(str_type), ns);

    m.def(
        "_skin_levels",
        [](nb::handle job) {
            std::vector<double> steps = steps_of(job.attr("pass_steps"));
            // Braced values are evaluated left to right, so after the manual steps above a bad
            // skin_t fails before a bad depth, thickness or pass count. The depth comes from
            // job_depth and so includes the override or the overcut.
            SkinInput in{
                py::to_double(job.attr("settings").attr("skin_t")),
                py::to_double(job_depth(job)),
                py::to_double(job.attr("thickness")),
                whole_count(job.attr("passes")),
                steps,
            };
            return skin_levels(in);
        },
        nb::arg("job"), nb::sig("def _skin_levels(job)"),
        "Первый этап. У ручных проходов делим только последний слой между шкуркой и добивкой.");
}

}  // namespace brenmil::toolpath::bind
