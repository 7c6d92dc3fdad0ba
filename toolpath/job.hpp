// The records of one program as the core reads them: the cutting settings,
// the job, their defaults, the job's checks and completion, and every rule
// that derives a value from them (heights, depth, radius, pass depth, tab
// height, pass levels, ramp length, feeds, direction). Each rule is written
// here once; the host's records and properties and the core's own callers
// use the same functions.
//
// Values keep what the host gave: a `Num` carries its number, whether the
// host holds it as a whole number (an int stays an int where it passes
// through unchanged), its truth value, and which record value it is, so that
// a binding can hand back the host's own object. Configuration values are
// read through `Config` at the moment a rule needs them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/writer.hpp"
#include "toolpath/levels.hpp"

namespace brenmil::toolpath {

// A value of the wrong kind where a rule computes with it (the host's
// TypeError).
struct TypeMismatch : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// Where a value comes from, so that a binding can return the host's object.
namespace origin {
constexpr int computed = -1;
constexpr int settings = 0;      // + SettingsField
constexpr int job = 100;         // + JobField
constexpr int config = 200;      // + Cfg
constexpr int z_safe_for = 300;  // the result of the configuration's safe height
constexpr int passes_for = 301;  // the configuration's pass count of a job's completion
constexpr int pass_step = 1000;  // + index into pass_steps
}  // namespace origin

// Refuses a value that is no number where a rule computes with it, naming
// the record field it came from when it is one.
[[noreturn]] void refuse_non_number(int from);

struct Num {
    double v = 0.0;
    bool whole = false;  // the host holds it as an int (never guessed from v)
    bool truth = false;  // the host's truth value: None, 0, 0.0 false; NaN true
    bool none = false;   // None
    bool number = true;  // false: no number at all; only passed through
    bool index = false;  // the host can count with it (an int or a bool)
    int origin = origin::computed;

    static Num real(double x) { return {x, false, x != 0.0, false, true, false, origin::computed}; }
    static Num integer(double x) { return {x, true, x != 0.0, false, true, true, origin::computed}; }
    static Num unset() { return {0.0, false, false, true, false, false, origin::computed}; }

