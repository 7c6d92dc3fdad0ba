/*
 * Turns the contours of one sheet into a finished tool program on the Writer and returns the
 * counts, the start points and the line where parking begins. One driver serves one call and runs
 * fixed stages: opening, screw holes, user operations, parts, closing. Planning is kept apart from
 * writing: cut() only queues entries and reports to the host, and flush() later turns the queue
 * into moves, which lets a skin job go over the whole sheet twice. The stages share that queue,
 * the tool position used for ordering, the skin levels and the lists of contours with area, which
 * opening() prepares first. Trouble goes to the host as a warning or a block, and a block does not
 * by itself stop the writing.
 */
#include "toolpath/generate.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/pynum.hpp"
#include "tapwriter/tapwriter.hpp"
#include "toolpath/checks.hpp"
#include "toolpath/cut_loop.hpp"
#include "toolpath/framing.hpp"
#include "toolpath/levels.hpp"
#include "toolpath/operations.hpp"
#include "toolpath/order.hpp"

namespace brenmil::toolpath {

// Adds to the item with this key or appends a new one, so items stay in the order in which their
// keys were first used.
void Counts::add(std::string_view key, double n, bool whole) {
    for (Item& it : items_)
        if (it.key == key) {
            it.value += n;
            // One addition that is not whole marks the sum as not whole for good.
            it.whole = it.whole && whole;
            return;
        }
    items_.push_back({std::string(key), n, whole});
}

namespace {

using pynum::fmt_fixed;
using pynum::fmt_g;

std::string f1(double v) { return fmt_fixed(v, 1); }
std::string at(Point p) { return "(" + f1(p.x) + ", " + f1(p.y) + ")"; }

Point round_point(Point p, int decimals) { return {pynum::round_to(p.x, decimals), pynum::round_to(p.y, decimals)}; }

// A polygon's outline as drawn: its exterior without the closing point.
Ring outline_of(geos::Ref poly) {
    Ring pts = geos::coords(geos::exterior(poly));
    // An empty exterior has no closing point to drop, and pop_back on an empty vector is
    // undefined.
    if (!pts.empty()) pts.pop_back();
    return pts;
}

// Keeps the closing point that outline_of drops; the offsetting takes the outline in this form.
Ring shell_of(geos::Ref poly) { return geos::coords(geos::exterior(poly)); }

// A ring closed with its first point, as a polygon of the host is built
// from an open one.
geos::Geom polygon_of(const geos::Context& ctx, const Ring& open) {
    // Closing works on a copy, so the caller's ring stays open.
    Ring closed = open;
    // A ring that already ends on its first point is not closed twice.
    if (!closed.empty() && !(closed.front() == closed.back())) closed.push_back(closed.front());
    return geos::polygon(ctx, closed);
}

Point centroid_of(geos::Ref g) { return geos::xy(geos::centroid(g)); }

// A contour that has no area is nothing to cut.
bool has_area(geos::Ref g) { return !geos::is_empty(g) && geos::area(g) > 0.0; }

const char* mode_text(CutMode m) {
    switch (m) {
        case CutMode::hole: return "hole";
        case CutMode::slot: return "slot";
        default: return "cut";
    }
}

// One queued contour: the 5-tuple a plan holds, options spelled out.
struct PlanEntry {
    // The first point is where the cutter goes down; a drilled entry uses no other.
    Ring pts;
    bool drill = false;
    CutMode mode = CutMode::cut;
    bool slow_end = false;
    // Where the tool comes down instead of pts[0], when the contour is entered from the waste.
    std::optional<Point> lead;
    std::optional<Feed> base;
    // The number behind base, kept beside it because the loop key takes the feed as a plain value.
    std::optional<double> base_value;
    // Lengths along pts measured from pts[0], so they hold only for this start point.
    std::optional<std::vector<double>> tabs;
    // Set for a finishing contour that goes to full depth in one pass; empty leaves the passes to
    // the cutting loop.
    std::optional<std::vector<double>> levels;
    // A contour that leaves the finishing allowance; the last stage of a skin job passes it over.
    bool rough = false;
};

std::optional<Feed> feed_opt(const std::optional<Num>& n) {
    // An unset option and a number marked none both mean that no feed is given.
    if (!n || n->none) return std::nullopt;
    return feed_of(*n);
}

// The region of the outlines cut so far, each grown by the tool radius: the
// part score measures how far a candidate entry lies from it. The distance
// to the grown union is the least distance to any grown outline, so each
// outline is grown once when it is cut and found again through a grid of
// its box, instead of merging and growing every outline cut before each
// new part.
class CutRegion {
public:
    // The context is held by reference and is needed again for the point of each query, so it must
    // outlive the region.
    explicit CutRegion(const geos::Context& ctx) : ctx_(ctx) {}

    bool empty() const { return !any_; }

    void add(geos::Ref outline, double r) {
        geos::Geom grown = geos::buffer(outline, r);
        // A growth that comes out empty is not stored and leaves empty() as it was.
        if (geos::is_empty(grown)) return;
        const geos::Bounds b = geos::bounds(grown);
        // The first outline with a finite box fixes the cell size, never below 1, and it must not
        // change afterwards because the stored keys depend on it. A first box of 200 by 120 gives
        // cells of 200; a later one from x 150 to 350 then falls into columns 0 and 1.
        if (cell_ == 0.0) {
            const double side = std::max({b.x1 - b.x0, b.y1 - b.y0, 1.0});
            if (std::isfinite(side)) cell_ = side;
        }
        const size_t id = items_.size();
        items_.push_back({std::move(grown), b});
        // Queries are numbered from 1, so a stamp of 0 means that this outline has not been
        // measured yet.
        stamp_.push_back(0);
        any_ = true;
        // An outline that spans many cells, or lies beyond the cells a key
        // can number, is kept apart and measured at every query; its cells
        // are counted in floating point, where no size overflows.
        long long ix0 = 0, ix1 = 0, iy0 = 0, iy1 = 0;
        // A box over 32 by 32 cells makes 1024 and still goes into the grid; 33 by 32 makes 1056
        // and is kept apart. An outline met before any cell size exists also lands here, since
        // key() then fails.
        if (!key(b.x0, ix0) || !key(b.x1, ix1) || !key(b.y0, iy0) || !key(b.y1, iy1) ||
            static_cast<double>(ix1 - ix0 + 1) * static_cast<double>(iy1 - iy0 + 1) > 1024) {
            wide_.push_back(id);
            return;
        }
        for (long long ix = ix0; ix <= ix1; ++ix)
            for (long long iy = iy0; iy <= iy1; ++iy) cells_[{ix, iy}].push_back(id);
        // The span of used cells tells distance() when its growing block has covered the whole
        // grid.
        lo_x_ = std::min(lo_x_, ix0), hi_x_ = std::max(hi_x_, ix1);
        lo_y_ = std::min(lo_y_, iy0), hi_y_ = std::max(hi_y_, iy1);
    }

