// The driver's state and its steps, shared by the files of the driver and
// by nothing else: generate.cpp (the run), opening.cpp (the checks, the
// header and the warnings before any move), stages.cpp (screw holes and the
// pause, the user's operations, cut-outs and parts, the closing), contour.cpp
// (the planning of one contour), plan.cpp (the writing of the planned
// contours). Every text they give the operator is in messages.hpp.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/geos.hpp"
#include "common/point.hpp"
#include "common/writer.hpp"
#include "toolpath/contour.hpp"
#include "toolpath/cut_loop.hpp"
#include "toolpath/generate/generate.hpp"
#include "toolpath/job.hpp"
#include "toolpath/order.hpp"

namespace brenmil::toolpath::gen {

class CutRegion;

// One queued contour: the points of its closed ring and how they are cut.
struct PlanEntry {
    Ring pts;
    bool drill = false;
    CutMode mode = CutMode::cut;
    bool slow_end = false;
    std::optional<Point> lead;
    std::optional<Feed> base;
    std::optional<double> base_value;
    std::optional<std::vector<double>> tabs;
    std::optional<std::vector<double>> levels;
    bool rough = false;  // the roughing ring of a finishing pair
};

// A polygon's outline as drawn: its exterior without the closing point.
Ring outline_of(geos::Ref poly);

// -- The planning of one contour, step by step ---------------------------------------

// A contour to plan and how.
struct ContourCut {
    ContourId id;
    geos::Ref poly;
    bool inside;  // a cut-out or a screw hole: the cutter runs inside
    CutMode mode;
    bool slow_end;
    const Score* score;       // a part's entry score, none for other contours
    const std::string& what;  // what the messages call it
    bool screw;               // a screw hole: no skin
};

// The tool-centre rings of a contour and, for a finishing pass, the
// roughing rings beside them (one for each ring, else none).
struct ContourRings {
    std::vector<Ring> rings;
    std::vector<Ring> rough;
};

// Where a contour asks to be entered.
struct ContourEntry {
    std::optional<Point> manual;    // set or clicked by hand
    std::optional<Point> standard;  // the consistent point on a straight side
    std::optional<Point> point;     // the one taken: by hand first
    Ring outline;
    Point center{};  // the centroid, where the messages place the contour
};

// The tabs a contour asks for.
struct ContourTabs {
    std::optional<Ring> clicked;  // the points clicked for it, when a pair names it
    bool wanted = false;
    double z = 0.0;  // the top of a tab
    bool ramp_shape = false;
    double clearance = 0.0;  // the least distance from an entry chosen by hand to a tab
};

// One ring closed at its entry.
struct RingStart {
    Ring pts;
    bool moved = false;  // the entry was moved off a clicked tab
};

// The tabs placed on one ring: their arc positions and points.
struct RingTabs {
    std::optional<std::vector<double>> at;
    std::vector<Point> targets;
};

struct LeadIn {
    std::optional<Point> point;
    std::string why;
};

class Driver {
public:
    Driver(const geos::Context& ctx, Writer& w, Job& job, const SheetInput& sheet, GenerateHost& host);

    GenerateOutput run(bool optimize_profiles);

private:
    // -- Opening (opening.cpp) ----------------------------------------------------------
    void opening();
    void pass_warnings();
    void sheet_warnings();
    void depth_warnings();
    void unsafe_settings();
    void set_aside_empty();

    // -- Stages (stages.cpp) -------------------------------------------------------------
    void screw_stage();
    void screw_pause(const Num& z_screws);
    std::optional<Point> pause_point();
    void user_stage();
    void parts_stage(bool optimize_profiles);
    void closing();

    // Cut-outs and parts: the sheet's contours with area, in one list for
    // the orders that mix them (cut-outs first, outlines after).
    struct PartsSheet {
        std::vector<geos::Ref> outs, ins, all;
        HoleAssignment holes;
        std::vector<std::optional<Point>> in_centers;  // taken when first asked
    };
    PartsSheet parts_sheet();
    Point in_center(PartsSheet& ps, std::size_t k);
    ContourId id_of(const PartsSheet& ps, std::size_t k) const;
    std::vector<std::size_t> loose_cut_outs(PartsSheet& ps);
    std::vector<Event> parts_in_order(const PartsSheet& ps);
    void cut_part(PartsSheet& ps, const Event& ev, bool releases, CutRegion& done);
    Score rigid_score(bool weak, CutRegion& done);
    std::vector<std::size_t> holes_on_the_way(PartsSheet& ps, const std::vector<std::size_t>& holes, Point goal,
                                              bool releases);
    CutMode hole_mode(geos::Ref h);
    void cut_hole(std::size_t inner_index);

