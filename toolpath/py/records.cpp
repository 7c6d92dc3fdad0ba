// The records of one program: CutSettings, Job, Result and SkinBlocker, with
// the pass levels. The records are standard Python records; their methods,
// properties and validation are here.
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <cmath>
#include <optional>
#include <vector>

#include "common/py/functions.hpp"
#include "common/py/py.hpp"
#include "common/pynum.hpp"
#include "toolpath/py/bindings.hpp"
#include "common/py/job.hpp"
#include "toolpath/levels.hpp"

namespace brenmil::toolpath::bind {

using brenmil::py::Field;
using brenmil::py::truthy;

namespace {

nb::handle g_settings_type;  // CutSettings, for the default settings of a job

constexpr const char* kModule = "brenmil.toolpath";

// -- CutSettings ------------------------------------------------------------

// A number read for one call; its way back is the object itself.
constexpr int kRead = origin::settings + static_cast<int>(SettingsField::count) + 1;

nb::object back(const Num& v, nb::handle read) {
    if (v.origin == kRead) return nb::borrow(read);
    static const Job none;
    return to_py(v, none, nb::handle(), nb::handle());
}

nb::object settings_feed(nb::handle self, nb::handle k) {
    nb::object f_cut = self.attr("f_cut");
    return back(feed(num_from_py(f_cut), num_from_py(k)), nb::handle());
}

// The kind names its two fields; any kind the record has fields for works.
nb::object settings_speed(nb::handle self, nb::handle kind) {
    nb::object f = nb::getattr(self, nb::str("f_") + nb::borrow(kind));
    const Num fk = num_from_py(f, kRead);
    if (fk.truth) return back(speed_of(fk, Num{}, Num{}), f);
    nb::object k = nb::getattr(self, nb::borrow(kind) + nb::str("_k"));
    return back(speed_of(fk, num_from_py(k), num_from_py(self.attr("f_cut"))), f);
}

nb::object settings_perimeter(nb::handle self, nb::handle inside) {
    const CutSettings st = settings_from_py(self);
    static const Job none;
    return to_py(perimeter(st, truthy(inside)), none, nb::handle(), self);
}

// -- Job ----------------------------------------------------------------------

// A rule of the job, evaluated on the record as it is now.
template <class Rule>
nb::object job_value(nb::handle job, Rule rule) {
    const Job j = job_from_py(job, false);
    return to_py(rule(j), j, job, nb::handle());
}

nb::object job_box(nb::handle job) {
    const Job j = job_from_py(job, false);
    const Box b = box(j);
    if (b.from_stock) return job.attr("stock");
    return nb::make_tuple(to_py(b.v[0], j, job, {}), to_py(b.v[1], j, job, {}), to_py(b.v[2], j, job, {}),
                          to_py(b.v[3], j, job, {}));
}

nb::object job_park(nb::handle job) {
    const Job j = job_from_py(job, false);
    const auto p = park(j);
    return nb::make_tuple(to_py(p[0], j, job, {}), to_py(p[1], j, job, {}));
}

nb::object job_climb_of(nb::handle job, nb::handle inside) {
    const Job j = job_from_py(job, false);
    switch (climb_from(j.settings, truthy(inside), j.climb_auto)) {
        case ClimbFrom::climb: return nb::bool_(true);
        case ClimbFrom::conv: return nb::bool_(false);
        // The configuration is asked with the caller's own value.
        case ClimbFrom::config: return cfg("climb_for")(job.attr("thickness"), job.attr("material"), inside);
        case ClimbFrom::job: break;
    }
    return job.attr("climb");
}

std::vector<double> job_levels(nb::handle job) { return levels(job_from_py(job, false)); }

double job_ramp_len(nb::handle job, nb::handle dz) {
    const double drop = py::to_double(dz);
    return ramp_len(job_from_py(job, false).settings, drop);
}

// Validation and completion, in the order the messages are promised.
void job_post_init(nb::handle job) {
    nb::object zero = nb::int_(0);
    nb::object thickness = job.attr("thickness");
    if (thickness <= zero || py::non_finite(thickness))
        throw UserError("толщина должна быть больше нуля");
    nb::object tool_d = job.attr("tool_d");
    if (tool_d <= zero || py::non_finite(tool_d))
        throw UserError("диаметр фрезы должен быть больше нуля");
    nb::object material = cfg("material_of")(job.attr("material"));
    nb::setattr(job, "material", material);
    if (!truthy(job.attr("passes"))) {
        nb::object passes = cfg("passes_for")(thickness, material);
        nb::object step = job.attr("tool_stepdown");
        if (truthy(step)) {
            const double s = py::to_double(step);
            const std::optional<double> n = stepdown_passes(depth(job_from_py(job, false)).value(), s);
            if (n) {
                // The exact count, however large: a whole number in a
                // double is one as the host's int.
                PyObject* count = PyLong_FromDouble(*n);
                if (!count) nb::raise_python_error();
                nb::object c = nb::steal(count);
                if (c > passes) passes = c;
            }
        }
        nb::setattr(job, "passes", passes);
    }
    nb::setattr(job, "climb_auto", nb::bool_(job.attr("climb").is_none()));
    if (job.attr("climb").is_none())
        nb::setattr(job, "climb", cfg("climb_for")(thickness, material));
    if (job.attr("passes") < nb::int_(1)) throw UserError("число проходов от 1");
    if (truthy(job.attr("pass_steps"))) (void)levels(job_from_py(job, false));
    if (job.attr("settings").is_none()) nb::setattr(job, "settings", g_settings_type());
    const double radius = r(job_from_py(job, false));
    if (!(radius > 0.0) || !std::isfinite(radius)) throw UserError("Износ должен быть меньше диаметра фрезы");
    nb::object d = job.attr("depth_override");
    if (!d.is_none() && (d <= zero || py::non_finite(d)))
        throw UserError("глубина реза должна быть больше нуля");
}

// -- Pass levels ---------------------------------------------------------------

// A pass count as range() takes it: whole numbers only.
// The levels of a depth range, the count taken as the job's pass count is.
std::vector<double> levels_of(nb::handle depth, nb::handle count, nb::handle steps, double start) {
    const double d = py::to_double(depth);
    const long long n = pass_count(num_from_py(count));
    // A count below one is refused before the thicknesses are looked at;
    // an empty or false value of them means the even split.
    if (n == 0 || !truthy(steps)) return pass_levels(d, n, {}, start);
    return pass_levels(d, n, py::doubles(steps), start);
}

}  // namespace

void define_settings(nb::module_& m) {
    auto F = [](const char* name, const char* type, nb::object v) {
        return Field{name, type, Field::Value, std::move(v)};
    };
    auto T = [] { return nb::object(nb::bool_(true)); };
    auto Fa = [] { return nb::object(nb::bool_(false)); };
    auto I0 = [] { return nb::object(nb::int_(0)); };
    auto D0 = [] { return nb::object(nb::float_(0.0)); };
    auto S = [](const char* s) { return nb::object(nb::str(s)); };

    nb::dict ns;
    ns["__doc__"] = "Настройки резки, которые меняет владелец станка.";
    ns["speed"] = py::method("speed", "(self, kind)",
                             "Подача замедления kind: f_<kind>, если задана, иначе f_cut × <kind>_k до десятков.",
                             &settings_speed, nb::arg("kind").none());
    ns["feed"] = py::method("feed", "(self, k)", "f_cut × k, округлённая до десятков (половина к чётному).",
                            &settings_feed, nb::arg("k").none());
    ns["perimeter"] = py::method("perimeter", "(self, inside)",
                                 "Подача контура: f_inner у вырезов, f_outer у деталей, иначе f_cut.",
                                 &settings_perimeter, nb::arg("inside").none());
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
    g_settings_type = cls.release();
    m.attr("CutSettings") = g_settings_type;
}

void define_job(nb::module_& m) {
    py::def(
        m, "pass_levels", "(depth, count, steps=(), start=0.0)",
        "Конечные Z проходов. Ручные толщины должны покрыть весь выбранный диапазон.",
        [](nb::handle depth, nb::handle count, nb::handle steps, nb::handle start) {
            // The travel is formed before anything is checked, so that
            // arguments that are no numbers fail first.
            (void)(nb::borrow(depth) - nb::borrow(start));
            return levels_of(depth, count, steps, py::to_double(start));
        },
        nb::arg("depth").none(), nb::arg("count").none(), nb::arg("steps").none() = nb::tuple(),
        nb::arg("start").none() = 0.0);

    nb::dict ns;
    ns["__doc__"] = "Параметры одной программы.";
    ns["__post_init__"] = py::method("__post_init__", "(self)", "Проверка и дополнение значений задания.",
                                     &job_post_init);
    ns["box"] = py::property("Заготовка (x0, y0, x1, y1).", &job_box);
    ns["park"] = py::property("Точка парковки (x, y).", &job_park);
    ns["park_z"] = py::property("Высота парковки.", [](nb::handle job) { return job_value(job, park_z); });
    ns["z_safe"] = py::property("Безопасная высота холостых ходов.",
                                [](nb::handle job) { return job_value(job, z_safe); });
    ns["zs"] = py::property("Безопасная высота, действующая сейчас.",
                            [](nb::handle job) { return job_value(job, zs); });
    ns["z_screws"] = py::property("Безопасная высота, пока могут торчать саморезы.",
                                  [](nb::handle job) { return job_value(job, z_screws); });
    ns["tab_h"] = py::property("Высота мостика над дном реза.", [](nb::handle job) { return job_value(job, tab_h); });
    ns["climb_of"] = py::method("climb_of", "(self, inside)",
                                "Попутное фрезерование (True) или встречное для вырезов (inside) или деталей.",
                                &job_climb_of, nb::arg("inside").none());
    ns["depth"] = py::property("Глубина реза.", [](nb::handle job) { return job_value(job, depth); });
    ns["depth_auto"] = py::property("Глубина реза выбрана автоматически.",
                                    [](nb::handle job) { return depth_auto(job_from_py(job, false)); });
    ns["pass_depth"] = py::property("Глубина самого глубокого прохода.",
                                    [](nb::handle job) { return job_value(job, pass_depth); });
    ns["direction"] = py::property("Направление фрезерования словами.",
                                   [](nb::handle job) { return direction(job_from_py(job, false)); });
    ns["r"] = py::property("Радиус фрезы с учётом износа.", [](nb::handle job) { return r(job_from_py(job, false)); });
    ns["levels"] = py::method("levels", "(self)", "Конечные Z проходов задания.", &job_levels);
    ns["ramp_len"] = py::method("ramp_len", "(self, dz)", "Длина рампы, спускающейся на dz.", &job_ramp_len,
                                nb::arg("dz").none());

    nb::object none = nb::none();
    // Configuration defaults: the cutter diameter, then the material.
    nb::object tool_d = cfg("TOOL_D");
    nb::object material = cfg("MATERIAL");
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

void define_skin(nb::module_& m) {
    m.attr("SkinBlocker") =
        py::message_type("SkinBlocker", "Запрошенная шкурка или перемычка не сохранит материал.", kModule);

    py::def(m, "_skin_levels", "(job)",
            "Первый этап. У ручных проходов делим только последний слой между шкуркой и добивкой.",
            [](nb::handle job) { return skin_levels(job_from_py(job, false)); }, nb::arg("job").none());
}

}  // namespace brenmil::toolpath::bind