    // The distance from m to the region, or `cap` when it is not nearer.
    double distance(Point m, double cap) {
        // A new query number makes every stamp stale at once, with no need to clear them.
        ++query_;
        double best = std::numeric_limits<double>::infinity();
        geos::Geom pt = geos::point(ctx_, m);
        // An outline is listed in each cell its box covers; the stamp has it measured once per
        // query.
        auto visit = [&](size_t id) {
            if (stamp_[id] == query_) return;
            stamp_[id] = query_;
            const geos::Bounds& b = items_[id].box;
            // The gap between m and the box on each axis, zero where m lies within the box's span:
            // for a box from x 10 to 50 and m.x at 4, dx is 6.
            const double dx = std::max({b.x0 - m.x, 0.0, m.x - b.x1}), dy = std::max({b.y0 - m.y, 0.0, m.y - b.y1});
            // An outline is never nearer than its box, so the costly exact distance is left out
            // when the box is already too far.
            if (std::hypot(dx, dy) > best) return;
            best = std::min(best, geos::distance(items_[id].grown, pt));
        };
        // These are in no cell, so the search below would miss them. Measuring them first also
        // gives an early bound.
        for (size_t id : wide_) visit(id);
        long long cx = 0, cy = 0;
        // A point whose cell cannot be numbered has no place to start the search from, so every
        // outline is asked.
        if (!cells_.empty() && !(key(m.x, cx) && key(m.y, cy))) {
            for (size_t id = 0; id < items_.size(); ++id) visit(id);
        } else if (!cells_.empty()) {
            for (long long k = 0;; ++k) {
                // A block of more cells than there are outlines costs more
                // than measuring every outline: far from all of them (or
                // between outlines far apart) the search stops growing.
                const double side = static_cast<double>(2 * k + 1);
                // With 9 outlines the limit is 4 * 9 + 64 = 100 cells: the block of side 9 (81
                // cells) is still searched, and the next, of side 11 (121 cells), gives way to
                // measuring all.
                if (side * side > 4.0 * static_cast<double>(items_.size()) + 64.0) {
                    for (size_t id = 0; id < items_.size(); ++id) visit(id);
                    break;
                }
                for (long long ix = cx - k; ix <= cx + k; ++ix)
                    for (long long iy = cy - k; iy <= cy + k; ++iy) {
                        // Only the rim of the block is new; the cells inside it were searched at
                        // smaller k.
                        if (std::max(std::llabs(ix - cx), std::llabs(iy - cy)) != k) continue;
                        auto it = cells_.find({ix, iy});
                        if (it != cells_.end())
                            for (size_t id : it->second) visit(id);
                    }
                // Outlines not met yet lie beyond the block of cells searched.
                const double reach = std::min({m.x - static_cast<double>(cx - k) * cell_,
                                               static_cast<double>(cx + k + 1) * cell_ - m.x,
                                               m.y - static_cast<double>(cy - k) * cell_,
                                               static_cast<double>(cy + k + 1) * cell_ - m.y});
                const bool all = cx - k <= lo_x_ && cx + k >= hi_x_ && cy - k <= lo_y_ && cy + k >= hi_y_;
                // Stops when the grid is used up, when nothing unmet can beat the best found, or
                // when anything unmet is at least cap away. With cells of 200 and m at (250, 250),
                // the first block reaches 50 from m, so a best of 40 ends the search at once; the
                // next block reaches 250.
                if (all || best <= reach || reach >= cap) break;
            }
        }
        // With no outline at all best is still infinite, so the answer is cap.
        return cap < best ? cap : best;
    }

private:
    struct Item {
        geos::Geom grown;
        geos::Bounds box;
    };
    // The cell of a coordinate, when there is a cell size and the cell's
    // number lies well inside the range of a key.
    bool key(double v, long long& k) const {
        if (cell_ == 0.0) return false;
        // Rounding down rather than towards zero keeps -5 in cell -1, apart from +5 in cell 0.
        const double q = std::floor(v / cell_);
        // Written as a negation so that a NaN, which fails every comparison, is refused as well.
        if (!(std::fabs(q) <= kKeyMax)) return false;
        k = static_cast<long long>(q);
        return true;
    }
    // Up to this size a double holds every whole number exactly, so neighbouring cells keep
    // different numbers and the block around a cell cannot overflow the key.
    static constexpr double kKeyMax = 4503599627370496.0;  // 2**52

    const geos::Context& ctx_;
    std::vector<Item> items_;
    // Positions in items_ of the outlines that are in no cell.
    std::vector<size_t> wide_;
    std::map<std::pair<long long, long long>, std::vector<size_t>> cells_;
    // Runs parallel to items_: the number of the last query that looked at each outline.
    std::vector<unsigned> stamp_;
    unsigned query_ = 0;
    double cell_ = 0.0;
    // The spans start inside out, so the first outline placed in the grid sets both ends.
    long long lo_x_ = std::numeric_limits<long long>::max(), hi_x_ = std::numeric_limits<long long>::min();
    long long lo_y_ = std::numeric_limits<long long>::max(), hi_y_ = std::numeric_limits<long long>::min();
    bool any_ = false;
};

class Driver {
public:
    // Everything is held by reference, so all five arguments must outlive the driver. The job is
    // not constant: the screw stage changes its current rapid height for a while.
    Driver(const geos::Context& ctx, Writer& w, Job& job, const SheetInput& sheet, GenerateHost& host)
        : ctx_(ctx), w_(w), job_(job), st_(job.settings), sheet_(sheet), host_(host) {}

    // To be called once per driver, since the result is moved out at the end.
    GenerateOutput run(bool optimize_profiles);

private:
    // -- Opening ---------------------------------------------------------------
    void opening();
    void unsafe_settings();
    // -- Screw holes, user operations, cut-outs and parts ------------------------------
    void screw_stage();
    void user_stage();
    void parts_stage(bool optimize_profiles);
    void closing();
    std::optional<Point> pause_point();

    // -- Planning one contour ---------------------------------------------------------
    bool cut(ContourId id, geos::Ref poly, bool inside, CutMode mode, bool slow_end, const Score* score,
             const std::string& what, bool screw = false);
    bool cut_as_drawn(geos::Ref poly, const std::string& what, bool screw);
    std::vector<Ring> rings_of(ContourId id, geos::Ref poly, bool inside);
    std::vector<Ring> offset(geos::Ref poly, bool inside, double radius);
    std::optional<Point> entry_for(ContourId id, geos::Ref poly);
    LogRecord::Skin report_skin() const;
    CutMode hole_mode(geos::Ref h);
    void cut_hole(size_t inner_index);
    void flush(bool screws = false);
    void write_entry(const PlanEntry& e, const std::string& job_text, double z_top,
                     const std::optional<std::vector<double>>& levels, bool slow_end);

    const geos::Ref& inner(size_t i) const { return sheet_.inner[i]; }
    const geos::Ref& outer(size_t i) const { return sheet_.outer[i]; }

    const geos::Context& ctx_;
    Writer& w_;
    Job& job_;
    const CutSettings& st_;
    const SheetInput& sheet_;
    GenerateHost& host_;

