// The records of one program: CutSettings, Job, Result and SkinBlocker, with
// the pass levels. The records are standard Python records made from the
// core's tables; their methods and properties are here, calling the core's
// rules, and a Job is checked and completed by the core.
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <cstddef>
#include <vector>

#include "common/py/functions.hpp"
#include "common/py/job.hpp"
#include "common/py/py.hpp"
#include "common/pynum.hpp"
#include "toolpath/levels.hpp"
#include "toolpath/py/bindings.hpp"

namespace brenmil::toolpath::bind {

using brenmil::py::Field;
using brenmil::py::truthy;

namespace {

constexpr const char* kModule = "brenmil.toolpath";

// -- CutSettings ------------------------------------------------------------

// The record's annotation of each kind of setting.
constexpr const char* annotation(setting_kind::INT) { return "int"; }
constexpr const char* annotation(setting_kind::FLOAT) { return "float"; }
constexpr const char* annotation(setting_kind::OPT_FLOAT) { return "float | None"; }
constexpr const char* annotation(setting_kind::BOOL) { return "bool"; }
constexpr const char* annotation(setting_kind::STR) { return "str"; }

// A literal default as the host's object: an int or a float zero keeps its
// kind, nullptr is None.
nb::object literal(bool v) { return nb::bool_(v); }
nb::object literal(int v) { return nb::int_(v); }
nb::object literal(double v) { return nb::float_(v); }
nb::object literal(const char* v) { return nb::str(v); }
nb::object literal(std::nullptr_t) { return nb::none(); }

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
    nb::dict ns;
    ns["__doc__"] = "Настройки резки, которые меняет владелец станка.";
    ns["speed"] = py::method("speed", "(self, kind)",
                             "Подача замедления kind: f_<kind>, если задана, иначе f_cut × <kind>_k до десятков.",
                             &settings_speed, nb::arg("kind").none());
    ns["feed"] = py::method("feed", "(self, k)", "f_cut × k, округлённая до десятков (половина к чётному).",
                            &settings_feed, nb::arg("k").none());
    ns["perimeter"] =
        py::method("perimeter", "(self, inside)", "Подача контура: f_inner у вырезов, f_outer у деталей, иначе f_cut.",
                   &settings_perimeter, nb::arg("inside").none());
    // Configuration defaults are read here, once, in field order.
#define BRENMIL_DEFAULT_CFG(kind, key) cfg(cfg_name(setting_kind::kind::Key::key))
#define BRENMIL_DEFAULT_LIT(kind, value) literal(value)
#define BRENMIL_FIELD(kind, name, from, value) \
    Field{#name, annotation(setting_kind::kind{}), Field::Value, BRENMIL_DEFAULT_##from(kind, value)},
    nb::object cls = py::make_record("CutSettings", {BRENMIL_SETTINGS_FIELDS(BRENMIL_FIELD)}, ns, kModule);
#undef BRENMIL_FIELD
#undef BRENMIL_DEFAULT_LIT
#undef BRENMIL_DEFAULT_CFG
    set_settings_type(cls);
    m.attr("CutSettings") = cls;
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
    ns["__post_init__"] =
        py::method("__post_init__", "(self)", "Проверка и дополнение значений задания.", &complete_from_py);
    ns["box"] = py::property("Заготовка (x0, y0, x1, y1).", &job_box);
    ns["park"] = py::property("Точка парковки (x, y).", &job_park);
    ns["park_z"] = py::property("Высота парковки.", [](nb::handle job) { return job_value(job, park_z); });
    ns["z_safe"] =
        py::property("Безопасная высота холостых ходов.", [](nb::handle job) { return job_value(job, z_safe); });
    ns["zs"] =
        py::property("Безопасная высота, действующая сейчас.", [](nb::handle job) { return job_value(job, zs); });
    ns["z_screws"] = py::property("Безопасная высота, пока могут торчать саморезы.",
                                  [](nb::handle job) { return job_value(job, z_screws); });
    ns["tab_h"] = py::property("Высота мостика над дном реза.", [](nb::handle job) { return job_value(job, tab_h); });
    ns["climb_of"] = py::method("climb_of", "(self, inside)",
                                "Попутное фрезерование (True) или встречное для вырезов (inside) или деталей.",
                                &job_climb_of, nb::arg("inside").none());
    ns["depth"] = py::property("Глубина реза.", [](nb::handle job) { return job_value(job, depth); });
    ns["depth_auto"] = py::property("Глубина реза выбрана автоматически.",
                                    [](nb::handle job) { return depth_auto(job_from_py(job, false)); });
    ns["pass_depth"] =
        py::property("Глубина самого глубокого прохода.", [](nb::handle job) { return job_value(job, pass_depth); });
    ns["direction"] = py::property("Направление фрезерования словами.",
                                   [](nb::handle job) { return direction(job_from_py(job, false)); });
    ns["r"] = py::property("Радиус фрезы с учётом износа.", [](nb::handle job) { return r(job_from_py(job, false)); });
    ns["levels"] = py::method("levels", "(self)", "Конечные Z проходов задания.", &job_levels);
    ns["ramp_len"] =
        py::method("ramp_len", "(self, dz)", "Длина рампы, спускающейся на dz.", &job_ramp_len, nb::arg("dz").none());

    nb::object none = nb::none();
    // Configuration defaults: the cutter diameter, then the material.
    nb::object tool_d = cfg(cfg_name(Cfg::TOOL_D));
    nb::object material = cfg(cfg_name(CfgText::MATERIAL));
    m.attr("Job") = py::make_record("Job",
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
    m.attr("Result") = py::make_record("Result",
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

    py::def(
        m, "_skin_levels", "(job)",
        "Первый этап. У ручных проходов делим только последний слой между шкуркой и добивкой.",
        [](nb::handle job) { return skin_levels(job_from_py(job, false)); }, nb::arg("job").none());
}

}  // namespace brenmil::toolpath::bind
