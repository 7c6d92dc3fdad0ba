/*
 * Converts the host's job and settings records into the core's Job and CutSettings, and the core's
 * numbers back into Python objects. A number read from a record field or from the configuration
 * carries an origin code, by which to_py finds the host's own object again instead of making a new
 * one. Each converted Job holds a PyConfig, which answers the core's questions from the
 * configuration module and remembers what it handed out; during completion PyRecord writes those
 * objects into the record. The configuration must be set before a job is converted, and the
 * settings type before default settings are made.
 */
#include "common/py/job.hpp"

#include <nanobind/stl/string.h>

#include <cmath>
#include <exception>
#include <stdexcept>

#include "common/py/points.hpp"
#include "common/py/py.hpp"
#include "common/py/shapely.hpp"
#include "common/py/text.hpp"

namespace brenmil::toolpath::bind {

using brenmil::py::truthy;

namespace {

// Plain handles, not owning objects, so that no destructor touches Python when the process ends.
nb::handle g_config;
nb::handle g_settings_type;  // CutSettings, for the settings of a job given none

using brenmil::py::text_of;

// Declared ahead because PyConfig::new_settings calls it.
CutSettings read_settings(nb::handle st, bool all);

// The configuration as the host's module holds it now; the objects it
// handed out are kept, so that a rule's value, or a value the completion
// of the job put in, can go back as that object. Every read takes the
// interpreter lock: the core reads while it has let the lock go, and may let
// go of the last copy of a job there.
class PyConfig final : public Config {
public:
    PyConfig(nb::handle module, nb::handle job, bool all_settings)
        : module_(nb::borrow(module)), job_(nb::borrow(job)), all_settings_(all_settings) {}
    // The lock is held only until the end of this body, and the members' own destructors run after
    // that. Every reference is therefore dropped here by hand, and a new object member needs its
    // reset here too.
    ~PyConfig() override {
        nb::gil_scoped_acquire gil;
        module_.reset();
        job_.reset();
        for (nb::object& v : seen_) v.reset();
        z_safe_.reset();
        passes_.reset();
        material_.reset();
        climb_.reset();
        settings_.reset();
    }

    Num value(Cfg name) const override {
        nb::gil_scoped_acquire gil;
        const auto i = static_cast<size_t>(name);
        nb::object v = read(name);
        // Kept under the same index that the origin code carries, so that seen() can lead from the
        // number back to this object. A later read of the same name replaces it.
        seen_[i] = v;
        return num_from_py(v, origin::config + static_cast<int>(i));
    }

    double number(Cfg name) const override {
        nb::gil_scoped_acquire gil;
        // A plain double has no origin, so the object is not kept.
        return brenmil::py::to_double(read(name));
    }

    Text text(CfgText name) const override {
        nb::gil_scoped_acquire gil;
        return text_from_py(module_.attr(cfg_name(name)));
    }

    int quad_segs() const override {
        nb::gil_scoped_acquire gil;
        return brenmil::py::quad_segs_of(module_.attr("QUAD_SEGS"));
    }

    Num z_safe_for(const Num&) const override {
        nb::gil_scoped_acquire gil;
        // The host's function gets the record's own thickness object rather than the core's
        // number, so it sees the type the user gave.
        nb::object v = module_.attr("z_safe_for")(job_.attr("thickness"));
        z_safe_ = v;
        return num_from_py(v, origin::z_safe_for);
    }

    bool climb_for(std::optional<bool> inside) const override {
        nb::gil_scoped_acquire gil;
        nb::object f = module_.attr("climb_for");
        if (!inside) {
            // No side: the function's own default for it applies.
            climb_ = f(job_.attr("thickness"), material());
            return truthy(climb_);
        }
        // An answer for a given side is not kept, so it cannot displace the object that the
        // completion puts into the record as climb.
        return truthy(f(job_.attr("thickness"), job_.attr("material"), nb::bool_(*inside)));
    }

    // The host's function is given the record's own value.
    std::string material_of(const std::string&) const override {
        nb::gil_scoped_acquire gil;
        // Kept for the record, and also for material(), through which later calls to passes_for
        // and climb_for without a side see the completed name.
        material_ = module_.attr("material_of")(job_.attr("material"));
        return text_of(material_);
    }

    Num passes_for(const Num&, const std::string&) const override {
        nb::gil_scoped_acquire gil;
        passes_ = module_.attr("passes_for")(job_.attr("thickness"), material());
        return num_from_py(passes_, origin::passes_for);
    }