    GenerateOutput out_;
    // An alias into out_, so whatever is counted during the stages is already part of the returned
    // result.
    Counts& counts_ = out_.counts;
    // Unset both when the job has no skin and when its levels could not be made; cut() tells the
    // two apart by the setting.
    std::optional<std::vector<double>> skin_levels_;
    // The tool radius, zero until opening() has set it; every offset and clearance below depends
    // on it.
    double r_ = 0.0;
    // The ramp length for one pass depth; leads and straight entry sides must be at least long
    // enough for it.
    double lead_ramp_ = 0.0;
    // What lead-ins keep clear of: the protected shapes and the screw holes,
    // each grown by a little less than the tool radius.
    std::vector<geos::Ref> obstacle_shapes_;
    // These own the grown shapes that the index refers to, so the list is filled completely before
    // the index is built and left alone afterwards.
    std::vector<geos::Geom> obstacles_;
    std::unique_ptr<geos::StrTree> obstacle_index_;
    bool touches_obstacles(geos::Ref seg);
    // Filled by cut() in the order of cutting and emptied by flush(); the screw holes and the
    // parts go through it one after the other.
    std::vector<PlanEntry> plan_;
    // Centres of the screw holes with area, parallel to screws_ok_; the part score also measures
    // its distance to them.
    std::vector<Point> screw_pts_;
    // Where the tool stands when a stage begins, the starting point for the nearest-first orders.
    // Queueing a contour does not move it.
    Point pos_{};
    // Whether the sheet has any contour to cut through, counted before those without area are set
    // aside.
    bool through_ = false;
    bool bridge_told_ = false;  // the short-tab warning is given once
    bool lead_on_blank(Point entry, Point lead) const;
    // Outward rings of outlines, made once for the part's goal and its cut.
    std::map<size_t, std::vector<Ring>> outer_rings_;
    // Contours with area, by their sheet positions.
    std::vector<size_t> outer_ok_, inner_ok_, screws_ok_;
};

// -- Opening -------------------------------------------------------------------------

void Driver::opening() {
    const bool has_outer = !sheet_.outer.empty(), has_inner = !sheet_.inner.empty();
    const bool has_screws = !sheet_.screws.empty();
    through_ = has_outer || has_inner || has_screws;
    // The through cuts take every pass of the job: a count beyond the bound
    // is refused before the program begins.
    if (through_) check_pass_count(job_.passes.value());

    if (st_.skin && (has_outer || has_inner)) {
        try {
            // If this throws, the levels stay unset and cut() queues nothing but screw holes for
            // the rest of the run.
            skin_levels_ = skin_levels(job_);
        } catch (const UserError& e) {
            host_.block(e.what(), MsgType::skin_blocker);
        }
    }

    if (through_) {
        const std::vector<double> lv = skin_levels_ ? *skin_levels_ : std::vector<double>{};
        header(w_, job_, describe(job_, lv), true, has_screws);
    } else {
        header(w_, job_, sheet_.ops_comment, true, false);
    }

    if (through_) {
        const Num pd = pass_depth(job_);
        const Num& reach = job_.tool_reach;
        // A reach of 0 is no reach: nothing is known of the cutter's length.
        if (reach.truth && !reach.none) {
            // The tolerance keeps a pass exactly as long as the cutter from being reported because
            // of rounding.
            if (pd.value() > reach.value() + 1e-9)
                host_.warn("проход " + f1(pd.value()) + " мм длиннее рабочей части фрезы " + fmt_g(reach.value()) +
                           " мм: добавьте проходов");
        } else {
            // With no reach given, the configuration is asked which cutter suits the pass depth;
            // no name means none is long enough.
            const std::optional<std::string> tool = job_.config->tool_name(pd);
            if (!tool) {
                host_.warn("проход " + f1(pd.value()) + " мм длиннее рабочей части известных фрез, нужно больше проходов");
            } else if (std::abs(job_.tool_d.value() - job_.config->value(Cfg::TOOL_D).value()) < 1e-9) {
                // The warning is given only for the configured diameter, and only when the depth
                // calls for a tool other than the first one listed.
                std::optional<std::string> first;
                job_.config->visit_tool_titles([&](const std::string& t) {
                    first = t;
                    return false;
                });
                if (!first || *tool != *first) {
                    // The short label is the title's last word.
                    std::string label;
                    // Trailing blanks are skipped first. For "long bit A6 " end is at the 6 and
                    // begin at the blank before the A, which gives "A6"; a title without blanks is
                    // taken whole, and one of blanks alone leaves the label empty.
                    size_t end = tool->find_last_not_of(" \t\n\r\f\v");
                    if (end != std::string::npos) {
                        size_t begin = tool->find_last_of(" \t\n\r\f\v", end);
                        label = tool->substr(begin == std::string::npos ? 0 : begin + 1, end + 1 - (begin == std::string::npos ? 0 : begin + 1));
                    }
                    host_.warn("проход " + f1(pd.value()) + " мм: нужна фреза " + label +
                               " (4.17 режет до 17 мм за проход), или задайте --passes 2 и больше");
                }
            }
        }
    }

    // Set before any contour is offset and before any lead is tested, since both take the radius
    // from here.
    r_ = r(job_);
    // Adding zeros puts these keys into the result in this order even when nothing is counted. The
    // tab count is not among them, so it appears only once a contour has tabs.
    for (const char* k : {"саморезы", "вырезы", "детали", "пропущено", "пазы", "через отход"}) counts_.add(k, 0);

    SheetContours contours{sheet_.outer, sheet_.inner, sheet_.screws, sheet_.outer_forced, sheet_.inner_forced};
    SheetLimits lim{};
    lim.machine_x = host_.cfg("MACHINE_X");
    lim.machine_y = host_.cfg("MACHINE_Y");
    lim.min_bridge = host_.cfg("MIN_BRIDGE");
    for (const std::string& m : sheet_checks(ctx_, contours, blank_job(job_), lim)) host_.warn(m);

    NarrowLimits nl{};
    nl.narrow_min_len = host_.cfg("NARROW_MIN_LEN");
    nl.thin_web = host_.cfg("THIN_WEB");
    // Screw holes matter to the narrow places only as holes of parts.
    SheetContours narrow_in = contours;
    if (sheet_.outer.empty()) narrow_in.screws.clear();
    NarrowPlaces np = narrow_places(ctx_, narrow_in, job_, nl);
    for (const std::string& m : np.block) host_.block(m);
    for (const std::string& m : np.warn) host_.warn(m);

    if (through_) {
        const double d = depth(job_).value(), t = job_.thickness.value();
        // A depth short of the thickness gets its own warning. A manual depth that does cut
        // through is reported beside the rule's value, thickness plus overcut: 18 and 0.2 give
        // 18.2.
        if (d < t)
            host_.warn("глубина реза " + fmt_g(d) + " мм меньше толщины " + fmt_g(t) + " мм: детали не отрежутся");
        else if (!depth_auto(job_))
            host_.warn("глубина реза задана вручную: " + fmt_g(d) + " мм (по правилу " +
                       fmt_g(t + job_.config->value(Cfg::OVERCUT).value()) + ")");
    }
    unsafe_settings();

    // Contours without area have no centre to order by and nothing to cut:
    // they are set aside once, with one message naming how many.
    size_t empty = 0;
    // Positions are kept rather than the shapes, because a contour is known to the host by its
    // place in the sheet's own list.
    auto keep = [&](const std::vector<geos::Ref>& list, std::vector<size_t>& ok) {
        for (size_t i = 0; i < list.size(); ++i) {
            if (has_area(list[i])) ok.push_back(i);
            else ++empty;
        }
    };
    keep(sheet_.outer, outer_ok_);
    keep(sheet_.inner, inner_ok_);
    keep(sheet_.screws, screws_ok_);
    if (empty) host_.warn("пустые контуры без площади не режутся: " + std::to_string(empty) + " шт.");

    // Screw holes join the obstacles only when there are protected shapes; otherwise the list
    // stays empty and no lead is turned down for touching something.
    if (st_.lead && !sheet_.protected_shapes.empty()) {
        for (const geos::Ref& s : sheet_.protected_shapes) obstacle_shapes_.push_back(s);
        for (const geos::Ref& s : sheet_.screws) obstacle_shapes_.push_back(s);
    }
    lead_ramp_ = ramp_len(st_, pass_depth(job_).value());
}

// Settings the records take as they are but no machine may run: a rapid
// height at or below the sheet top drives the cutter through the material
// at full speed, a feed that is not positive is no feed, a park point off
// the machine runs into its travel limits. Each blocks the program once,
// with the value named; the program is still written, for the operator to
// see what would have run.
void Driver::unsafe_settings() {
    auto height = [&](const char* what, double z) {
        // The negated comparison also blocks a height that is NaN.
        if (!(z > 0.0))
            host_.block(std::string(what) + " " + fmt_g(z) +
                        " мм не выше поверхности листа: холостые ходы пойдут по материалу");
    };
    height("безопасная высота", z_safe(job_).value());
    if (!sheet_.screws.empty()) height("высота над саморезами", z_screws(job_).value());
    height("высота парковки", park_z(job_).value());

    // The feeds the program writes: the plunge wherever a cutter goes
    // down, the contour feeds and the slow-downs that are switched on for
    // the contours of this sheet.
    const bool parts = !sheet_.outer.empty() || !sheet_.inner.empty();
    // The feeds are kept as functions, so a setting that cannot be read throws inside the loop's
    // try and not while the list is being built.
    std::vector<std::pair<const char*, std::function<Num()>>> feeds;
    if (through_ || sheet_.has_user) feeds.push_back({"подача врезания", [&] { return st_.f_plunge; }});
    if (parts) feeds.push_back({"подача резания", [&] { return st_.f_cut; }});
    if (!sheet_.screws.empty() || !sheet_.inner.empty())
        feeds.push_back({"подача отверстий", [&] { return st_.f_hole; }});
    if (!sheet_.outer.empty()) feeds.push_back({"подача по контурам деталей", [&] { return perimeter(st_, false); }});
    if (!sheet_.inner.empty()) feeds.push_back({"подача по вырезам", [&] { return perimeter(st_, true); }});
    if (parts && st_.slow_corners) feeds.push_back({"подача на углах", [&] { return speed(st_, Slow::corner); }});
    if (parts && st_.slow_small)
        feeds.push_back({"подача на коротких отрезках", [&] { return speed(st_, Slow::small); }});
    if (parts && st_.slow_end) feeds.push_back({"подача на выходе", [&] { return speed(st_, Slow::end); }});
    if (!sheet_.inner.empty() && st_.slow_slots) feeds.push_back({"подача пазов", [&] { return speed(st_, Slow::slot); }});
    if (parts && st_.finish) feeds.push_back({"подача чистового прохода", [&] { return speed(st_, Slow::finish); }});
    for (const auto& [what, get] : feeds) {
        double f = 0.0;
        try {
            f = get().value();
        } catch (const std::exception&) {
            continue;  // a setting that is no number fails where it is written
        }
        // Zero, negative and NaN feeds all fail this test and are blocked.
        if (f > 0.0) continue;
        host_.block(std::string(what) + " " + fmt_g(f) + " мм/мин: подача должна быть больше нуля");
    }

    const std::array<Num, 2> pk = park(job_);
    const double px = pk[0].value(), py = pk[1].value();
    const double mx = host_.cfg("MACHINE_X"), my = host_.cfg("MACHINE_Y");
    // The edges of the field count as inside; a NaN coordinate fails and is blocked.
    if (!(px >= 0.0 && px <= mx && py >= 0.0 && py <= my))
        host_.block("точка парковки " + at({px, py}) + " вне рабочего поля станка " + fmt_g(mx) + " x " + fmt_g(my));
}

// A lead is a straight line of the tool centre, so it stays on the blank
// when both its ends do.
bool Driver::lead_on_blank(Point entry, Point lead) const {
    const Box b = box(job_);
    const double x0 = b.v[0].value(), y0 = b.v[1].value(), x1 = b.v[2].value(), y1 = b.v[3].value();
    // A point exactly on the blank's edge still counts as on it.
    auto on = [&](Point p) { return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1; };
    return on(entry) && on(lead);
}

// -- Entry of a contour ----------------------------------------------------------------

std::optional<Point> Driver::entry_for(ContourId id, geos::Ref poly) {
    // A point set by hand for this very contour wins over the entry marks drawn on the sheet.
    if (std::optional<Point> e = host_.manual_entry(id)) return e;
    std::optional<Point> best;
    if (sheet_.entries.empty()) return best;
    // A mark belongs to the contour only when it lies nearer to the outline than this: with a
    // radius of 2, less than 5 on either side of it.
    double bd = r_ + 3.0;
    const geos::Ref ring = geos::exterior(poly);
    for (const Point& e : sheet_.entries) {
        const double d = geos::distance(geos::point(ctx_, e), ring);
        // The bound shrinks with each hit, so the nearest mark wins, and of two equally near ones
        // the first.
        if (d < bd) {
            best = e;
            bd = d;
        }
    }
    return best;
}

LogRecord::Skin Driver::report_skin() const {
    LogRecord::Skin s;
    // Callers make sure that there is at least one skin level; the levels are dereferenced here
    // unchecked.
    for (double z : *skin_levels_) s.passes.push_back(pynum::round_to(z, 4));
    s.passes.push_back(pynum::round_to(-depth(job_).value(), 4));
    // Levels lie below zero, so the sum is the material left under the last one: 18 thick with a
    // last level of -17.6 leaves 0.4.
    s.rest = pynum::round_to(job_.thickness.value() + skin_levels_->back(), 4);
    return s;
}

std::vector<Ring> Driver::offset(geos::Ref poly, bool inside, double radius) {
    OffsetRequest req{};
    req.inside = inside;
    // The join setting is for outlines only; a cut-out is offset without it.
    req.round_outer = !inside && st_.outer_join.is("round");
    req.r = radius;
    req.quad_segs = host_.quad_segs();
    // The direction of travel depends on the side being cut, so it is worked out anew for inside
    // and outside.
    req.climb = climb_of(job_, inside);
    const Ring shell = shell_of(poly);
    return offset_rings(ctx_, shell, req);
}

std::vector<Ring> Driver::rings_of(ContourId id, geos::Ref poly, bool inside) {
    // Only outlines offset outwards by the plain radius are kept, keyed by their place in the
    // sheet. The roughing offset has another radius and must not go through here.
    if (id.list == ContourList::outer && !inside) {
        auto it = outer_rings_.find(id.index);
        if (it == outer_rings_.end()) it = outer_rings_.emplace(id.index, offset(poly, inside, r_)).first;
        return it->second;
    }
    return offset(poly, inside, r_);
}

// -- Planning one contour --------------------------------------------------------------

// A segment touches the grown union of the obstacles exactly when it touches
// one of them grown: each is grown once, when the first lead is tested, and
// only those whose boxes meet the segment's are asked.
bool Driver::touches_obstacles(geos::Ref seg) {
    if (obstacle_shapes_.empty()) return false;
    if (!obstacle_index_) {
        // A lead starts on a path one full radius away from its own part. Growing by 0.99 of the
        // radius keeps that start from touching the part itself.
        for (const geos::Ref& s : obstacle_shapes_) obstacles_.push_back(geos::buffer(s, 0.99 * r_));
        const std::vector<geos::Ref> refs = geos::refs(obstacles_);
        obstacle_index_ = std::make_unique<geos::StrTree>(ctx_, refs);
    }
    // The index compares boxes only, so each candidate still needs the exact test.
    for (size_t i : obstacle_index_->query(seg))
        if (geos::intersects(obstacles_[i], seg)) return true;
    return false;
}

bool Driver::cut_as_drawn(geos::Ref poly, const std::string& what, bool screw) {
    geos::Geom rr = geos::minimum_rotated_rectangle(poly);
    const Ring xy = geos::coords(geos::exterior(rr));
    // Two neighbouring sides of the rectangle are compared, and the longer one gives the direction
    // of the cut.
    const bool first = distance(xy[0], xy[1]) >= distance(xy[1], xy[2]);
    const Point a = first ? xy[0] : xy[1], b = first ? xy[1] : xy[2];
    const double L = distance(a, b);
    const Point c = centroid_of(poly);
    // A rectangle of no length has no direction; this default avoids a division by zero.
    double ux = 1.0, uy = 0.0;
    if (L > 1e-9) {
        ux = (b.x - a.x) / L;
        uy = (b.y - a.y) / L;
    }
    // The cutter reaches a radius beyond its centre, so the centre stops short of both ends: a
    // slot 20 long with a radius of 2 gives half = 8, a travel of 16 and a cut of 20.
    const double half = std::max(0.0, L - 2 * r_) / 2;
    const double d = geos::distance(geos::point(ctx_, c), geos::exterior(poly));
    // The distance from the centre to the outline stands for half the contour's width. With a 4 mm
    // tool and a distance of 1.5 it gives (4 - 3) / 2 = 0.5 on each side.
    const double wide = std::max(0.0, (job_.tool_d.value() - 2 * std::min(d, r_)) / 2);
    host_.warn(what + " у " + at(c) + " уже фрезы: режется как есть, шире чертежа примерно на " + f1(wide) +
               " мм с каждой стороны");
    PlanEntry e;
    // A centre travel under 0.5 in all is not worth a pass, so one plunge at the centre does it.
    if (half < 0.25) {
        e.pts = {c};
        e.drill = true;
    } else {
        const Point p1{c.x - half * ux, c.y - half * uy}, p2{c.x + half * ux, c.y + half * uy};
        // Out and back along the middle line, so the path ends where it began, as a closed contour
        // does.
        e.pts = {p1, p2, p1};
        const Num base = perimeter(st_, true);
        e.base = feed_of(base);
        e.base_value = base.value();
    }
    plan_.push_back(std::move(e));
    LogRecord rec;
    rec.as_drawn = true;
    rec.what = what;
    rec.center = round_point(c, 1);
    rec.outside = false;
    rec.mode = std::string("как есть: ") + (half < 0.25 ? "сверление" : "по осевой");
    rec.why = "контур уже фрезы, выбран рез как есть";
    if (skin_levels_ && !skin_levels_->empty() && !screw) rec.skin = report_skin();
    host_.log(rec);
    return true;
}

// Plans one contour: offsets it, chooses the entry, places tabs and lead, logs the choices and
// queues one entry per ring, or two with roughing. Nothing is written here. The callers count the
// contour only when the answer is true.
bool Driver::cut(ContourId id, geos::Ref poly, bool inside, CutMode mode, bool slow_end, const Score* score,
                 const std::string& what, bool screw) {
    // Without skin levels a skin job cuts nothing through: the reason was
    // reported once, when the levels failed.
    if (st_.skin && (!skin_levels_ || skin_levels_->empty()) && !screw) return false;

    const std::vector<Ring> rings = rings_of(id, poly, inside);
    std::vector<Ring> rough;
    // Holes get no roughing pass, and cut-outs and outlines have a switch each.
    if (st_.finish && mode != CutMode::hole && (inside ? st_.finish_inner : st_.finish_outer) && !rings.empty()) {
        // With a radius of 2 and an allowance of 0.3 the roughing centre runs 2.3 from the outline
        // and leaves 0.3 for the finishing pass.
        rough = offset(poly, inside, r_ + st_.finish_allow.value());
        // The two sets are paired by position. If the wider offset splits or loses a ring they no
        // longer match, and the contour is cut without roughing.
        if (rough.size() != rings.size()) rough.clear();
    }
    std::optional<Num> feed;
    // Holes and slots get no feed here, which leaves it to their mode; the log then shows a word
    // in place of a number.
    if (mode == CutMode::cut) feed = perimeter(st_, inside);

    const bool is_forced = host_.forced(id);
    if (rings.empty()) {
        // A cut-out narrower than the tool is cut along its middle only when the operator has
        // forced it; otherwise it is blocked and counted as skipped.
        if (is_forced && inside) return cut_as_drawn(poly, what, screw);
        const Point c = centroid_of(poly);
        host_.block(what + " у " + at(c) + " уже фрезы " + fmt_g(job_.tool_d.value()) + " мм, пропущен");
        counts_.add("пропущено", 1);
        return false;
    }
    // The pieces are still cut one by one below; the block says that the narrow places between
    // them keep their material. Forcing the contour silences it.
    if (rings.size() > 1 && !is_forced) {
        const Point c = centroid_of(poly);
        host_.block(what + " у " + at(c) + " для фрезы распался на " + std::to_string(rings.size()) +
                    " части, в узких местах останется материал");
    }

    // Entry.
    const std::optional<Point> manual = entry_for(id, poly);
    std::optional<Point> standard;
    const Ring outline = outline_of(poly);
    if (!inside && st_.consistent_entry) {
        // The straight side has to hold the whole ramp: with a ramp of 30 and a least edge of 20 a
        // side of 30 is asked for.
        const double len = lead_ramp_ > st_.edge_min.value() ? lead_ramp_ : st_.edge_min.value();
        standard = straight_entry(outline, [len] { return len; });
    }
    // An entry set by hand or by a mark goes before the uniform one.
    const std::optional<Point> e = manual ? manual : standard;
    const Point c = centroid_of(poly);
    if (e) {
        const std::optional<double> k =
            near_corner(outline, 30.0, [&] { return *e; }, [&] { return host_.cfg("ENTRY_CORNER_MIN"); });
        if (k)
            host_.warn("точка входа у " + at(*e) + " в " + f1(*k) +
                       " мм от угла: врезание в углу даёт выщербину и может сорвать деталь, лучше середина прямой стороны");
    }
    const Read edge_min = [this] { return st_.edge_min.value(); };
    const Score no_score;
    // The score matters only where the entry is still free; a fixed one must not be outweighed by
    // it.
    const Score& ring_score = (e || !score) ? no_score : *score;

    // Tabs of the contour.
    const double area = geos::area(poly);
    // Unset means that nobody chose tabs for this part and the settings decide. A list that is
    // present but empty switches the tabs off.
    const std::optional<Ring> man = host_.clicked_tabs(id, area, c);
    bool want_tabs = !inside && mode == CutMode::cut && !st_.skin &&
                     (st_.tabs.is("all") || (st_.tabs.is("small") && area < st_.tab_area.value()));
    if (man && !inside && mode == CutMode::cut) want_tabs = !man->empty();
    double tab_z = 0.0;
    if (want_tabs) {
        const double d = depth(job_).value(), th = tab_h(job_).value(), t = job_.thickness.value();
        // The height of the tab's top: a depth of 18.2 and a tab of 3 give -15.2, which for a
        // sheet of 18 lies between the underside and the surface as the test below demands.
        tab_z = num_value(-d + th);
        if (!(-t < tab_z && tab_z <= 0.0 && tab_z > num_value(-d))) {
            const std::string msg = "Мостик высотой " + fmt_g(th) + " мм при глубине реза " + fmt_g(d) +
                                    " мм и толщине листа " + fmt_g(t) +
                                    " мм невозможен. Верх мостика должен быть выше низа листа и не выше поверхности.";
            // The text depends on the job and not on the contour, so the same message would come
            // back for every part; it is given once.
            if (!host_.blocked(msg)) host_.block(msg, MsgType::skin_blocker);
            return false;
        }
    }
    const bool ramp_shape = st_.tab_shape.is("ramp");
    // How far the entry must stay from a tab's middle: half the tab, the radius and the flank, or
    // 0.05 for a tab without ramps. A straight tab of 6 with a radius of 2 needs 5.05.
    const double clearance = st_.tab_len.value() / 2 + r_ + (ramp_shape ? st_.tab_ramp.value() : 0.05);

    for (size_t i = 0; i < rings.size(); ++i) {
        const Ring& ring = rings[i];
        const Ring* rough_ring = rough.empty() ? nullptr : &rough[i];
        bool moved = false;
        // Turns the ring so that it starts at the chosen entry; from here on pts[0] is the entry.
        Ring pts = closed_ring(ring, closed_plan(ring, e, edge_min, ring_score));
        // Tabs clicked by the operator stay where they are, so it is the entry that gives way.
        if (want_tabs && man && !man->empty()) {
            const std::optional<Point> away = entry_away_from_tabs(
                pts, ring_lengths(pts), *man, [&] { return manual.has_value(); }, [&] { return clearance; },
                [this] { return st_.tab_len.value(); }, [this] { return st_.tab_from_start.value(); });
            if (away) {
                // Planned again from the new point with no score, so that nothing draws the entry
                // back towards the tab.
                pts = closed_ring(ring, closed_plan(ring, away, edge_min, no_score));
                moved = true;
                if (manual) host_.warn("Ручной вход у " + at(*e) + " перемещён, чтобы сохранить мостик.");
            }
        }

        std::optional<std::vector<double>> tabs_at;
        // Done after the entry is final, because the positions are lengths from pts[0] and a later
        // move would shift every tab.
        if (want_tabs) tabs_at = man ? manual_tabs(pts, *man) : tab_positions(pts, tab_settings(st_));
        // Tabs as points on the sheet; the roughing ring has other lengths and can share the tabs
        // only in this form.
        std::vector<Point> targets;
        if (tabs_at)
            for (double s : *tabs_at) targets.push_back(point_at(pts, s));
        if (want_tabs && man && !man->empty()) {
            // Clicked tabs of which none could be placed count as a clash too.
            bool crossing = targets.empty();
            for (const Point& t : targets)
                if (distance(t, pts[0]) <= clearance) crossing = true;
            if (crossing) {
                host_.block("У детали " + at(c) +
                                " вход пересекает мостик. Разнесите точку входа и мостики или уменьшите их длину.",
                            MsgType::skin_blocker);
                return false;
            }
        }
        if (rough_ring) {
            // With tabs, the roughing pass starts from the finishing pass's own entry, which has
            // already been kept clear of them.
            const std::optional<Point> entry = targets.empty() ? e : std::optional<Point>(pts[0]);
            PlanEntry re;
            re.pts = closed_ring(*rough_ring, closed_plan(*rough_ring, entry, edge_min, entry ? no_score : (score ? *score : no_score)));
            // The points are carried over to the roughing ring and become lengths along it, so
            // both passes leave their tabs in the same places.
            if (!targets.empty()) re.tabs = manual_tabs(re.pts, targets);
            re.mode = mode;
            re.base = feed_opt(feed);
            if (feed) re.base_value = feed->value();
            re.rough = true;
            // Queued ahead of the finishing entry of the same ring, and the queue is written in
            // order.
            plan_.push_back(std::move(re));
        }
        if (want_tabs && tabs_at->empty())
            host_.warn(what + " у " + at(c) + ": мостики не помещаются (короткий контур)");
        if (tabs_at && !tabs_at->empty()) {
            if (!bridge_told_) {
                // Between the full-depth cuts on either side of a tab the
                // material at the tool-centre line is its plateau and two
                // flanks less the cutter's width.
                const double len = st_.tab_len.value(), width = 2 * r_;
                // A tab of 6 without flanks and a cutter of 4 leave 2; a tab of 4 leaves nothing.
                // Anything under 1 is reported.
                const double bridge = len + 2 * tab_flank(st_) - width;
                if (bridge < 1.0) {
                    bridge_told_ = true;
                    const std::string head = "мостики длиной " + fmt_g(len) + " мм при фрезе " + fmt_g(width) + " мм ";
                    host_.warn(head + (bridge > 0.0 ? "оставляют лишь " + fmt_fixed(bridge, 2) + " мм материала"
                                                    : std::string("не оставляют материала")) +
                               ": детали оторвутся, увеличьте длину мостика");
                }
            }
            counts_.add("мостики", static_cast<double>(tabs_at->size()));
            for (const Point& t : targets) host_.tab_target(t, tab_z);
            // The zone shown to the host takes in the ramps at both ends as well as the flat top.
            const double zone_len = st_.tab_len.value() + 2 * (ramp_shape ? st_.tab_ramp.value() : 0.0);
            for (double s : *tabs_at) host_.tab_zone(tab_zone(ctx_, pts, s, zone_len, r_));
        }

        // Lead-in from the waste.
        std::optional<Point> lead;
        std::string lead_why = "выключен";
        if (st_.lead && mode != CutMode::hole) {
            // The lead is at least 1 longer than the ramp: a set length of 5 with a ramp of 8
            // becomes 9.
            const double length = std::max(st_.lead_len.value(), lead_ramp_ + 1.0);
            lead = lead_point_avoiding(
                pts[0], pts[1], inside, [&] { return polygon_of(ctx_, ring); }, [length] { return length; },
                [&](geos::Ref seg) { return touches_obstacles(seg); });
            if (lead && !lead_on_blank(pts[0], *lead)) {
                // Off the blank the cutter runs below the sheet top into the
                // fixtures or the machine's travel limits.
                lead.reset();
                lead_why = "выходит за заготовку: наклон по контуру";
            } else if (lead) {
                counts_.add("через отход", 1);
                lead_why = inside ? "в отход внутри выреза" : "в отход снаружи детали";
            } else {
                lead_why = inside ? "не помещается в вырез: наклон по контуру" : "задевает соседнюю деталь: наклон по контуру";
            }
        } else if (mode == CutMode::hole) {
            lead_why = "круглое отверстие: спираль";
        }

        // The tests follow the order in which the entry was settled: a move away from a tab comes
        // last in planning, so it is named first.
        std::string why;
        if (moved) why = "вход между мостиками";
        else if (manual) why = "точка задана вручную";
        else if (standard) why = "единая точка на прямой стороне";
        else if (score) why = "жёсткое место: подальше от вырезанного, ближе к саморезу, на длинной прямой";
        else why = "середина самой длинной прямой (не короче " + fmt_g(st_.edge_min.value()) + " мм)";

        LogRecord rec;
        rec.what = what;
        rec.center = round_point(c, 1);
        rec.outside = !inside;
        rec.mode = mode == CutMode::hole ? "отверстие" : mode == CutMode::slot ? "паз (медленно)" : "контур";
        rec.entry = round_point(pts[0], 2);
        rec.why = why;
        rec.lead = lead_why;
        rec.slow_end = slow_end;
        rec.direction = ccw(pts) ? "против часовой" : "по часовой";
        // The length of the tool's path, which differs from that of the drawn outline by the
        // offset.
        rec.length = pynum::round_to(geos::length(polygon_of(ctx_, ring)), 1);
        if (feed && feed->truth && !feed->none) rec.feed = feed;
        else rec.feed_text = mode == CutMode::hole ? "отверстие" : "паз";
        const Num finish_feed = speed(st_, Slow::finish);
        if (rough_ring) rec.finish = LogRecord::Finish{st_.finish_allow, finish_feed};
        if (tabs_at && !tabs_at->empty())
            rec.tabs = LogRecord::Tabs{tabs_at->size(), st_.tab_len, tab_h(job_), tab_z,
                                       pynum::round_to(job_.thickness.value() + tab_z, 4)};
        if (skin_levels_ && !skin_levels_->empty() && !screw) rec.skin = report_skin();
        host_.log(rec);

        PlanEntry pe;
        pe.pts = std::move(pts);
        pe.mode = mode;
        pe.slow_end = slow_end;
        pe.lead = lead;
        pe.tabs = tabs_at;
        // After a roughing pass this entry is the finishing one and takes the finishing feed;
        // without one it is the only cut and takes the contour feed.
        if (!rough_ring) {
            pe.base = feed_opt(feed);
            if (feed) pe.base_value = feed->value();
        } else {
            const Num& reach_num = job_.tool_reach;
            // When the job names no reach, the host's last known one stands in.
            const double reach = (reach_num.truth && !reach_num.none) ? reach_num.value() : host_.last_tool_reach();
            const double d = depth(job_).value();
            // A single full-depth pass is planned only if the cutter is long enough for it;
            // otherwise levels stays empty.
            if (d <= reach + 1e-9) pe.levels = std::vector<double>{-d};
            pe.base = feed_of(finish_feed);
            pe.base_value = finish_feed.value();
        }
        plan_.push_back(std::move(pe));
    }
    return true;
}

// -- Writing the plan ----------------------------------------------------------------------

void Driver::write_entry(const PlanEntry& e, const std::string& job_text, double z_top,
                         const std::optional<std::vector<double>>& levels, bool slow_end) {
    CutOptions opt;
    opt.mode = e.mode;
    opt.slow_end = slow_end;
    opt.lead = e.lead;
    opt.z_top = z_top;
    opt.levels = levels;
    opt.base = e.base;
    opt.tabs = e.tabs;
    // The key is made from the same path, options and feed that the loop is cut with. Anything new
    // that changes the moves has to enter the key too, or the cache could not tell two loops
    // apart.
    const LoopKey key(LoopKey::Args::of(e.pts, job_text, std::string(mode_text(e.mode)), opt, e.base_value), job_);
    cut_loop(host_.loop_cache(), w_, e.pts, job_, key, opt);
}

// Записать накопленные контуры. Со шкуркой: сначала все с недорезом, потом
// добивка всех. Every queued contour is written in planning order; with a
// skin the whole sheet is first cut down to the skin, so that no part comes
// loose before the last stage, which then cuts through under all of them.
void Driver::flush(bool screws) {
    if (plan_.empty()) return;
    const std::string job_text = host_.job_text();
    const double safe = zs(job_).value();
    auto record_start = [&](const PlanEntry& e) {
        // Starts are numbered from 1, through both stages of a skin job and across both flushes.
        out_.starts.push_back({e.pts[0].x, e.pts[0].y, out_.starts.size() + 1});
    };
    auto approach = [&](const PlanEntry& e) { first_move(w_, e.lead ? *e.lead : e.pts[0], safe); };
    // Screw holes go to full depth at once even in a skin job, since they are needed to hold the
    // sheet.
    const bool two = skin_levels_ && !skin_levels_->empty() && !screws;
    if (!two) {
        for (const PlanEntry& e : plan_) {
            approach(e);
            record_start(e);
            if (e.drill) drill(w_, e.pts[0], job_);
            else write_entry(e, job_text, 0.0, e.levels, e.slow_end);
        }
    } else {
        const std::vector<double>& skin = *skin_levels_;
        const double z_skin = skin.back();
        // First stage, down to the skin. An entry with its own single level gets one pass at the
        // last skin level, the others take all of them; the slow end is off because nothing comes
        // loose yet.
        for (const PlanEntry& e : plan_) {
            approach(e);
            record_start(e);
            if (e.drill) drill(w_, e.pts[0], job_, skin);
            else
                write_entry(e, job_text, 0.0,
                            (e.levels && !e.levels->empty()) ? std::vector<double>{z_skin} : skin, false);
        }
        w_.raw("(Добивка шкурки по всем контурам)");
        const double d = depth(job_).value();
        for (const PlanEntry& e : plan_) {
            // The finishing path of the same ring goes through to full depth, so the roughing path
            // need not be repeated.
            if (e.rough) continue;
            // A contour cut in both stages therefore has two start points in the result.
            record_start(e);
            if (e.drill) {
                const std::vector<double> lv{z_skin, -d};
                drill(w_, e.pts[0], job_, lv);
            } else {
                // The pass starts from the skin instead of the sheet top and goes to full depth in
                // one level. The slow end applies here, where the contour comes free.
                write_entry(e, job_text, z_skin, std::vector<double>{-d}, e.slow_end);
            }
        }
    }
    // Left in the queue, the screw holes would be cut again with the parts.
    plan_.clear();
}

// -- Stages ----------------------------------------------------------------------------------

void Driver::screw_stage() {
    const std::array<Num, 2> pk = park(job_);
    // The first order is reckoned from the park point.
    pos_ = {pk[0].value(), pk[1].value()};
    for (size_t i : screws_ok_) screw_pts_.push_back(center(sheet_.screws[i]));
    if (sheet_.screws.empty()) return;

    w_.raw("(1 Отверстия под саморезы)");
    const Num zsc = z_screws(job_);
    // The job and the host each keep the rapid height, so both are changed together; an empty
    // value brings back the usual one.
    auto set_z_now = [&](const std::optional<Num>& z) {
        job_.z_now = z ? *z : Num::unset();
        host_.set_z_now(z);
    };
    set_z_now(zsc);
    try {
        std::vector<size_t> order;
        // The order speaks of places in screw_pts_; screws_ok_ turns them back into places in the
        // sheet's list.
        for (size_t k : nn_order(screw_pts_, pos_)) order.push_back(screws_ok_[k]);
        if (host_.has_numbers()) {
            std::vector<std::pair<double, size_t>> keyed;
            for (size_t i : order) keyed.push_back({host_.number({ContourList::screws, i}), i});
            // Stable, so holes with equal numbers keep the nearest-first order: A, B and C
            // numbered 2, 1 and 1 are cut as B, C, A.
            std::stable_sort(keyed.begin(), keyed.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            order.clear();
            for (const auto& k : keyed) order.push_back(k.second);
        }
        for (size_t i : order)
            if (cut({ContourList::screws, i}, sheet_.screws[i], true, CutMode::hole, false, nullptr,
                    "отверстие под саморез", true))
                counts_.add("саморезы", 1);
        // Must happen while the screw height is still set, because the moves are made here and not
        // in cut().
        flush(true);
    } catch (...) {
        // The host's job must never be left at the screw height.
        set_z_now(std::nullopt);
        throw;
    }
    set_z_now(std::nullopt);

    // A writer without an x has made no move, so the park point stays the start.
    if (w_.x()) pos_ = {*w_.x(), w_.y().value_or(0.0)};
    // The pause is there to fasten the sheet for further cutting; with nothing to follow it is
    // left out.
    if (sheet_.inner.empty() && sheet_.outer.empty() && !sheet_.has_user) return;

    // The highest of the start height, the park height, the screw height and the present one, so
    // this move never goes down: 20, 40, 30 and 5 give 40. It comes before the sideways move to
    // clear the material.
    double lift = host_.cfg("Z_START");
    lift = std::max(lift, park_z(job_).value());
    lift = std::max(lift, zsc.value());
    const double wz = w_.z().value_or(0.0);
    lift = std::max(lift, wz);
    w_.move("G0", std::nullopt, std::nullopt, lift, std::nullopt);
    const std::optional<Point> p = pause_point();
    if (p) w_.move("G0", p->x, p->y, std::nullopt, std::nullopt);
    w_.raw("M5");
    w_.raw("(ПАУЗА: прикрутить лист саморезами к жертвенному столу, потом Пуск)");
    // The spindle is stopped by M5 before this wait for the operator; afterwards it is started
    // again and G4 gives it time to come up to speed.
    w_.raw("M0");
    const Num& sp = job_.spindle;
    // A spindle speed that is unset or zero falls back to the configured one.
    const double speed_now = (sp.truth && !sp.none) ? sp.value() : host_.cfg("SPINDLE");
    w_.raw("M3 S" + truncated(speed_now));
    w_.raw("G4 P3");
    w_.reset_modal();
}

// The point clear of the screws that hold the sheet; none when no screw
// hole has an area to keep clear of.
std::optional<Point> Driver::pause_point() {
    // The host's own list of screws comes first; the holes of this sheet are used only when that
    // is empty.
    std::vector<geos::Ref> keep_clear = host_.parking_screws();
    if (keep_clear.empty())
        for (size_t i : screws_ok_) keep_clear.push_back(sheet_.screws[i]);
    if (keep_clear.empty()) return std::nullopt;
    return screw_pause_xy(job_, keep_clear);
}

void Driver::user_stage() {
    if (!sheet_.has_user) return;
    user_operations(ctx_, w_, pos_, counts_, host_);
    // The writer knows the true end position after the user operations, and the parts are ordered
    // from there.
    if (w_.x()) pos_ = {*w_.x(), w_.y().value_or(0.0)};
}

CutMode Driver::hole_mode(geos::Ref h) {
    // Roundness is tested first, so a small round hole is cut as a hole even if it would also pass
    // as a slot.
    if (st_.round_holes &&
        is_round(geos::area(h), [&] { return geos::length(h); }, [&] { return host_.cfg("HOLE_MAX_D"); },
                 [&] { return host_.cfg("ROUND_TOL"); }))
        return CutMode::hole;
    // Shrinking by half the slot width empties a contour that is nowhere wider than a slot: at a
    // width of 8 each side moves in by 4, and an opening 7 wide vanishes.
    if (st_.slow_slots && geos::is_empty(geos::buffer(h, -st_.slot_width.value() / 2))) {
        counts_.add("пазы", 1);
        return CutMode::slot;
    }
    return CutMode::cut;
}

void Driver::cut_hole(size_t i) {
    // The slow end is dropped for round holes, which are not cut as an ordinary contour.
    const CutMode m = hole_mode(inner(i));
    if (cut({ContourList::inner, i}, inner(i), true, m, st_.slow_end && m != CutMode::hole, nullptr, "вырез"))
        counts_.add("вырезы", 1);
}

void Driver::parts_stage(bool optimize_profiles) {
    // Positions within the lists of contours that have area.
    std::vector<geos::Ref> outs, ins;
    // The assignment and the orders below speak of places in these shortened lists; outer_ok_ and
    // inner_ok_ lead back to the sheet's own.
    for (size_t i : outer_ok_) outs.push_back(outer(i));
    for (size_t i : inner_ok_) ins.push_back(inner(i));
    const HoleAssignment as = assign_holes(ctx_, outs, ins);

    const size_t n_loose = as.loose.size();
    if (n_loose && !sheet_.outer.empty()) {
        if (host_.has_numbers()) host_.warn(std::to_string(n_loose) + " вырезов не лежат ни в одной детали");
        else host_.warn(std::to_string(n_loose) + " вырезов не лежат ни в одной детали, режутся до деталей");
    }
    if (n_loose) w_.raw(sheet_.outer.empty() ? "(2 Вырезы внутри)" : "(Вырезы вне деталей)");

    std::vector<Point> ins_center(ins.size());
    std::vector<bool> ins_center_known(ins.size(), false);
    auto in_center = [&](size_t k) {
        if (!ins_center_known[k]) {
            ins_center[k] = center(ins[k]);
            ins_center_known[k] = true;
        }
        return ins_center[k];
    };
    std::vector<size_t> loose;
    {
        std::vector<Point> pts;
        for (size_t k : as.loose) pts.push_back(in_center(k));
        for (size_t j : nn_order(pts, pos_)) loose.push_back(as.loose[j]);
    }

    const double d = depth(job_).value();
    // Whether cutting a contour frees what it surrounds. If so, everything inside has to be cut
    // before the contour around it.
    const bool releases = d >= job_.thickness.value() - 1e-9;
    bool loose_release = false;
    for (size_t k : loose) {
        // A loose cut-out around a whole part would free the part if it were cut first, so such a
        // sheet must not take the usual order.
        for (const geos::Ref& o : outs)
            if (geos::contains(ins[k], o)) {
                loose_release = true;
                break;
            }
        if (loose_release) break;
    }

    // One list of every contour for the orders that mix them: cut-outs
    // first, outlines after.
    std::vector<geos::Ref> all(ins.begin(), ins.end());
    // With 3 cut-outs and 2 outlines, 0 to 2 are cut-outs and 4 is the second outline, 4 - 3 = 1.
    for (const geos::Ref& o : outs) all.push_back(o);
    auto id_of = [&](size_t k) {
        return k < ins.size() ? ContourId{ContourList::inner, inner_ok_[k]}
                              : ContourId{ContourList::outer, outer_ok_[k - ins.size()]};
    };
    const CutNumbers numbers{[&](size_t k) { return host_.has_number(id_of(k)); },
                             [&](size_t k) { return host_.number(id_of(k)); }};

    // Orders the outlines by the chosen rule and gives each the list of its own cut-outs, to be
    // cut just before it.
    auto parts_in_order = [&] {
        std::vector<PartKey> keys(outs.size());
        for (size_t j = 0; j < outs.size(); ++j) keys[j] = {center(outs[j]), geos::area(outs[j]), as.nest[j]};
        const PartMode how = st_.order.is("balanced") ? PartMode::Balanced
                             : st_.order.is("nearest") ? PartMode::Nearest
                                                       : PartMode::SmallFirst;
        double k = 0.0, bucket = 0.0;
        if (how == PartMode::Balanced) k = st_.order_k.value();
        if (how == PartMode::SmallFirst && !outs.empty()) {
            bucket = host_.cfg("PART_AREA_BUCKET");
            // Refused only when there are parts to sort; a sheet of cut-outs alone never reads the
            // setting.
            if (bucket == 0.0) throw ZeroDivision("float division by zero");
        }
        std::vector<Event> ev;
        if (outs.empty()) return ev;
        for (size_t j : order_parts(keys, pos_, how, k, bucket)) ev.push_back({ins.size() + j, as.holes[j]});
        return ev;
    };

    std::vector<Event> events;
    if (optimize_profiles || loose_release) {
        for (size_t k : nearby_profile_events(ctx_, all, numbers, pos_)) {
            // An event without a hole list is a single cut-out. An outline gets an empty list
            // here, because its cut-outs stand in the order as events of their own.
            if (k < ins.size()) events.push_back({k, std::nullopt});
            else events.push_back({k, std::vector<size_t>{}});
        }
    } else if (host_.has_numbers()) {
        std::vector<Event> given;
        for (size_t k : loose) given.push_back({k, std::nullopt});
        for (Event& e : parts_in_order()) given.push_back(std::move(e));
        // The usual order is built first and then rearranged by the operator's numbers, with the
        // release rule passed along.
        events = ordered_contours(ctx_, all, given, numbers, releases);
    } else {
        std::vector<size_t> first = loose;
        // The nearest-first order could put a surrounding cut-out before one that lies in it; this
        // puts the inner ones first.
        if (releases && first.size() >= 2) {
            std::vector<geos::Ref> route;
            for (size_t k : loose) route.push_back(ins[k]);
            first.clear();
            for (size_t j : inside_first(ctx_, route)) first.push_back(loose[j]);
        }
        // Queued at once, so on this path the loose cut-outs come before every part and events
        // holds outlines only.
        for (size_t k : first) cut_hole(inner_ok_[k]);
        events = parts_in_order();
    }

    CutRegion done(ctx_);
    bool announced = false;
    for (const Event& ev : events) {
        // An unset list marks a lone cut-out; an empty one is an outline without holes and goes on
        // below.
        if (!ev.holes) {
            cut_hole(inner_ok_[ev.contour]);
            continue;
        }
        if (!announced) {
            w_.raw("(2 Детали от мелких к крупным: пазы, ручки, отверстия, затем контур детали)");
            announced = true;
        }
        const size_t j = ev.contour - ins.size();
        const ContourId oid{ContourList::outer, outer_ok_[j]};
        const geos::Ref o = outs[j];

        // Found the same way as in cut(), so the route through the holes aims at the entry that
        // cut() will take.
        std::optional<Point> e0 = entry_for(oid, o);
        if (!e0 && st_.consistent_entry) {
            const double len = lead_ramp_ > st_.edge_min.value() ? lead_ramp_ : st_.edge_min.value();
            e0 = straight_entry(outline_of(o), [len] { return len; });
        }
        // The parts cut before this one count only for a part whose entry
        // is not fixed; no outline is added while this part is planned.
        const bool weak = !done.empty() && !e0;
        // Higher is better: far from what is already cut, near to a screw. At 60 from the cut
        // region, 200 from the nearest screw and a factor of 0.1 the score is 60 - 20 = 40.
        // Without screws each point gets the same penalty.
        const Score rigid = [this, weak, &done](Point m) {
            const double cut_max = host_.cfg("RIGID_CUT_MAX");
            // A part with a fixed entry, or the first one, gets the same full distance everywhere
            // and needs no search of the region.
            const double d_cut = weak ? done.distance(m, cut_max) : cut_max;
            double d_scr = 1000.0;
            if (!screw_pts_.empty()) {
                d_scr = distance(m, screw_pts_[0]);
                for (size_t s = 1; s < screw_pts_.size(); ++s) d_scr = std::min(d_scr, distance(m, screw_pts_[s]));
            }
            const double k = host_.cfg("RIGID_SCREW_K");
            return d_cut - k * (1000.0 < d_scr ? 1000.0 : d_scr);
        };

        if (!ev.holes->empty()) {
            const std::vector<Ring> ring0 = rings_of(oid, o, false);
            // Where the outline will be entered, so that the route through the holes can end near
            // it. A part with no room for the tool has no ring, and its centre is used.
            Point goal{};
            if (!ring0.empty()) {
                const Score none;
                const ClosedPlan plan =
                    closed_plan(ring0[0], e0, [this] { return st_.edge_min.value(); }, e0 ? none : rigid);
                goal = closed_ring(ring0[0], plan)[0];
            } else {
                goal = center(o);
            }
            std::vector<Point> pts;
            for (size_t k : *ev.holes) pts.push_back(in_center(k));
            std::vector<size_t> route;
            for (size_t r : path_through(pts, pos_, goal)) route.push_back((*ev.holes)[r]);
            // The shortest route takes no account of nesting, so it is rearranged when a cut-out
            // could fall out with another still to be cut inside it.
            if (releases && route.size() >= 2) {
                std::vector<geos::Ref> refs;
                for (size_t k : route) refs.push_back(ins[k]);
                std::vector<size_t> reordered;
                for (size_t r : inside_first(ctx_, refs)) reordered.push_back(route[r]);
                route = std::move(reordered);
            }
            // The holes come before their outline, while the part is still held by the sheet.
            for (size_t k : route) cut_hole(inner_ok_[k]);
        }
        if (cut(oid, o, false, CutMode::cut, st_.slow_end, &rigid, "деталь")) counts_.add("детали", 1);
        // Added after planning, so a part is never scored against itself.
        done.add(o, r_);
    }
}

void Driver::closing() {
    // The cut-outs and parts of the whole sheet are written here in one go, which the two-stage
    // skin cut depends on.
    flush();
    if (!w_.x()) host_.warn("резать нечего: программа пустая");
    const bool screw_only =
        !sheet_.screws.empty() && sheet_.outer.empty() && sheet_.inner.empty() && !sheet_.has_user;
    // Taken after the last cut and before the footer, so it marks where the closing moves begin.
    out_.park_start = w_.line_count();
    std::optional<Point> park_xy;
    // With screw holes alone the program ends where the pause would have been, clear of the screws
    // to be driven in.
    if (screw_only) park_xy = pause_point();
    footer(w_, job_, park_xy, screw_only);
}

GenerateOutput Driver::run(bool optimize_profiles) {
    // Has to come first: it sets the radius, the skin levels and the lists of contours that the
    // later stages read.
    opening();
    screw_stage();
    user_stage();
    parts_stage(optimize_profiles);
    closing();
    // The result is a member, so it is moved out explicitly; the driver is of no further use
    // afterwards.
    return std::move(out_);
}

}  // namespace

GenerateOutput generate(const geos::Context& ctx, Writer& w, Job& job, const SheetInput& sheet,
                        GenerateHost& host, bool optimize_profiles) {
    Driver d(ctx, w, job, sheet, host);
    return d.run(optimize_profiles);
}

}  // namespace brenmil::toolpath
