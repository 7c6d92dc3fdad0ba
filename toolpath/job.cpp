/*
 * Derives the working values of a cutting job from three layers: the job's own fields, its
 * settings and the configuration behind them. new_job fills a job with defaults, complete then
 * checks it and puts in the choices left open, and the small functions after it compute heights,
 * depth, radius, pass levels and direction on each call without storing them. Values travel as
 * Num, whose truth flag decides whether a field overrides the layer below and whose origin lets a
 * refusal name the field. Rules that divide by the pass count or need a resolved direction expect
 * a completed job.
 */
#include "toolpath/job.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <numbers>

#include "common/pynum.hpp"

namespace brenmil::toolpath {

// Expands the same table that builds SettingsField and the CutSettings members, so an enum value
// is also the index of its name.
const std::array<const char*, static_cast<size_t>(SettingsField::count)> kSettingsNames = {
#define BRENMIL_NAME(kind, name, from, value) #name,
    BRENMIL_SETTINGS_FIELDS(BRENMIL_NAME)
#undef BRENMIL_NAME
};

// Kept by hand in the order of JobField. A new field must go in at the same place in both, or
// refusals name the wrong field.
const std::array<const char*, static_cast<size_t>(JobField::count)> kJobNames = {
    "name",       "thickness",      "passes", "tool_d",        "material", "climb",      "settings", "tool_reach",
    "tool_label", "depth_override", "stock",  "tool_stepdown", "spindle",  "pass_steps", "z_now"};

// Turns an origin number back into a field name by its range: 103 is job base 100 plus 3, giving
// "Job.tool_d must be a number". The settings range starts at 0 and is tested first, so that table
// must stay below 100 entries. Origins outside both ranges get the general message.
void refuse_non_number(int from) {
    std::string field;
    if (from >= origin::settings && from < origin::settings + static_cast<int>(SettingsField::count))
        field = std::string("CutSettings.") + kSettingsNames[static_cast<size_t>(from - origin::settings)];
    else if (from >= origin::job && from < origin::job + static_cast<int>(JobField::count))
        field = std::string("Job.") + kJobNames[static_cast<size_t>(from - origin::job)];
    throw TypeMismatch(field.empty() ? "a number is required" : field + " must be a number");
}

namespace {

// int(x) for a value the host holds as a number: its own int unchanged, a
// float truncated toward zero, with the host's refusals of NaN and infinity.
Num to_whole(const Num& x) {
    // Returned as it came, so its origin survives; a converted float leaves with origin computed.
    if (x.whole) return x;
    const double v = x.value();
    if (std::isnan(v)) throw std::domain_error("cannot convert float NaN to integer");
    if (std::isinf(v)) throw std::overflow_error("cannot convert float infinity to integer");
    return Num::integer(std::trunc(v));
}

// a + b as the host adds them: whole when both are.
Num add(const Num& a, const Num& b) {
    // Num::real clears whole and index, so both are set again for two whole operands. The sum
    // belongs to no field, hence the computed origin.
    Num out = Num::real(a.value() + b.value());
    out.whole = out.index = a.whole && b.whole;
    return out;
}

Num from_config(const Job& j, Cfg name) {
    if (!j.config) throw std::logic_error("a job without its configuration");
    return j.config->value(name);
}

// Whole numbers of up to 2**53 are exact in a double; their products are
// formed in integers while they fit.
constexpr double kExact = 9007199254740992.0;

}  // namespace

// -- Cutting settings ---------------------------------------------------------

Num feed(const Num& f_cut, const Num& k) {
    // Integer arithmetic applies when both factors are whole and exact. The bound of 2**60 on the
    // product leaves room for the step to a neighbouring ten; anything else takes the
    // floating-point path at the end.
    if (f_cut.whole && k.whole && std::fabs(f_cut.v) <= kExact && std::fabs(k.v) <= kExact) {
        long long prod = 0;
        if (!__builtin_mul_overflow(static_cast<long long>(f_cut.v), static_cast<long long>(k.v), &prod) &&
            prod > -(1LL << 60) && prod < (1LL << 60)) {
            // An exact half goes to the even ten.
            const long long rem = ((prod % 10) + 10) % 10;
            // The remainder was shifted into 0..9, so the base is the ten at or below the product,
            // for negatives too. 125 has base 120, an even ten, and stays 120; 135 has base 130
            // and goes to 140; -25 has base -30 and goes to -20.
            long long base = prod - rem;
            if (rem > 5 || (rem == 5 && ((base / 10) % 2) != 0)) base += 10;
            return Num::integer(static_cast<double>(base));
        }
    }
    return to_whole(Num::real(pynum::round_to(f_cut.value() * k.value(), -1)));
}

Num speed_of(const Num& f_kind, const Num& k_kind, const Num& f_cut) {
    if (f_kind.truth) return to_whole(f_kind);
    return feed(f_cut, k_kind);
}

Num speed(const CutSettings& st, Slow kind) {
    switch (kind) {
        case Slow::corner: return speed_of(st.f_corner, st.corner_k, st.f_cut);
        case Slow::small: return speed_of(st.f_small, st.small_k, st.f_cut);
        case Slow::end: return speed_of(st.f_end, st.end_k, st.f_cut);
        case Slow::slot: return speed_of(st.f_slot, st.slot_k, st.f_cut);
        case Slow::finish: return speed_of(st.f_finish, st.finish_k, st.f_cut);
    }
    throw std::logic_error("unknown slow-down kind");
}

// The two results differ in kind: a side's own feed is truncated to a whole number, while f_cut
// keeps its fraction and its origin.
Num perimeter(const CutSettings& st, bool inside) {
    const Num& f = inside ? st.f_inner : st.f_outer;
    if (f.truth) return to_whole(f);
    return st.f_cut;
}

double tab_flank(bool ramp_shape, double tab_ramp) { return ramp_shape ? tab_ramp : 0.05; }

// tab_ramp is read for the "ramp" shape alone, so a value there that is no number does not refuse
// a job with another tab shape.
double tab_flank(const CutSettings& st) {
    const bool ramp = st.tab_shape.is("ramp");
    return tab_flank(ramp, ramp ? st.tab_ramp.value() : 0.0);
}

// A drop of 3 at 5 degrees runs about 34.3. The range test is written negated so that a NaN angle
// is refused as well.
double ramp_len(const CutSettings& st, double dz) {
    const double deg = st.ramp_deg.value();
    const double t = std::tan(deg * (std::numbers::pi / 180.0));
    // Only an angle strictly between flat and vertical has a ramp; an angle
    // so small that its tangent is 0 would ask for an endless one.
    if (!(deg > 0.0 && deg < 90.0) || t == 0.0) throw UserError("угол рампы должен быть больше 0 и меньше 90 градусов");
    return dz / t;
}

// -- Configuration --------------------------------------------------------

const char* cfg_name(Cfg key) {
    static constexpr std::array<const char*, static_cast<size_t>(Cfg::count)> names = {
#define BRENMIL_NAME(key) #key,
        BRENMIL_CONFIG_NUMBERS(BRENMIL_NAME)
#undef BRENMIL_NAME
    };
    // The enum splits PARK into two keys, so this test must come before the table lookup, which
    // would give PARK_X or PARK_Y.
    if (key == Cfg::PARK_X || key == Cfg::PARK_Y) return "PARK";
    return names[static_cast<size_t>(key)];
}

const char* cfg_name(CfgText key) { return key == CfgText::MATERIAL ? "MATERIAL" : "OUTER_JOIN"; }

namespace {

// The setting's kind selects Cfg or CfgText, and that key type selects the overload.
Num config_default(const Config& c, Cfg key) { return c.value(key); }
Text config_default(const Config& c, CfgText key) { return c.text(key); }

// The C++ type of the literal in the table picks the overload. Writing 0 or 0.0 therefore decides
// whether a default is whole, and nullptr makes it none.
bool literal_default(bool v) { return v; }
Num literal_default(int v) { return Num::integer(v); }
Num literal_default(double v) { return Num::real(v); }
Num literal_default(std::nullptr_t) { return Num::unset(); }
Text literal_default(const char* v) { return Text{v, true, *v != '\0'}; }

// A number of the settings is that field's, wherever it came from.
void put(Num& field, Num v, SettingsField f) {
    // Replaces the origin the value arrived with, so a default read from the configuration is
    // later reported as the setting it fills.
    v.origin = origin::settings + static_cast<int>(f);
    field = v;
}
template <class T>
void put(T& field, T v, SettingsField) {
    field = std::move(v);
}

}  // namespace

// Each table row becomes one put(): the row for tab_h turns into put(st.tab_h,
// literal_default(0.0), SettingsField::tab_h). The CFG or LIT column is pasted into the macro name
// to choose the source. BOOL and OPT_FLOAT have no Key type, so a CFG row of those kinds does not
// compile.
CutSettings default_settings(const Config& c) {
    CutSettings st;
#define BRENMIL_DEFAULT_CFG(kind, key) config_default(c, setting_kind::kind::Key::key)
#define BRENMIL_DEFAULT_LIT(kind, value) literal_default(value)
#define BRENMIL_PUT(kind, name, from, value) put(st.name, BRENMIL_DEFAULT_##from(kind, value), SettingsField::name);
    BRENMIL_SETTINGS_FIELDS(BRENMIL_PUT)
#undef BRENMIL_PUT
#undef BRENMIL_DEFAULT_LIT
#undef BRENMIL_DEFAULT_CFG
    return st;
}

CutSettings Config::new_settings() const { return default_settings(*this); }

// A key that was never set reads as a float zero, not as none, because a fresh Num counts as a
// number.
Num FixedConfig::value(Cfg name) const { return values[static_cast<size_t>(name)]; }

void FixedConfig::set(CfgText name, std::string v) {
    // Taken before the string is moved from on the next line.
    const bool truth = !v.empty();
    texts[static_cast<size_t>(name)] = Text{std::move(v), true, truth};
}

std::string FixedConfig::material_of(const std::string& given) const {
    return given.empty() ? text(CfgText::MATERIAL).s : given;
}

Num FixedConfig::passes_for(const Num& thickness, const std::string& material) const {
    // The loop runs to the end, so the last entry wins if a material is listed twice.
    double step = other_pass_depth;
    for (const auto& [name, depth] : pass_depths)
        if (name == material) step = depth;
    // The small subtraction keeps rounding noise from adding a pass: 18 over 6 stays 3 even if the
    // quotient comes out a hair above. A total of 18.5 over 6 gives 4.
    const double n = std::ceil((thickness.value() + value(Cfg::OVERCUT).value()) / step - 1e-9);
    return Num::integer(std::max(1.0, n));
}

double FixedConfig::last_tool_reach() const {
    if (tools.empty()) throw std::out_of_range("no known cutter");
    return tools.back().first;
}

void FixedConfig::visit_tool_titles(const std::function<bool(const std::string&)>& visit) const {
    for (const auto& t : tools)
        if (!visit(t.second)) return;
}

// The list order decides the answer, so a deep cutter listed before a shallow one hides it. A
// depth beyond each listed reach gives none.
std::optional<std::string> FixedConfig::tool_name(const Num& pass_depth) const {
    for (const auto& t : tools)
        if (pass_depth.value() <= t.first) return t.second;
    return std::nullopt;
}

Num FixedConfig::z_safe_for(const Num& thickness) const { return thickness.value() <= 20 ? z_safe_thin : z_safe_thick; }

// -- Job --------------------------------------------------------------------

namespace {

// A number the host holds as a float that is no finite number; a whole
// number is never refused for its size.
bool non_finite(const Num& n) { return !n.index && !std::isfinite(n.v); }

// Tags the value with its job field, so that refuse_non_number can name it.
Num job_value(Num v, JobField f) {
    v.origin = origin::job + static_cast<int>(f);
    return v;
}

}  // namespace

// The order of steps matters: the material feeds the pass count, the pass count feeds the level
// check, and the settings supply the wear for the radius. A refusal part way leaves the earlier
// changes in the job.
void complete(Job& j, JobRecord* record) {
    if (!j.config) throw std::logic_error("a job without its configuration");
    const Config& c = *j.config;
    // Hands over the job itself, so each call must follow the assignment it reports.
    auto told = [&](Completed what) {
        if (record) record->completed(j, what);
    };
    // NaN passes the comparison with zero, so the finite test is what refuses it. A thickness that
    // is no number already throws from value().
    if (j.thickness.value() <= 0 || non_finite(j.thickness)) throw UserError("толщина должна быть больше нуля");
    if (j.tool_d.value() <= 0 || non_finite(j.tool_d)) throw UserError("диаметр фрезы должен быть больше нуля");
    j.material = c.material_of(j.material);
    told(Completed::material);
    if (!j.passes.truth) {
        Num passes = c.passes_for(j.thickness, j.material);
        // The step-down can raise the configured count but not lower it. With a depth of 18.5 and
        // 4 configured passes, a step-down of 3 asks for 7 and wins, while one of 6 asks for 4 and
        // changes nothing.
        if (j.tool_stepdown.truth) {
            const double step = j.tool_stepdown.value();
            // A whole number beyond every double has no float value.
            if (j.tool_stepdown.index && std::isinf(step))
                throw std::overflow_error("int too large to convert to float");
            // The exact count, however large: a whole number in a double
            // is one as the host's int.
            if (const std::optional<double> n = stepdown_passes(depth(j).value(), step))
                if (*n > passes.value()) passes = Num::integer(*n);
        }
        j.passes = passes;
        told(Completed::passes);
    }
    // Must be copied before climb_unset is cleared below; climb_from later uses it to tell an
    // automatic direction from a given one.
    j.climb_auto = j.climb_unset;
    told(Completed::climb_auto);
    if (j.climb_unset) {
        j.climb = c.climb_for(std::nullopt);
        j.climb_unset = false;
        told(Completed::climb);
    }
    if (j.passes.value() < 1) throw UserError("число проходов от 1");
    // Called for its refusals alone; the levels themselves are discarded.
    if (!j.pass_steps.empty()) (void)levels(j);
    if (j.settings_unset) {
        j.settings = c.new_settings();
        j.settings_unset = false;
        told(Completed::settings);
    }
    // Needs the settings in place, since r() subtracts their wear. The negated comparison also
    // refuses a NaN radius.
    const double radius = r(j);
    if (!(radius > 0.0) || !std::isfinite(radius)) throw UserError("Износ должен быть меньше диаметра фрезы");
    // Tests none rather than truth, because depth() would treat an override of 0 as not given. The
    // none test must come first: value() throws on an unset Num.
    const Num& d = j.depth_override;
    if (!d.none && (d.value() <= 0 || non_finite(d))) throw UserError("глубина реза должна быть больше нуля");
}

Job new_job(std::string name, Num thickness, std::shared_ptr<const Config> config) {
    if (!config) throw std::logic_error("a job without its configuration");
    Job j;
    j.name = std::move(name);
    j.thickness = job_value(thickness, JobField::thickness);
    // Zero has a false truth value, which tells complete() to choose the count.
    j.passes = job_value(Num::integer(0), JobField::passes);
    j.tool_d = job_value(config->value(Cfg::TOOL_D), JobField::tool_d);
    j.material = config->text(CfgText::MATERIAL).s;
    j.climb_unset = true;
    j.settings = config->new_settings();
    j.tool_reach = job_value(Num::unset(), JobField::tool_reach);
    j.depth_override = job_value(Num::unset(), JobField::depth_override);
    j.tool_stepdown = job_value(Num::unset(), JobField::tool_stepdown);
    j.spindle = job_value(Num::unset(), JobField::spindle);
    j.z_now = job_value(Num::unset(), JobField::z_now);
    // Moved last, because the lines above still read through the pointer.
    j.config = std::move(config);
    return j;
}

Job default_job(std::string name, Num thickness, std::shared_ptr<const Config> config) {
    Job j = new_job(std::move(name), thickness, std::move(config));
    complete(j);
    return j;
}

Box box(const Job& j) {
    if (j.stock_set) {
        // Stands for a blank that was given but does not read as four numbers. It is neither none
        // nor a number, so it can be passed on, but arithmetic such as that in park() refuses it.
        Num opaque = Num::unset();
        opaque.none = false;
        Box b{{opaque, opaque, opaque, opaque}, true};
        if (j.stock) b.v = *j.stock;
        return b;
    }
    return {{Num::real(0.0), Num::real(0.0), from_config(j, Cfg::FIELD_X), from_config(j, Cfg::FIELD_Y)}, false};
}

std::array<Num, 2> park(const Job& j) {
    const CutSettings& st = j.settings;
    // Offsets from the blank's lower left corner; 0.0 is a position, only
    // None takes the configured one.
    const Num px = st.park_x.none ? from_config(j, Cfg::PARK_X) : st.park_x;
    const Num py = st.park_y.none ? from_config(j, Cfg::PARK_Y) : st.park_y;
    const Box b = box(j);
    // An offset of 10 on a blank starting at 100 parks at 110, whole if both parts are whole.
    return {add(px, b.v[0]), add(py, b.v[1])};
}

// Zero counts as not set here, unlike park_x and park_y, where it is a real position.
Num park_z(const Job& j) { return j.settings.park_z.truth ? j.settings.park_z : from_config(j, Cfg::Z_START); }

Num z_safe(const Job& j) {
    if (j.settings.z_safe.truth) return j.settings.z_safe;
    if (!j.config) throw std::logic_error("a job without its configuration");
    return j.config->z_safe_for(j.thickness);
}

// A current height in z_now takes precedence; z_screws() goes to z_safe() directly and so ignores
// it.
Num zs(const Job& j) { return j.z_now.truth ? j.z_now : z_safe(j); }

Num z_screws(const Job& j) {
    const Num safe = z_safe(j);
    const Num a = j.settings.z_screws.truth ? j.settings.z_screws : z_safe(j);
    // Never below the safe height.
    return safe.value() > a.value() ? safe : a;
}

Num tab_h(const Job& j) {
    if (j.settings.tab_h.truth) return j.settings.tab_h;
    // The tolerance lets a sheet whose thickness falls short of the threshold by rounding noise
    // alone still get the thick-sheet tab.
    const double from = from_config(j, Cfg::TAB_H_THICK_FROM).value();
    return j.thickness.value() >= from - 1e-9 ? from_config(j, Cfg::TAB_H_THICK) : from_config(j, Cfg::TAB_H);
}

Num depth(const Job& j) {
    if (j.depth_override.truth) return j.depth_override;
    return add(j.thickness, from_config(j, Cfg::OVERCUT));
}

bool depth_auto(const Job& j) { return !j.depth_override.truth; }

// With explicit steps this is the largest one, otherwise the average: 18.5 over 4 passes gives
// 4.625. The average needs the count that complete() puts in, as a count of 0 would divide by
// zero.
Num pass_depth(const Job& j) {
    if (!j.pass_steps.empty()) {
        // The first of the largest, as max() keeps it.
        size_t best = 0;
        // The strict comparison keeps the first of equal steps: 4, 6, 6 picks index 1 and origin
        // 1001.
        for (size_t i = 1; i < j.pass_steps.size(); ++i)
            if (j.pass_steps[i] > j.pass_steps[best]) best = i;
        Num out = Num::real(j.pass_steps[best]);
        out.origin = origin::pass_step + static_cast<int>(best);
        return out;
    }
    return Num::real(depth(j).value() / j.passes.value());
}

double r(const Job& j) { return (j.tool_d.value() - j.settings.wear.value()) / 2; }

// The side's own setting comes first. Any text other than "climb" or "conv", "auto" included,
// leaves the choice to the configuration or to the job's own flag.
ClimbFrom climb_from(const CutSettings& st, bool inside, bool climb_auto) {
    const Text& d = inside ? st.dir_inner : st.dir_outer;
    if (d.is("climb")) return ClimbFrom::climb;
    if (d.is("conv")) return ClimbFrom::conv;
    return climb_auto ? ClimbFrom::config : ClimbFrom::job;
}

bool climb_of(const Job& j, bool inside) {
    switch (climb_from(j.settings, inside, j.climb_auto)) {
        case ClimbFrom::climb: return true;
        case ClimbFrom::conv: return false;
        case ClimbFrom::config:
            if (!j.config) throw std::logic_error("a job without its configuration");
            // Asked for this side at each call, so outlines and cut-outs may differ although the
            // job holds a single climb flag.
            return j.config->climb_for(inside);
        case ClimbFrom::job: return j.climb;
    }
    return j.climb;
}

std::string direction(bool outlines_climb, bool cutouts_climb) {
    auto name = [](bool climb) { return climb ? "попутно" : "встречно"; };
    if (outlines_climb == cutouts_climb) return name(outlines_climb);
    return std::string("детали ") + name(outlines_climb) + ", вырезы " + name(cutouts_climb);
}

std::string direction(const Job& j) {
    const bool a = climb_of(j, false);  // part outlines first
    return direction(a, climb_of(j, true));
}

long long pass_count(const Num& passes) {
    // A count of 0.5 returns 0, while 2.5 and NaN reach the index test and are refused.
    const double n = passes.value();
    // A count below one is refused by the levels with the range message,
    // before it must be a whole number.
    if (n < 1) return 0;
    if (!passes.index) throw TypeMismatch("'float' object cannot be interpreted as an integer");
    // A count beyond any memory stays beyond it.
    return n >= 9.2e18 ? LLONG_MAX : static_cast<long long>(n);
}

std::vector<double> levels(const Job& j) {
    const double d = depth(j).value();
    return pass_levels(d, pass_count(j.passes), j.pass_steps, 0.0);
}

std::vector<double> skin_levels(const Job& j) {
    const double skin = j.settings.skin_t.value();
    const double d = depth(j).value();
    // Passes both the cut depth and the sheet thickness, which differ by the overcut unless an
    // override sets the depth.
    return skin_levels(SkinInput{skin, d, j.thickness.value(), pass_count(j.passes), j.pass_steps});
}

std::optional<double> stepdown_passes(double depth, double stepdown) {
    if (std::isnan(stepdown)) throw UserError("число проходов от 1");
    // A depth that is no finite number gives no count: its own check
    // refuses it.
    if (!std::isfinite(depth)) return std::nullopt;
    // Takes off the same small amount as FixedConfig::passes_for, so 18 over 6 asks for 3 passes.
    // A step-down of 0 under a positive depth gives infinity, refused on the next line.
    const double q = depth / stepdown - 1e-9;
    if (std::isinf(q)) throw std::overflow_error("cannot convert float infinity to integer");
    return std::ceil(q);
}

}  // namespace brenmil::toolpath
