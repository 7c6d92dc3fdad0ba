#include "common/py/job.hpp"

#include <nanobind/stl/string.h>

#include <cmath>
#include <exception>
#include <stdexcept>

#include "common/py/points.hpp"
#include "common/py/py.hpp"
#include "common/py/text.hpp"

namespace brenmil::toolpath::bind {

using brenmil::py::truthy;

namespace {

nb::handle g_config;

constexpr std::array<const char*, static_cast<size_t>(Cfg::count)> kCfgNames = {
    "FIELD_X", "FIELD_Y", "PARK", "PARK", "Z_START", "OVERCUT", "TAB_H", "TAB_H_THICK", "TAB_H_THICK_FROM",
    "TOOL_D", "SPINDLE", "Z_SAFE", "AIR_Z", "F_AIR", "F_PLUNGE", "SMALL_WINDOW"};

using brenmil::py::text_of;

// The configuration as the host's module holds it now; the objects it
// handed out are kept, so that a rule's value can go back as that object.
// Every read takes the interpreter lock: the core reads while it has let
// the lock go, and may let go of the last copy of a job there.
class PyConfig final : public Config {
public:
    PyConfig(nb::handle module, nb::handle job) : module_(nb::borrow(module)), job_(nb::borrow(job)) {}
    ~PyConfig() override {
        nb::gil_scoped_acquire gil;
        module_.reset();
        job_.reset();
        for (nb::object& v : seen_) v.reset();
        z_safe_.reset();
    }

    Num value(Cfg name) const override {
        nb::gil_scoped_acquire gil;
        const auto i = static_cast<size_t>(name);
        nb::object v = module_.attr(kCfgNames[i]);
        if (name == Cfg::PARK_X) v = v[0];
        if (name == Cfg::PARK_Y) v = v[1];
        seen_[i] = v;
        return num_from_py(v, origin::config + static_cast<int>(i));
    }

    Num z_safe_for(const Num&) const override {
        nb::gil_scoped_acquire gil;
        nb::object v = module_.attr("z_safe_for")(job_.attr("thickness"));
        z_safe_ = v;
        return num_from_py(v, origin::z_safe_for);
    }

    bool climb_for(bool inside) const override {
        nb::gil_scoped_acquire gil;
        nb::object v = module_.attr("climb_for")(job_.attr("thickness"), job_.attr("material"), nb::bool_(inside));
        return truthy(v);
    }

    void visit_tool_titles(const std::function<bool(const std::string&)>& visit) const override {
        nb::gil_scoped_acquire gil;
        for (nb::handle entry : module_.attr("TOOLS")) {
            // Each entry is unpacked as a pair, as the host would.
            auto [reach, title] = brenmil::py::unpack2(entry);
            (void)reach;
            if (!PyUnicode_Check(title.ptr())) throw nb::type_error("a cutter title must be a text");
            if (!visit(brenmil::py::utf8(title))) return;
        }
    }

    std::optional<std::string> tool_name(const Num& pass_depth) const override {
        nb::gil_scoped_acquire gil;
        nb::object depth = pass_depth.whole ? nb::object(nb::int_(static_cast<long long>(pass_depth.value())))
                                            : nb::object(nb::float_(pass_depth.value()));
        nb::object v = module_.attr("tool_name")(depth);
        if (!truthy(v)) return std::nullopt;
        return text_of(v);
    }

