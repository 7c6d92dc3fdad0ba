// The generation driver: one sheet and one job in, one machine program out.
// The stages run in a fixed order (opening checks and header, screw holes
// and the screw pause, the user's operations, cut-outs and parts), every
// through-cut contour is planned before any of them is written, and the
// counters, messages, entry points and log records come back with the
// program.
//
// What belongs to the host (its sheet record and the mappings keyed by its
// own polygon objects, its messages and log lists, its operation writers)
// is reached through `GenerateHost`, the configuration through the job's
// `Config`; everything else is plain core code, so a host whose objects are
// guarded by a lock needs to hold it only in the host's own methods (and in
// those of the job's `Config`, the contour cache and the writer it passes).
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/geos.hpp"
#include "common/point.hpp"
#include "common/writer.hpp"
#include "toolpath/contour.hpp"
#include "toolpath/job.hpp"
#include "toolpath/loop_cache.hpp"

namespace brenmil::toolpath {

// A contour by the sheet list it comes from and its position there.
enum class ContourList { outer, inner, screws };
struct ContourId {
    ContourList list;
    std::size_t index;
};

// A blocking message about material a skin or a tab would not keep, and one
// about material a pocket's cutter leaves behind, are each of their own kind;
// every other message the driver makes is plain text.
enum class MsgType { plain, skin_blocker, pocket_remainder };

// The counters of one program, in the order of their first use.
class Counts {
public:
    struct Item {
        std::string key;
        double value = 0.0;
        bool whole = true;  // every number added was a whole one
    };
    void add(std::string_view key, double n, bool whole = true);
    const std::vector<Item>& items() const { return items_; }

private:
    std::vector<Item> items_;
};

// The log record of one planned ring, or of a contour cut as drawn.
struct LogRecord {
    struct Finish {
        Num allowance;  // as set
        Num feed;
    };
    struct Tabs {
        std::size_t count;
        Num length;  // as set
        Num height;
        double z;
        double rest;
    };
    struct Skin {
        std::vector<double> passes;
        double rest;
    };

    bool as_drawn = false;  // only what, center, outside, mode and why are set
    std::string what;
    Point center{};
    bool outside = false;
    std::string mode;
    Point entry{};
    std::string why, lead;
    bool slow_end = false;
    std::string direction;
    double length = 0.0;
    std::optional<Num> feed;  // none: feed_text
    std::string feed_text;
    std::optional<Finish> finish;
    std::optional<Tabs> tabs;
    std::optional<Skin> skin;
};

// The record types of the host's operation module that tell the user's
// operations apart; an operation of none of them is a pocket.
enum class OpType { engrave, drill, vcarve };

// What one of the host's operation writers returned, as a counter adds it:
// the number, and whether the host gave it as a whole number.
struct Made {
    double value = 0.0;
    bool whole = true;
};

// An entry point of the written program: where a ring or a drilling starts
// and its position counted from 1 over the whole call.
struct Start {
    double x, y;
    std::size_t n;
};

class GenerateHost {
public:
    virtual ~GenerateHost() = default;

    // Messages, appended at once in the order they arise: `warn` to the
    // warnings only, `block` the same message to the warnings, then to the
    // blockers. `blocked` tells whether the blockers hold this text already.
    virtual void warn(const std::string& text, MsgType type = MsgType::plain) = 0;
    virtual void block(const std::string& text, MsgType type = MsgType::plain) = 0;
    virtual bool blocked(const std::string& text) = 0;

    // The sheet's mappings, read when asked. The entry set by hand for a
    // contour; whether the sheet has manual cutting numbers at all, and the
    // number of one contour (+infinity without one); the tab points clicked
    // for a contour of this area and centroid (none when no pair names it).
    virtual std::optional<Point> manual_entry(ContourId id) = 0;
    virtual bool has_numbers() = 0;
    virtual bool has_number(ContourId id) = 0;
    virtual double number(ContourId id) = 0;
    virtual std::optional<Ring> clicked_tabs(ContourId id, double area, Point centroid) = 0;
    // Whether the contour is one the user wants cut as drawn.
    virtual bool forced(ContourId id) = 0;
    // The screws the pause point keeps clear of (empty: the screw holes).
    virtual std::vector<geos::Ref> parking_screws() = 0;

