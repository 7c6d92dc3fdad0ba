// Pocket clearing: depth levels, ring and row pass plans, ramped entries,
// walks along rings, corner slow-down, writing one pocket, the areas a
// cutter cannot reach and pocket regions from outlines. Plain values and
// GEOS geometries in, plain values out; the program is written through the
// core's Writer.
//
// Rings here are closed: the first point is repeated as the last. Arc
// positions are mm along a ring from its first point, in travel order.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/geos.hpp"
#include "common/point.hpp"
#include "common/writer.hpp"
#include "toolpath/job.hpp"

namespace brenmil::pocket {

using brenmil::UserError;
using brenmil::ZeroDivision;

// ceil() of a value that is no number (std::invalid_argument) or infinite
// (std::overflow_error).
long long ceil_count(double q);

// The refusal of a side step that is not a positive finite number.
inline constexpr const char* kBadStep = "Шаг выборки в сторону должен быть больше нуля.";
// The refusal of a depth range with nothing to cut.
inline constexpr const char* kBadRange = "Укажите число проходов и конечную глубину ниже начальной.";

// Throws UserError(kBadStep) unless step is positive and finite.
void check_step(double step);

// Bounds of the work of one pocket, far above any real one, each refused
// before the work it sizes begins: depth levels, rings of one component
// (shrinks by the side step) and rows of one part.
inline constexpr long long kMaxLevels = 10'000;
inline constexpr long long kMaxRings = 100'000;
inline constexpr long long kMaxRows = 1'000'000;
inline constexpr const char* kTooManyLevels = "Выборка глубже 10000 проходов: увеличьте шаг по глубине.";
inline constexpr const char* kTooManyRings = "Выборка больше 100000 колец: увеличьте шаг выборки в сторону.";
inline constexpr const char* kTooManyRows = "Выборка больше 1000000 строк: увеличьте шаг выборки в сторону.";

// -- Small services ---------------------------------------------------------

// Segments per quarter circle of radius r for a deviation within tol: 4 to 64.
int quad_segs(double r, double tol);

// Z levels of the fewest equal passes no deeper than pass_max (1e-9 of
// tolerance on the count), top first; at least one.
std::vector<double> levels_for(double depth, double pass_max);

// The back-and-forth ramp along the first segment a-b from z0 down to z, or
// one vertical move where no ramp is possible; it ends at a.
void ramp_line(Writer& w, Point a, Point b, double z0, double z, double tan, Feed feed);

// The length of a point list: its consecutive segments summed as the host's
// sum() adds floats (compensated). Fewer than two points: 0.
double perimeter(std::span<const Point> pts);

// A ring with its segment lengths and running totals, for repeated lookups.
class RingWalk {
public:
    explicit RingWalk(std::span<const Point> pts);
    double per() const { return per_; }
    // The point at arc position s (taken modulo the perimeter).
    Point at(double s) const;
    // Marks (arc position, point) from s0 to s1, sorted; positions past the
    // perimeter go round again and are not reduced. A ring of (nearly) zero
    // length gives the single mark (s0, first point).
    std::vector<std::pair<double, Point>> marks(double s0, double s1) const;
    // The running end totals of the segments.
    const std::vector<double>& ends() const { return ends_; }

private:
    std::span<const Point> pts_;
    std::vector<double> seg_, starts_, ends_;
    double per_ = 0.0;
};

// -- Corner slow-down ---------------------------------------------------------

struct CornerSettings {
    bool slow_corners;
    double corner_deg;   // a vertex turning more than this is sharp
    double slow_before;  // mm of arc before a sharp vertex where slowing starts
    Feed corner_feed;    // the settings' corner speed
};

// The corner settings of a job's cutting settings.
CornerSettings corner_settings(const toolpath::CutSettings& st);

struct CornerSlow {
    bool unchanged;                   // the ring itself, every segment at the ring's feed
    Ring points;                      // when changed: the ring with the zone ends as points
    std::vector<unsigned char> slow;  // per segment of the result: at the corner feed
    Feed fc;                          // the corner feed (the smaller of the two)
};

// The slow zones of a closed ring cut at `feed`.
CornerSlow corner_slow(std::span<const Point> ring, Feed feed, const CornerSettings& st);

// -- Pass plans ---------------------------------------------------------------

enum class Role { Clear, Wall, Island, Line };
const char* role_name(Role r);

struct Pass {
    Ring points;
    Role role;
};

struct Component {
    geos::Geom area;  // the component of the cutter-centre area
    std::vector<Pass> passes;
};

enum class Strategy { Rings, Raster, Zigzag };

// The non-empty polygon members of a geometry, in their order.
std::vector<geos::Ref> parts(geos::Ref g);

// The points of a ring (closed), thinned within `thin` mm when it has more
// than 400 of them.
Ring thin_ring(const geos::Context& ctx, std::span<const Point> ring, double thin);

// Concentric rings of the cutter centre, innermost first, per component.
std::vector<Component> rings(geos::Ref region, double r, double step, bool climb, double allow, double tol,
                             double thin);

// Row chains of a polygon at an angle (degrees), linked into snakes when
// zigzag is set.
std::vector<Ring> line_chains(geos::Ref g, double step, double angle, bool zigzag);

// The pass plan of a region for a strategy (the rows with their edge and wall
// rings, or the concentric rings).
std::vector<Component> plan(geos::Ref region, double r, double step, bool climb, double allow, double tol,
                            Strategy strategy, double angle, double thin);

// The ring coordinate lists of a polygon, exterior first, each oriented: the
// exterior counter-clockwise when ccw_exterior, the holes the other way.
std::vector<Ring> oriented_rings(geos::Ref polygon, bool ccw_exterior);

// -- Writing one pocket --------------------------------------------------------

struct Feeds {
    Feed clear, wall, island;
    const Feed& of(Role r) const { return r == Role::Wall ? wall : r == Role::Island ? island : clear; }
};

// The cutter radius of a pocket: half its own diameter, less half the job's
// wear when the pocket is cut with the job's own cutter.
double cutter_radius(double pocket_tool_d, const toolpath::Job& job);

struct WriteInput {
    double r, step;
    bool climb;
    double allow, tol, angle, thin;
    Strategy strategy;
    std::vector<double> levels;  // pass levels, top first
    double start;                // depth where clearing begins (mm, down)
    Feeds feeds;
    Feed plunge_feed;
    double tan;  // of the ramp angle
    CornerSettings corners;
    std::function<double()> safe_z;  // the job's safe height, read at every use
};

// What the caller logs for a component, before its moves are written.
struct ComponentLog {
    Point centroid;
    std::size_t passes;
};

// Writes the pocket; returns the number of passes written (per pass and
// level). `on_component` is called for every component with passes, before
// its first move.
long long write(Writer& w, geos::Ref region, const WriteInput& in,
                const std::function<void(const ComponentLog&)>& on_component);

// -- A pocket record as the writer reads it -------------------------------------

// The side step: the one the record sets (none: left unset), else the
// configured share of the pocket's cutter diameter, read only then.
// Refused (kBadStep) unless positive and finite.
double side_step(std::optional<double> set, double tool_d, const std::function<double()>& share);

// The tangent of a ramp angle in degrees.
double ramp_tan(double degrees);

// The pass levels (Z, top first) of a pocket without a manual split: the
// fewest equal passes from `start` down to `depth` (mm below the surface),
// none deeper than the pass depth `stepdown` gives or, when that is no
// positive finite number, than the configured one. Refused (kBadRange),
// before either is read, when depth is not below start: the cutter would
// plunge to the start and lap there, where no pocket was asked for.
std::vector<double> depth_levels(double depth, double start, const std::function<double()>& stepdown,
                                 const std::function<double()>& pass_default);

// The strategy a record names: only the exact names "raster" and "zigzag"
// select the rows; any other clears by rings.
Strategy strategy_named(std::string_view name);
// A strategy's name in the log; null for a name of none, which the log
// keeps as the record gives it.
const char* strategy_label(std::string_view name);

// The log record of one component, made before its moves; the host keeps
// the record's own values beside it (depth, strategy, cutter, feeds, start,
// allowance, tolerance).
struct ComponentRecord {
    static constexpr const char* what = "выборка";
    static constexpr const char* why = "вход наклоном по кольцу у центра выборки";
    Point centre;                // to 0.1 mm
    std::vector<double> levels;  // to 0.001 mm
    std::size_t rings;           // passes per level
};
ComponentRecord component_record(const ComponentLog& c, std::span<const double> levels);

// -- Reach, order and regions --------------------------------------------------

// The pieces of a region that a cutter of diameter tool_d cannot reach.
std::vector<geos::Geom> unreached(geos::Ref region, double tool_d);

// The rank of one part of a pocket's region among the pocket's manual
// numbers: the smallest number of a contour that overlaps the part with
// area (touching along an edge or in a point is no overlap), +infinity when
// none does. Of equal numbers the first offered stays, and a NaN, once
// taken, stays too: no number is smaller.
class PartRank {
public:
    explicit PartRank(geos::Ref part) : part_(part) {}
    // A numbered contour; its number is read only when the contour overlaps.
    void offer(geos::Ref contour, const std::function<double()>& number);
    double value() const;

private:
    geos::Ref part_;
    std::optional<double> best_;
};

// The order in which the parts of a pocket are written: by rank, ascending,
// parts of equal rank in their own order; NaN ranks where the host's
// sorted() leaves them.
std::vector<std::size_t> parts_order(std::span<const double> ranks);

// A polygon as given when valid, else rebuilt by a zero-width offset.
geos::Geom repaired(geos::Ref g);

// The even-odd region of outlines (already repaired): their symmetric
// difference in order. At least one outline.
geos::Geom even_odd(std::span<const geos::Ref> outlines);

// The region of a selection grouped by overlaps: the union of the common
// parts of every group, or an empty polygon when a group has none.
geos::Geom grouped(const geos::Context& ctx, std::span<const geos::Ref> outlines);

}  // namespace brenmil::pocket
