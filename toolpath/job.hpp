// The records of one program as the core reads them: the cutting settings,
// the job, and every rule that derives a value from them (heights, depth,
// radius, pass depth, tab height, pass levels, ramp length, feeds,
// direction). Each rule is written here once; the host's properties and the
// core's own callers use the same functions.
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
constexpr int pass_step = 1000;  // + index into pass_steps
}  // namespace origin

// Refuses a value that is no number where a rule computes with it, naming
// the record field it came from when it is one.
[[noreturn]] void refuse_non_number(int from);

struct Num {
    double v = 0.0;
    bool whole = false;   // the host holds it as an int (never guessed from v)
    bool truth = false;   // the host's truth value: None, 0, 0.0 false; NaN true
    bool none = false;    // None
    bool number = true;   // false: no number at all; only passed through
    bool index = false;   // the host can count with it (an int or a bool)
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

// The 65 owner-editable settings in record order: X(kind, name), kind NUM
// (a number, whole or not), FLAG (a truth value) or TEXT.
#define BRENMIL_SETTINGS_FIELDS(X)                                                                \
    X(NUM, f_cut) X(NUM, f_plunge) X(NUM, f_hole) X(FLAG, round_holes) X(FLAG, slow_corners)      \
    X(NUM, corner_deg) X(NUM, corner_k) X(FLAG, slow_small) X(NUM, small_len) X(NUM, small_k)      \
    X(NUM, small_radius) X(NUM, slow_before) X(FLAG, slow_end) X(NUM, end_len) X(NUM, end_k)        \
    X(FLAG, slow_slots) X(NUM, slot_width) X(NUM, slot_k) X(NUM, ramp_deg) X(FLAG, lead)            \
    X(NUM, lead_len) X(NUM, edge_min) X(FLAG, consistent_entry) X(TEXT, outer_join) X(TEXT, post)   \
    X(FLAG, skin) X(NUM, skin_t) X(NUM, wear) X(NUM, f_corner) X(NUM, f_small) X(NUM, f_end)        \
    X(NUM, f_slot) X(NUM, f_outer) X(NUM, f_inner) X(FLAG, finish) X(FLAG, finish_outer)            \
    X(FLAG, finish_inner) X(NUM, finish_allow) X(NUM, finish_k) X(NUM, f_finish) X(TEXT, dir_outer) \
    X(TEXT, dir_inner) X(NUM, hole_allow) X(NUM, inner_allow) X(NUM, outer_allow) X(NUM, z_safe)    \
    X(NUM, z_screws) X(NUM, park_z) X(NUM, park_x) X(NUM, park_y) X(NUM, air_z) X(NUM, f_air)       \
    X(NUM, air_margin) X(TEXT, order) X(NUM, order_k) X(TEXT, tabs) X(NUM, tab_count)               \
    X(NUM, tab_spacing) X(NUM, tab_len) X(NUM, tab_h) X(TEXT, tab_shape) X(NUM, tab_ramp)           \
    X(NUM, tab_area) X(NUM, tab_from_start) X(FLAG, auto_outer)

namespace detail {
using NUM = Num;
using FLAG = bool;
using TEXT = Text;
}  // namespace detail

enum class SettingsField : int {
#define BRENMIL_ENUM(kind, name) name,
    BRENMIL_SETTINGS_FIELDS(BRENMIL_ENUM)
#undef BRENMIL_ENUM
        count
};

// The field names in record order.
extern const std::array<const char*, static_cast<size_t>(SettingsField::count)> kSettingsNames;

struct CutSettings {
#define BRENMIL_MEMBER(kind, name) detail::kind name{};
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

// The configuration constants the job's rules read at the moment of use.
enum class Cfg : int {
    FIELD_X, FIELD_Y, PARK_X, PARK_Y, Z_START, OVERCUT, TAB_H, TAB_H_THICK, TAB_H_THICK_FROM,
    TOOL_D, SPINDLE, Z_SAFE, AIR_Z, F_AIR, F_PLUNGE, SMALL_WINDOW, count
};

class Config {
public:
    virtual ~Config() = default;
    virtual Num value(Cfg name) const = 0;
    // The safe height for a sheet of this thickness.
    virtual Num z_safe_for(const Num& thickness) const = 0;
    // The automatic milling direction of the job's sheet and material, for
    // cut-outs (inside) or part outlines.
    virtual bool climb_for(bool inside) const = 0;
    // The display titles of the known cutters in their order, handed to
    // `visit` one by one until it returns false (a title ends with the
    // cutter's short label).
    virtual void visit_tool_titles(const std::function<bool(const std::string&)>& visit) const = 0;
    // The title of a known cutter that reaches this pass depth, if any.
    virtual std::optional<std::string> tool_name(const Num& pass_depth) const = 0;
};

// A configuration of fixed values, for callers that hold no host module.
class FixedConfig final : public Config {
public:
    std::array<Num, static_cast<size_t>(Cfg::count)> values{};
    Num z_safe_thin = Num::real(5.0);   // for thickness <= 20
    Num z_safe_thick = Num::real(10.0);
    bool climb_inside = true, climb_outside = true;

    Num value(Cfg name) const override;
    Num z_safe_for(const Num& thickness) const override;
    bool climb_for(bool inside) const override { return inside ? climb_inside : climb_outside; }
    // Known cutters: the depth each reaches and its title.
    std::vector<std::pair<double, std::string>> tools;

    void visit_tool_titles(const std::function<bool(const std::string&)>& visit) const override;
    // The first cutter that reaches the depth.
    std::optional<std::string> tool_name(const Num& pass_depth) const override;
};

// -- Job --------------------------------------------------------------------

enum class JobField : int {
    name, thickness, passes, tool_d, material, climb, settings, tool_reach, tool_label,
    depth_override, stock, tool_stepdown, spindle, pass_steps, z_now, count
};

// The field names in record order.
extern const std::array<const char*, static_cast<size_t>(JobField::count)> kJobNames;

struct Job {
    std::string name;
    Num thickness, passes, tool_d;
    std::string material;
    bool climb = true;
    bool climb_auto = false;
    CutSettings settings;
    Num tool_reach, depth_override, tool_stepdown, spindle, z_now;
    std::optional<std::string> tool_label;
    // The blank as given: its truth value and, when it reads as four
    // numbers, the numbers.
    bool stock_set = false;
    std::optional<std::array<Num, 4>> stock;
    std::vector<double> pass_steps;
    std::shared_ptr<const Config> config;
};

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