    // The number itself; a value that is none refuses, as the host's
    // arithmetic would.
    double value() const {
        if (!number) refuse_non_number(origin);
        return v;
    }
};

// A feed of the records as the writer takes it, keeping its kind.
inline Feed feed_of(const Num& n) { return Feed::of(n.value(), n.whole); }

// A text setting compared with the literals the rules know; any other kind
// of value equals none of them.
struct Text {
    std::string s;
    bool is_str = false;
    bool truth = false;
    bool is(std::string_view w) const { return is_str && s == w; }
};

// -- Cutting settings ---------------------------------------------------------

// The kinds of setting: the record's annotation and the member that holds
// it. A number (INT or FLOAT, either holding any number the host gives),
// OPT_FLOAT (a number or none), BOOL (a truth value) or STR (a text). Key
// is the kind of configuration key a default of that kind is read with.
enum class Cfg : int;
enum class CfgText : int;
namespace setting_kind {
struct INT {
    using Member = Num;
    using Key = Cfg;
};
struct FLOAT {
    using Member = Num;
    using Key = Cfg;
};
struct OPT_FLOAT {
    using Member = Num;
};
struct BOOL {
    using Member = bool;
};
struct STR {
    using Member = Text;
    using Key = CfgText;
};
}  // namespace setting_kind

// The 65 owner-editable settings in record order: X(kind, name, from,
// default), the default being the configuration's value of that key (from
// CFG) or a literal (from LIT: an int or a float zero keeps its kind,
// nullptr is none). The record's defaults and the core's come from here.
// clang-format off
#define BRENMIL_SETTINGS_FIELDS(X)                                                                \
    X(INT, f_cut, CFG, F_CUT) X(INT, f_plunge, CFG, F_PLUNGE) X(INT, f_hole, CFG, F_HOLE)          \
    X(BOOL, round_holes, LIT, true) X(BOOL, slow_corners, LIT, true)                              \
    X(FLOAT, corner_deg, CFG, TURN_DEG) X(FLOAT, corner_k, CFG, SLOW_K)                           \
    X(BOOL, slow_small, LIT, true) X(FLOAT, small_len, CFG, SHORT) X(FLOAT, small_k, CFG, SLOW_K)  \
    X(FLOAT, small_radius, CFG, SMALL_RADIUS) X(FLOAT, slow_before, CFG, BEFORE)                  \
    X(BOOL, slow_end, LIT, true) X(FLOAT, end_len, CFG, END_SLOW) X(FLOAT, end_k, CFG, END_K)      \
    X(BOOL, slow_slots, LIT, false) X(FLOAT, slot_width, CFG, SLOT_WIDTH)                         \
    X(FLOAT, slot_k, CFG, SLOT_K) X(FLOAT, ramp_deg, CFG, RAMP_DEG) X(BOOL, lead, LIT, false)      \
    X(FLOAT, lead_len, CFG, LEAD_LEN) X(FLOAT, edge_min, CFG, EDGE_MIN)                           \
    X(BOOL, consistent_entry, LIT, false) X(STR, outer_join, CFG, OUTER_JOIN)                     \
    X(STR, post, LIT, "tap") X(BOOL, skin, LIT, false) X(FLOAT, skin_t, CFG, SKIN_T)               \
    X(FLOAT, wear, LIT, 0.0) X(INT, f_corner, LIT, 0) X(INT, f_small, LIT, 0) X(INT, f_end, LIT, 0) \
    X(INT, f_slot, LIT, 0) X(INT, f_outer, LIT, 0) X(INT, f_inner, LIT, 0)                         \
    X(BOOL, finish, LIT, false) X(BOOL, finish_outer, LIT, true) X(BOOL, finish_inner, LIT, true)  \
    X(FLOAT, finish_allow, CFG, FINISH_ALLOW) X(FLOAT, finish_k, CFG, FINISH_K)                   \
    X(INT, f_finish, LIT, 0) X(STR, dir_outer, LIT, "auto") X(STR, dir_inner, LIT, "auto")         \
    X(FLOAT, hole_allow, LIT, 0.0) X(FLOAT, inner_allow, LIT, 0.0) X(FLOAT, outer_allow, LIT, 0.0) \
    X(FLOAT, z_safe, LIT, 0.0) X(FLOAT, z_screws, LIT, 0.0) X(FLOAT, park_z, LIT, 0.0)             \
    X(OPT_FLOAT, park_x, LIT, nullptr) X(OPT_FLOAT, park_y, LIT, nullptr)                         \
    X(FLOAT, air_z, LIT, 0.0) X(INT, f_air, LIT, 0) X(FLOAT, air_margin, LIT, 0.0)                 \
    X(STR, order, LIT, "balanced") X(FLOAT, order_k, CFG, ORDER_SIZE_K) X(STR, tabs, LIT, "off")   \
    X(INT, tab_count, CFG, TAB_COUNT) X(FLOAT, tab_spacing, LIT, 0.0) X(FLOAT, tab_len, CFG, TAB_LEN) \
    X(FLOAT, tab_h, LIT, 0.0) X(STR, tab_shape, LIT, "flat") X(FLOAT, tab_ramp, CFG, TAB_RAMP)     \
    X(FLOAT, tab_area, CFG, TAB_SMALL_AREA) X(FLOAT, tab_from_start, CFG, TAB_MIN_FROM_START)      \
    X(BOOL, auto_outer, LIT, false)
// clang-format on

enum class SettingsField : int {
#define BRENMIL_ENUM(kind, name, from, value) name,
    BRENMIL_SETTINGS_FIELDS(BRENMIL_ENUM)
#undef BRENMIL_ENUM
        count
};

// The field names in record order.
extern const std::array<const char*, static_cast<size_t>(SettingsField::count)> kSettingsNames;

// Every field zero, false or an empty text; default_settings() gives the
// record's defaults.
struct CutSettings {
#define BRENMIL_MEMBER(kind, name, from, value) setting_kind::kind::Member name{};
    BRENMIL_SETTINGS_FIELDS(BRENMIL_MEMBER)
#undef BRENMIL_MEMBER
};

// The slow-down kinds: kind K uses the feed field "f_" + K and the factor
// field K + "_k".
enum class Slow { corner, small, end, slot, finish };

// f_cut * k rounded to tens (an exact half to the even ten), a whole number.
Num feed(const Num& f_cut, const Num& k);
// The feed of a slow-down kind from its own feed field and factor field:
// the feed field made whole when it is set, else the factor feed.
Num speed_of(const Num& f_kind, const Num& k_kind, const Num& f_cut);
Num speed(const CutSettings& st, Slow kind);
// The contour feed of cut-outs (inside) or part outlines: the side's own
// feed made whole when set, else f_cut as it is.
Num perimeter(const CutSettings& st, bool inside);
// The flank on each side of a tab's plateau.
double tab_flank(bool ramp_shape, double tab_ramp);
double tab_flank(const CutSettings& st);
// The horizontal run of a ramp that descends dz at the settings' angle;
// refused (UserError) where the angle gives no finite run.
double ramp_len(const CutSettings& st, double dz);

// -- Configuration --------------------------------------------------------

// The configuration's numbers the core reads, by the names the host's
// configuration gives them (PARK_X and PARK_Y are the two items of PARK).
// clang-format off
#define BRENMIL_CONFIG_NUMBERS(X)                                                                  \
    X(FIELD_X) X(FIELD_Y) X(PARK_X) X(PARK_Y) X(Z_START) X(OVERCUT) X(TAB_H) X(TAB_H_THICK)         \
    X(TAB_H_THICK_FROM) X(TOOL_D) X(SPINDLE) X(Z_SAFE) X(AIR_Z) X(F_AIR) X(F_PLUNGE) X(SMALL_WINDOW) \
    X(F_CUT) X(F_HOLE) X(TURN_DEG) X(SLOW_K) X(SHORT) X(SMALL_RADIUS) X(BEFORE) X(END_SLOW) X(END_K) \
    X(SLOT_WIDTH) X(SLOT_K) X(RAMP_DEG) X(LEAD_LEN) X(EDGE_MIN) X(SKIN_T) X(FINISH_ALLOW)           \
    X(FINISH_K) X(ORDER_SIZE_K) X(TAB_COUNT) X(TAB_LEN) X(TAB_RAMP) X(TAB_SMALL_AREA)               \
    X(TAB_MIN_FROM_START) X(MACHINE_X) X(MACHINE_Y) X(MIN_BRIDGE) X(NARROW_MIN_LEN) X(THIN_WEB)     \
    X(ENTRY_CORNER_MIN) X(HOLE_MAX_D) X(ROUND_TOL) X(PART_AREA_BUCKET) X(RIGID_CUT_MAX)            \
    X(RIGID_SCREW_K) X(POCKET_STEPOVER) X(POCKET_RAMP_DEG) X(POCKET_PASS) X(POCKET_THIN) X(POCKET_TOL)
// clang-format on

enum class Cfg : int {
#define BRENMIL_ENUM(key) key,
    BRENMIL_CONFIG_NUMBERS(BRENMIL_ENUM)
#undef BRENMIL_ENUM
        count
};
static_assert(static_cast<int>(Cfg::count) < origin::z_safe_for - origin::config);

// The configuration's texts the core reads.
enum class CfgText : int { MATERIAL, OUTER_JOIN, count };

// The name of a key in the host's configuration.
const char* cfg_name(Cfg key);
const char* cfg_name(CfgText key);

// The configuration, read at the moment a rule needs a value.
class Config {
public:
    virtual ~Config() = default;
    // A value as the configuration holds it: rules pass it through or
    // compute with it, and refuse it only there when it is no number.
    virtual Num value(Cfg name) const = 0;
    // A number computed with at once: one that is no number is refused now.
    virtual double number(Cfg name) const { return value(name).value(); }
    virtual Text text(CfgText name) const = 0;
    // The segments per quarter circle of offset arcs.
    virtual int quad_segs() const = 0;
    // The safe height for a sheet of this thickness.
    virtual Num z_safe_for(const Num& thickness) const = 0;
    // The automatic milling direction of the job's sheet and material, for
    // cut-outs (inside), part outlines, or without a side (none).
    virtual bool climb_for(std::optional<bool> inside) const = 0;
    // The material as the configuration names it.
    virtual std::string material_of(const std::string& given) const = 0;
    // The pass count for a sheet of this thickness and (named) material.
    virtual Num passes_for(const Num& thickness, const std::string& material) const = 0;
    // The settings of a job that is given none.
    virtual CutSettings new_settings() const;
    // The display titles of the known cutters in their order, handed to
    // `visit` one by one until it returns false (a title ends with the
    // cutter's short label).
    virtual void visit_tool_titles(const std::function<bool(const std::string&)>& visit) const = 0;
    // The title of a known cutter that reaches this pass depth, if any.
    virtual std::optional<std::string> tool_name(const Num& pass_depth) const = 0;
    // The cutting reach of the last known cutter.
    virtual double last_tool_reach() const = 0;
};

// Every setting at its default: the configuration's value where the table
// names a key, else the table's literal.
CutSettings default_settings(const Config& c);

// A configuration of fixed values, for callers that hold no host module.
class FixedConfig final : public Config {
public:
    std::array<Num, static_cast<size_t>(Cfg::count)> values{};
    std::array<Text, static_cast<size_t>(CfgText::count)> texts{};
    int quarter_segments = 16;
    Num z_safe_thin = Num::real(5.0);  // for thickness <= 20
    Num z_safe_thick = Num::real(10.0);
    bool climb_inside = true, climb_outside = true;  // without a side: as outlines
    // The depth one pass may take, by material, and for any other material.
    std::vector<std::pair<std::string, double>> pass_depths;
    double other_pass_depth = 6.0;
    // Known cutters: the depth each reaches and its title.
    std::vector<std::pair<double, std::string>> tools;