    // A new record with its own defaults, read when the record was made.
    CutSettings new_settings() const override {
        nb::gil_scoped_acquire gil;
        if (!g_settings_type.is_valid()) throw std::logic_error("settings are made before their record is defined");
        // The new record itself is kept, since the completion puts this very object into the job,
        // while the core works with the values read from it.
        settings_ = g_settings_type();
        return read_settings(settings_, all_settings_);
    }

    void visit_tool_titles(const std::function<bool(const std::string&)>& visit) const override {
        nb::gil_scoped_acquire gil;
        for (nb::handle entry : module_.attr("TOOLS")) {
            // Each entry is unpacked as a pair, as the host would.
            auto [reach, title] = brenmil::py::unpack2(entry);
            (void)reach;
            if (!PyUnicode_Check(title.ptr())) throw nb::type_error("a cutter title must be a text");
            // The visitor ends the walk by returning false, so entries after that point are not
            // checked.
            if (!visit(brenmil::py::utf8(title))) return;
        }
    }

    std::optional<std::string> tool_name(const Num& pass_depth) const override {
        nb::gil_scoped_acquire gil;
        // A whole depth goes over as an int and any other as a float, so the host's function sees
        // 3 and not 3.0 where the job said 3.
        nb::object depth = pass_depth.whole ? nb::object(nb::int_(static_cast<long long>(pass_depth.value())))
                                            : nb::object(nb::float_(pass_depth.value()));
        nb::object v = module_.attr("tool_name")(depth);
        // None and an empty text both count as no name.
        if (!truthy(v)) return std::nullopt;
        return text_of(v);
    }

    double last_tool_reach() const override {
        nb::gil_scoped_acquire gil;
        nb::object tools = module_.attr("TOOLS");
        // Index -1 is the last entry of TOOLS and index 0 the first half of that pair, its reach.
        return brenmil::py::to_double(brenmil::py::item_at(brenmil::py::item_at(tools, -1), 0));
    }

    // The caller must pass one of the two function origins or one within the configuration's
    // range, as to_py checks first. The handle is invalid while that value has not been read.
    nb::handle seen(int from) const {
        if (from == origin::z_safe_for) return z_safe_;
        if (from == origin::passes_for) return passes_;
        return seen_[static_cast<size_t>(from - origin::config)];
    }

    // What the completion was handed for the job's material, direction and
    // settings.
    nb::handle handed(Completed what) const {
        if (what == Completed::material) return material_;
        if (what == Completed::climb) return climb_;
        return settings_;
    }

private:
    nb::object read(Cfg name) const {
        nb::object v = module_.attr(cfg_name(name));
        // Both coordinates are elements of a pair, 0 for x and 1 for y; what is kept and handed
        // back is the element, not the pair.
        if (name == Cfg::PARK_X) return v[0];
        if (name == Cfg::PARK_Y) return v[1];
        return v;
    }
    // The material as the completion named it, else the record's.
    nb::object material() const { return material_.is_valid() ? material_ : nb::object(job_.attr("material")); }