    // The job's current height override: the screw height while the screw
    // holes are planned and written, none afterwards.
    virtual void set_z_now(const std::optional<Num>& z) = 0;
    // The job's printable form now, which keys the recorded contour cuts.
    virtual std::string job_text() = 0;
    virtual LoopCache& loop_cache() = 0;

    // What goes back to the host as it is made.
    virtual void log(const LogRecord& rec) = 0;
    virtual void tab_zone(geos::Geom zone) = 0;
    virtual void tab_target(Point p, double z) = 0;

    // The user's operations of this cutter, by their position in its list.
    // Loads the modules that write them (their import errors pass through)
    // and tells how many there are.
    virtual std::size_t load_operations() = 0;
    // Whether an operation is of one of the record types, tested when asked.
    virtual bool is_a(std::size_t op, OpType type) = 0;
    // The job's blank now, (x0, y0, x1, y1).
    virtual std::array<double, 4> blank() = 0;
    // An operation's geometry: the paths of an engraving that `drawn` takes
    // by their number of points (the points of the others are not read);
    // the points of a drilling; the parts of the region of any other
    // operation (the members of a multi-part geometry, else the region).
    virtual std::vector<Ring> engrave_paths(std::size_t op, const std::function<bool(std::size_t)>& drawn) = 0;
    virtual Ring drill_points(std::size_t op) = 0;
    virtual std::vector<geos::Geom> region_parts(const geos::Context& ctx, std::size_t op) = 0;
    // The host's writers, writing the operation into the program in place:
    // an engraving, a drilling (the tool taken to stand at `pos`), and one
    // part of a V-carving's region as `region_parts` gave it, with whether
    // the host took what it returned for true (a tool path was built).
    virtual Made write_engrave(std::size_t op) = 0;
    virtual Made write_drill(std::size_t op, Point pos) = 0;
    virtual std::pair<Made, bool> write_vcarve(std::size_t op, std::size_t part) = 0;
    // A pocket: the job's cutter diameter now; the areas of the pocket that
    // this cutter cannot reach, as the pocket module finds them; the pocket's
    // records in the order the pocket module writes them, then each of them
    // written (whether the host took the result for true: something was
    // cut); and the pocket's depth.
    virtual double job_tool_d() = 0;
    virtual std::vector<geos::Geom> unreached(const geos::Context& ctx, std::size_t op) = 0;
    virtual std::size_t pocket_records(std::size_t op) = 0;
    virtual bool write_pocket(std::size_t record) = 0;
    virtual double pocket_depth(std::size_t op) = 0;
};

// The sheet as the driver reads it.
struct SheetInput {
    std::vector<geos::Ref> outer, inner, screws;  // as the sheet lists them
    // Cut as drawn, by position (the host matches its very objects).
    std::vector<bool> outer_forced, inner_forced;
    std::vector<geos::Ref> protected_shapes;  // what lead-ins keep clear of
    std::vector<Point> entries;               // clicked entry points
    bool has_user = false;                    // operations of this cutter follow
    std::string ops_comment;                  // header line of a sheet without through cuts
};

struct GenerateOutput {
    Counts counts;
    std::vector<Start> starts;
    std::size_t park_start = 0;
};

// The whole program of one sheet, written into `w` (a fresh writer). `job`
// is the host's job as the core reads it; its height override is changed
// for the screw holes and set back to none however the stage ends.
GenerateOutput generate(const geos::Context& ctx, Writer& w, Job& job, const SheetInput& sheet, GenerateHost& host,
                        bool optimize_profiles);

}  // namespace brenmil::toolpath