    void set(Cfg name, Num v) { values[static_cast<size_t>(name)] = v; }
    void set(CfgText name, std::string v);

    Num value(Cfg name) const override;
    Text text(CfgText name) const override { return texts[static_cast<size_t>(name)]; }
    int quad_segs() const override { return quarter_segments; }
    Num z_safe_for(const Num& thickness) const override;
    bool climb_for(std::optional<bool> inside) const override {
        return inside.value_or(false) ? climb_inside : climb_outside;
    }
    // The given name, or the configured material for none.
    std::string material_of(const std::string& given) const override;
    // Enough passes of the material's depth for the sheet and the overcut,
    // at least one.
    Num passes_for(const Num& thickness, const std::string& material) const override;
    void visit_tool_titles(const std::function<bool(const std::string&)>& visit) const override;
    // The first cutter that reaches the depth.
    std::optional<std::string> tool_name(const Num& pass_depth) const override;
    double last_tool_reach() const override;
};

// -- Job --------------------------------------------------------------------

enum class JobField : int {
    name,
    thickness,
    passes,
    tool_d,
    material,
    climb,
    settings,
    tool_reach,
    tool_label,
    depth_override,
    stock,
    tool_stepdown,
    spindle,
    pass_steps,
    z_now,
    count
};

// The field names in record order.
extern const std::array<const char*, static_cast<size_t>(JobField::count)> kJobNames;

struct Job {
    std::string name;
    Num thickness, passes, tool_d;
    std::string material;
    bool climb = true;
    // Given as none: the completion takes the configuration's direction
    // and marks it automatic.
    bool climb_unset = false;
    bool climb_auto = false;
    CutSettings settings;
    // Given as none: the completion puts in the configuration's settings.
    bool settings_unset = false;
    Num tool_reach, depth_override, tool_stepdown, spindle, z_now;
    std::optional<std::string> tool_label;
    // The blank as given: its truth value and, when it reads as four
    // numbers, the numbers.
    bool stock_set = false;
    std::optional<std::array<Num, 4>> stock;
    std::vector<double> pass_steps;
    std::shared_ptr<const Config> config;
};

// The values a job's completion puts in, in this order.
enum class Completed { material, passes, climb_auto, climb, settings };

// A host that keeps its own record of a job follows the completion: each
// value is handed over the moment it is put in, so that the record holds
// what the job holds at every step, also when a later check refuses it.
class JobRecord {
public:
    virtual ~JobRecord() = default;
    virtual void completed(const Job& j, Completed what) = 0;
};

// Checks a job and puts in what it leaves to the configuration. Refused
// (UserError), in this order: a thickness or a cutter diameter that is not
// a positive finite number; then, after the material is named and a pass
// count of none is chosen (the configuration's, or more where the
// cutter's step-down asks for more) and the direction of none is taken, a
// pass count below one; pass thicknesses that do not fit the depth; then,
// after settings of none are put in, a wear that leaves no positive radius;
// a depth override that is not a positive finite number.
void complete(Job& j, JobRecord* record = nullptr);

// A job as the host's record starts: this name and sheet thickness, every
// other field at its default (the configuration's cutter and material, no
// pass count, direction or height override, the default settings), not
// yet completed.
Job new_job(std::string name, Num thickness, std::shared_ptr<const Config> config);
// The same job, completed.
Job default_job(std::string name, Num thickness, std::shared_ptr<const Config> config);

struct Box {
    std::array<Num, 4> v;  // x0, y0, x1, y1
    bool from_stock;       // the job's own stock value itself
};

Box box(const Job& j);
std::array<Num, 2> park(const Job& j);
Num park_z(const Job& j);
Num z_safe(const Job& j);
Num zs(const Job& j);
Num z_screws(const Job& j);
Num tab_h(const Job& j);
Num depth(const Job& j);
bool depth_auto(const Job& j);
Num pass_depth(const Job& j);
double r(const Job& j);
// Where the milling direction of a side comes from.
enum class ClimbFrom { climb, conv, config, job };
ClimbFrom climb_from(const CutSettings& st, bool inside, bool climb_auto);
bool climb_of(const Job& j, bool inside);
// "попутно", "встречно", or both sides named when they differ.
std::string direction(bool outlines_climb, bool cutouts_climb);
std::string direction(const Job& j);
// The pass count of a job as the levels take it: 0 for a count below one
// (refused there), a whole number otherwise (TypeMismatch for any other).
long long pass_count(const Num& passes);
std::vector<double> levels(const Job& j);
// The levels of the first stage down to the skin.
std::vector<double> skin_levels(const Job& j);

// The automatic pass count a step-down asks for over a depth, as an exact
// whole number in a double; none when the depth is no number. Refused with
// the pass-count message for a step-down that is no number; a count beyond
// every number (a depth over a step-down that divides to infinity) is
// refused with std::overflow_error, as the host's ceiling refuses it.
std::optional<double> stepdown_passes(double depth, double stepdown);

}  // namespace brenmil::toolpath