    nb::handle seen(int from) const {
        if (from == origin::z_safe_for) return z_safe_;
        return seen_[static_cast<size_t>(from - origin::config)];
    }

private:
    nb::object module_, job_;
    mutable std::array<nb::object, static_cast<size_t>(Cfg::count)> seen_;
    mutable nb::object z_safe_;
};

nb::object attr(nb::handle obj, const char* name) { return obj.attr(name); }

}  // namespace

void set_job_config(nb::handle config_module) { g_config = nb::borrow(config_module).release(); }

Num num_from_py(nb::handle v, int from) {
    PyObject* o = v.ptr();
    Num n;
    n.origin = from;
    if (o == Py_None) {
        n = Num::unset();
        n.origin = from;
        return n;
    }
    if (PyFloat_Check(o)) {
        n.v = PyFloat_AS_DOUBLE(o);
        n.truth = n.v != 0.0;  // NaN is true, as for the host
        return n;
    }
    if (PyLong_Check(o)) {
        n.v = PyLong_AsDouble(o);
        if (n.v == -1.0 && PyErr_Occurred()) {
            // Beyond every double: still a number of that sign.
            if (!PyErr_ExceptionMatches(PyExc_OverflowError)) nb::raise_python_error();
            PyErr_Clear();
            int sign = 0;
            (void)PyLong_AsLongLongAndOverflow(o, &sign);
            n.v = std::copysign(HUGE_VAL, static_cast<double>(sign));
        }
        n.whole = PyLong_CheckExact(o);
        n.index = true;
        n.truth = n.v != 0.0;
        return n;
    }
    n.truth = truthy(v);
    const bool index = PyIndex_Check(o);
    if (index || PyNumber_Check(o)) {
        const double x = PyFloat_AsDouble(o);
        if (!(x == -1.0 && PyErr_Occurred())) {
            n.v = x;
            n.index = index;
            return n;
        }
        PyErr_Clear();
    }
    n.number = false;
    n.v = std::nan("");
    return n;
}

Text text_from_py(nb::handle v) {
    Text t;
    t.truth = truthy(v);
    if (PyUnicode_Check(v.ptr())) {
        Py_ssize_t size = 0;
        const char* s = PyUnicode_AsUTF8AndSize(v.ptr(), &size);
        if (s) {
            t.s.assign(s, static_cast<size_t>(size));
            t.is_str = true;
        } else {
            PyErr_Clear();  // a text that cannot be encoded equals none of the known words
        }
    }
    return t;
}

namespace {

// The settings the job's own rules read.
bool read_by_job(SettingsField f) {
    using F = SettingsField;
    switch (f) {
        case F::wear: case F::park_x: case F::park_y: case F::park_z: case F::z_safe: case F::z_screws:
        case F::tab_h: case F::dir_inner: case F::dir_outer: case F::ramp_deg: case F::skin_t:
            return true;
        default:
            return false;
    }
}

CutSettings read_settings(nb::handle st, bool all) {
    CutSettings out;
    int i = 0;
    auto read = [&](auto& field, const char* name) {
        const int at = i++;
        if (!all && !read_by_job(static_cast<SettingsField>(at))) return;
        nb::object v = attr(st, name);
        using T = std::decay_t<decltype(field)>;
        if constexpr (std::is_same_v<T, Num>) field = num_from_py(v, origin::settings + at);
        else if constexpr (std::is_same_v<T, bool>) field = truthy(v);
        else field = text_from_py(v);
    };
#define BRENMIL_READ(kind, name) read(out.name, #name);
    BRENMIL_SETTINGS_FIELDS(BRENMIL_READ)
#undef BRENMIL_READ
    return out;
}

}  // namespace

CutSettings settings_from_py(nb::handle st) { return read_settings(st, true); }

Job job_from_py(nb::handle job, bool all_settings) {
    auto from = [](JobField f) { return origin::job + static_cast<int>(f); };
    Job j;
    j.name = text_of(attr(job, "name"));
    j.thickness = num_from_py(attr(job, "thickness"), from(JobField::thickness));
    j.passes = num_from_py(attr(job, "passes"), from(JobField::passes));
    j.tool_d = num_from_py(attr(job, "tool_d"), from(JobField::tool_d));
    j.material = text_of(attr(job, "material"));
    j.climb = truthy(attr(job, "climb"));
    // Set by the validation; a record that has not been through it has none.
    PyObject* autoclimb = PyObject_GetAttrString(job.ptr(), "climb_auto");
    if (autoclimb) {
        j.climb_auto = truthy(autoclimb);
        Py_DECREF(autoclimb);
    } else {
        PyErr_Clear();
    }
    nb::object st = attr(job, "settings");
    // The validation reads the depth before it puts in default settings.
    if (!st.is_none()) j.settings = read_settings(st, all_settings);
    j.tool_reach = num_from_py(attr(job, "tool_reach"), from(JobField::tool_reach));
    nb::object label = attr(job, "tool_label");
    if (!label.is_none()) j.tool_label = text_of(label);
    j.depth_override = num_from_py(attr(job, "depth_override"), from(JobField::depth_override));
    nb::object stock = attr(job, "stock");
    j.stock_set = truthy(stock);
    if (j.stock_set) {
        // Readable as four numbers, or only passed through as it is.
        std::array<Num, 4> v;
        bool ok = PySequence_Check(stock.ptr()) && PySequence_Size(stock.ptr()) >= 4;
        for (Py_ssize_t k = 0; ok && k < 4; ++k) {
            PyObject* item = PySequence_GetItem(stock.ptr(), k);
            if (!item) break;
            v[static_cast<size_t>(k)] = num_from_py(item);
            ok = v[static_cast<size_t>(k)].number;
            Py_DECREF(item);
        }
        if (PyErr_Occurred()) PyErr_Clear();
        if (ok) j.stock = v;
    }
    j.tool_stepdown = num_from_py(attr(job, "tool_stepdown"), from(JobField::tool_stepdown));
    j.spindle = num_from_py(attr(job, "spindle"), from(JobField::spindle));
    nb::object steps = attr(job, "pass_steps");
    if (truthy(steps)) j.pass_steps = brenmil::py::doubles(steps);
    j.z_now = num_from_py(attr(job, "z_now"), from(JobField::z_now));
    // Every module that converts jobs names its configuration when it loads.
    if (!g_config.is_valid()) throw std::logic_error("jobs are converted before the configuration is set");
    j.config = std::make_shared<PyConfig>(g_config, job);
    return j;
}

nb::object to_py(const Num& v, const Job& core, nb::handle job, nb::handle settings) {
    const int o = v.origin;
    if (o >= origin::settings && o < origin::settings + static_cast<int>(SettingsField::count)) {
        nb::handle st = settings.is_valid() ? settings : nb::handle(attr(job, "settings"));
        return attr(st, kSettingsNames[static_cast<size_t>(o - origin::settings)]);
    }
    if (o >= origin::job && o < origin::job + static_cast<int>(JobField::count))
        return attr(job, kJobNames[static_cast<size_t>(o - origin::job)]);
    if ((o >= origin::config && o < origin::config + static_cast<int>(Cfg::count)) || o == origin::z_safe_for) {
        const auto* cfg = dynamic_cast<const PyConfig*>(core.config.get());
        if (cfg && cfg->seen(o).is_valid()) return nb::borrow(cfg->seen(o));
    }
    if (o >= origin::pass_step) return attr(job, "pass_steps")[o - origin::pass_step];
    if (v.whole) {
        PyObject* r = PyLong_FromDouble(v.v);
        if (!r) nb::raise_python_error();
        return nb::steal(r);
    }
    return nb::float_(v.v);
}

void register_job_errors() {
    nb::register_exception_translator([](const std::exception_ptr& p, void*) {
        try {
            std::rethrow_exception(p);
        } catch (const TypeMismatch& e) {
            PyErr_SetString(PyExc_TypeError, e.what());
        }
    });
}

}  // namespace brenmil::toolpath::bind