    // -- Planning one contour (contour.cpp) -------------------------------------------------
    bool cut(ContourId id, geos::Ref poly, bool inside, CutMode mode, bool slow_end, const Score* score,
             const std::string& what, bool screw = false);
    bool cut_as_drawn(geos::Ref poly, const std::string& what, bool screw);
    ContourRings rings_and_finish(const ContourCut& c);
    ContourEntry entry_of(const ContourCut& c);
    std::optional<ContourTabs> tabs_of(const ContourCut& c, Point center);
    bool plan_ring(const ContourCut& c, const ContourEntry& entry, const ContourTabs& tabs,
                   const std::optional<Num>& feed, const Ring& ring, const Ring* rough_ring);
    RingStart ring_start(const ContourCut& c, const ContourEntry& entry, const ContourTabs& tabs, const Ring& ring);
    std::optional<RingTabs> ring_tabs(const ContourTabs& tabs, const Ring& pts, Point center);
    void queue_rough(const ContourCut& c, const ContourEntry& entry, const Ring& rough_ring, const Ring& pts,
                     const RingTabs& marks, const std::optional<Num>& feed);
    void report_tabs(const ContourCut& c, Point center, const ContourTabs& tabs, const Ring& pts,
                     const RingTabs& marks);
    LeadIn lead_in(const ContourCut& c, const Ring& pts, const Ring& ring);
    LogRecord ring_record(const ContourCut& c, const ContourEntry& entry, const ContourTabs& tabs,
                          const RingStart& start, const RingTabs& marks, const LeadIn& lead, const Ring& ring,
                          const std::optional<Num>& feed, bool finishing);
    void queue_ring(const ContourCut& c, RingStart&& start, const RingTabs& marks, const LeadIn& lead,
                    const std::optional<Num>& feed, const Num* finish_feed);

    std::optional<Point> entry_for(ContourId id, geos::Ref poly);
    std::optional<Point> consistent_entry(const Ring& outline) const;
    std::vector<Ring> rings_of(ContourId id, geos::Ref poly, bool inside);
    std::vector<Ring> offset(geos::Ref poly, bool inside, double radius);
    LogRecord::Skin report_skin() const;
    bool touches_obstacles(geos::Ref seg);
    bool lead_on_blank(Point entry, Point lead) const;

    // -- Writing the plan (plan.cpp) ---------------------------------------------------------
    void flush(bool screws = false);
    void write_entry(const PlanEntry& e, const std::string& job_text, double z_top,
                     const std::optional<std::vector<double>>& levels, bool slow_end);

    const geos::Ref& inner(std::size_t i) const { return sheet_.inner[i]; }
    const geos::Ref& outer(std::size_t i) const { return sheet_.outer[i]; }

    const geos::Context& ctx_;
    Writer& w_;
    Job& job_;
    const CutSettings& st_;
    const SheetInput& sheet_;
    GenerateHost& host_;

    GenerateOutput out_;
    Counts& counts_ = out_.counts;
    std::optional<std::vector<double>> skin_levels_;
    double r_ = 0.0;
    double lead_ramp_ = 0.0;
    // What lead-ins keep clear of: the protected shapes and the screw holes,
    // each grown by a little less than the tool radius.
    std::vector<geos::Ref> obstacle_shapes_;
    std::vector<geos::Geom> obstacles_;
    std::unique_ptr<geos::StrTree> obstacle_index_;
    std::vector<PlanEntry> plan_;
    std::vector<Point> screw_pts_;
    Point pos_{};
    bool through_ = false;
    bool bridge_told_ = false;  // the short-tab warning is given once
    // Outward rings of outlines, made once for the part's goal and its cut.
    std::map<std::size_t, std::vector<Ring>> outer_rings_;
    // Contours with area, by their sheet positions.
    std::vector<std::size_t> outer_ok_, inner_ok_, screws_ok_;
};

}  // namespace brenmil::toolpath::gen