    nb::object module_, job_;
    bool all_settings_;
    // Mutable because the core asks through const methods, while each answer has to be remembered.
    mutable std::array<nb::object, static_cast<size_t>(Cfg::count)> seen_;
    mutable nb::object z_safe_, passes_, material_, climb_, settings_;
};

nb::object attr(nb::handle obj, const char* name) { return obj.attr(name); }

}  // namespace

// Releasing the new reference keeps the module alive without an owner to drop it.
void set_job_config(nb::handle config_module) { g_config = nb::borrow(config_module).release(); }

// Tries None, float, int and then whatever else converts to a number. An object that is no number
// gives no error here: it comes back with number false and a NaN value, and its origin still leads
// to the original object.
Num num_from_py(nb::handle v, int from) {
    PyObject* o = v.ptr();
    Num n;
    n.origin = from;
    if (o == Py_None) {
        // Replacing the whole Num also replaces its origin, so that is set again.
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
        // -1.0 is both a valid result and the sign of failure, so the error state decides.
        if (n.v == -1.0 && PyErr_Occurred()) {
            // Beyond every double: still a number of that sign.
            if (!PyErr_ExceptionMatches(PyExc_OverflowError)) nb::raise_python_error();
            PyErr_Clear();
            int sign = 0;
            (void)PyLong_AsLongLongAndOverflow(o, &sign);
            // 10**400 overflows with sign 1 and becomes +infinity; its negative becomes -infinity.
            n.v = std::copysign(HUGE_VAL, static_cast<double>(sign));
        }
        // A bool is an int to Python but not exactly one: True gets the value 1 and counts as an
        // index, but is not whole.
        n.whole = PyLong_CheckExact(o);
        n.index = true;
        n.truth = n.v != 0.0;
        return n;
    }
    // Asked of the object itself, because for types other than float and int it need not follow
    // from the numeric value.
    n.truth = truthy(v);
    const bool index = PyIndex_Check(o);
    if (index || PyNumber_Check(o)) {
        const double x = PyFloat_AsDouble(o);
        if (!(x == -1.0 && PyErr_Occurred())) {
            n.v = x;
            n.index = index;
            return n;
        }
        // A failed conversion must leave no error set, since the object is now reported as no
        // number instead.
        PyErr_Clear();
    }
    n.number = false;
    n.v = std::nan("");
    return n;
}

Text text_from_py(nb::handle v) {
    Text t;
    // Truth is taken for an object of any type, so a value that is no str can still be told from
    // an empty one.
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
    // With all_settings false only these fields are read, and the others stay as CutSettings
    // starts them. A job rule that comes to read another setting needs its case here.
    switch (f) {
        case F::wear:
        case F::park_x:
        case F::park_y:
        case F::park_z:
        case F::z_safe:
        case F::z_screws:
        case F::tab_h:
        case F::dir_inner:
        case F::dir_outer:
        case F::ramp_deg:
        case F::skin_t: return true;
        default: return false;
    }
}

CutSettings read_settings(nb::handle st, bool all) {
    CutSettings out;
    int i = 0;
    auto read = [&](auto& field, const char* name) {
        // Counts the skipped fields too: the position serves as the SettingsField and as the
        // offset of the origin code, by which to_py looks up the attribute name. The field list,
        // the enum and kSettingsNames must therefore keep one order.
        const int at = i++;
        if (!all && !read_by_job(static_cast<SettingsField>(at))) return;
        nb::object v = attr(st, name);
        using T = std::decay_t<decltype(field)>;
        // The member's type picks the conversion; only a Num can carry an origin.
        if constexpr (std::is_same_v<T, Num>) field = num_from_py(v, origin::settings + at);
        else if constexpr (std::is_same_v<T, bool>) field = truthy(v);
        else field = text_from_py(v);
    };
// The list's name serves twice, as the member of CutSettings and, as a string, as the attribute of
// the host's record.
#define BRENMIL_READ(kind, name, from, value) read(out.name, #name);
    BRENMIL_SETTINGS_FIELDS(BRENMIL_READ)
#undef BRENMIL_READ
    return out;
}

}  // namespace

CutSettings settings_from_py(nb::handle st) { return read_settings(st, true); }

// all_settings governs the settings read here and also those that PyConfig::new_settings may read
// later for the same job.
Job job_from_py(nb::handle job, bool all_settings) {
    auto from = [](JobField f) { return origin::job + static_cast<int>(f); };
    Job j;
    j.name = text_of(attr(job, "name"));
    j.thickness = num_from_py(attr(job, "thickness"), from(JobField::thickness));
    j.passes = num_from_py(attr(job, "passes"), from(JobField::passes));
    j.tool_d = num_from_py(attr(job, "tool_d"), from(JobField::tool_d));
    j.material = text_of(attr(job, "material"));
    nb::object climb = attr(job, "climb");
    j.climb = truthy(climb);
    // None reads as false above, so this flag is what tells an unset direction from a False one.
    j.climb_unset = climb.is_none();
    // Set by the validation; a record that has not been through it has none.
    PyObject* autoclimb = PyObject_GetAttrString(job.ptr(), "climb_auto");
    if (autoclimb) {
        j.climb_auto = truthy(autoclimb);
        Py_DECREF(autoclimb);
    } else {
        // The failed lookup left an error set, which would otherwise surface in a later Python
        // call.
        PyErr_Clear();
    }
    nb::object st = attr(job, "settings");
    // The validation reads the depth before it puts in default settings.
    if (!st.is_none()) j.settings = read_settings(st, all_settings);
    j.settings_unset = st.is_none();
    j.tool_reach = num_from_py(attr(job, "tool_reach"), from(JobField::tool_reach));
    nb::object label = attr(job, "tool_label");
    if (!label.is_none()) j.tool_label = text_of(label);
    j.depth_override = num_from_py(attr(job, "depth_override"), from(JobField::depth_override));
    nb::object stock = attr(job, "stock");
    // Goes by truth, so None and an empty tuple both count as no stock.
    j.stock_set = truthy(stock);
    if (j.stock_set) {
        // Readable as four numbers, or only passed through as it is.
        std::array<Num, 4> v;
        // A size that cannot be had is -1 and fails this test. Of a longer sequence the first four
        // items count.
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
    // The configuration takes a reference to the record, which therefore lives at least as long as
    // the last copy of this Job, and reads thickness and material from it at the time of each
    // call.
    j.config = std::make_shared<PyConfig>(g_config, job, all_settings);
    return j;
}

namespace {

// The record follows the completion with the very objects the
// configuration handed out.
class PyRecord final : public JobRecord {
public:
    // Holds the record and the configuration without owning them, so it must not outlive the call
    // in complete_from_py that keeps both.
    PyRecord(nb::handle job, const PyConfig& config) : job_(job), config_(config) {}

    void completed(const Job& j, Completed what) override {
        switch (what) {
            case Completed::material: nb::setattr(job_, "material", config_.handed(what)); break;
            // The origin code leads to the object that passes_for returned; a count without a kept
            // object is made into a new number.
            case Completed::passes: nb::setattr(job_, "passes", to_py(j.passes, j, job_, nb::handle())); break;
            case Completed::climb_auto: nb::setattr(job_, "climb_auto", nb::bool_(j.climb_auto)); break;
            case Completed::climb: nb::setattr(job_, "climb", config_.handed(what)); break;
            case Completed::settings: nb::setattr(job_, "settings", config_.handed(what)); break;
        }
    }

private:
    nb::handle job_;
    const PyConfig& config_;
};

}  // namespace

void set_settings_type(nb::handle settings_type) { g_settings_type = nb::borrow(settings_type).release(); }

void complete_from_py(nb::handle job) {
    Job j = job_from_py(job, false);
    // The cast holds because job_from_py gives every job a PyConfig.
    PyRecord record(job, static_cast<const PyConfig&>(*j.config));
    // The core completes its own copy j; the host's record changes only through the calls to
    // completed.
    complete(j, &record);
}

// Goes by the origin code first and builds a new int or float only when that leads to no object.
// Fields of the job and its settings are read again, so the result is what the record holds now.
nb::object to_py(const Num& v, const Job& core, nb::handle job, nb::handle settings) {
    const int o = v.origin;
    if (o >= origin::settings && o < origin::settings + static_cast<int>(SettingsField::count)) {
        // A caller may hand in the settings record; without one it is the job's own.
        nb::handle st = settings.is_valid() ? settings : nb::handle(attr(job, "settings"));
        return attr(st, kSettingsNames[static_cast<size_t>(o - origin::settings)]);
    }
    if (o >= origin::job && o < origin::job + static_cast<int>(JobField::count))
        return attr(job, kJobNames[static_cast<size_t>(o - origin::job)]);
    if ((o >= origin::config && o < origin::config + static_cast<int>(Cfg::count)) || o == origin::z_safe_for ||
        o == origin::passes_for) {
        const auto* cfg = dynamic_cast<const PyConfig*>(core.config.get());
        // A configuration of another class, or a value not read through this one, falls through to
        // the plain number below.
        if (cfg && cfg->seen(o).is_valid()) return nb::borrow(cfg->seen(o));
    }
    // This test has no upper bound, so the bounded ranges have to be tried before it. The distance
    // from origin::pass_step is the index into pass_steps.
    if (o >= origin::pass_step) return attr(job, "pass_steps")[o - origin::pass_step];
    if (v.whole) {
        PyObject* r = PyLong_FromDouble(v.v);
        // An infinite value, as an int beyond every double gets, has no int form and raises
        // Python's error here.
        if (!r) nb::raise_python_error();
        return nb::steal(r);
    }
    return nb::float_(v.v);
}

void register_job_errors() {
    nb::register_exception_translator([](const std::exception_ptr& p, void*) {
        try {
            // Only TypeMismatch is caught; any other exception leaves the translator again, which
            // lets nanobind try the next one.
            std::rethrow_exception(p);
        } catch (const TypeMismatch& e) {
            PyErr_SetString(PyExc_TypeError, e.what());
        }
    });
}

}  // namespace brenmil::toolpath::bind
