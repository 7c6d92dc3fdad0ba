// The planning of one contour: its tool-centre rings and their finishing
// pair, its entry, its tabs, the lead-in of each ring, and for each ring a
// log record and the plan entries that write it later.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/pynum.hpp"
#include "tapwriter/tapwriter.hpp"
#include "toolpath/generate/driver.hpp"
#include "toolpath/generate/messages.hpp"
#include "toolpath/levels.hpp"

namespace brenmil::toolpath::gen {

namespace {

Point round_point(Point p, int decimals) { return {pynum::round_to(p.x, decimals), pynum::round_to(p.y, decimals)}; }

Ring shell_of(geos::Ref poly) { return geos::coords(geos::exterior(poly)); }

// A ring closed with its first point, as a polygon of the host is built
// from an open one.
geos::Geom polygon_of(const geos::Context& ctx, const Ring& open) {
    Ring closed = open;
    if (!closed.empty() && !(closed.front() == closed.back())) closed.push_back(closed.front());
    return geos::polygon(ctx, closed);
}

Point centroid_of(geos::Ref g) { return geos::xy(geos::centroid(g)); }

std::optional<Feed> feed_opt(const std::optional<Num>& n) {
    if (!n || n->none) return std::nullopt;
    return feed_of(*n);
}

// Why a ring is entered where it is.
std::string entry_reason(const CutSettings& st, const ContourCut& c, const ContourEntry& entry, bool moved) {
    if (moved) return msg::entry_between_tabs;
    if (entry.manual) return msg::entry_by_hand;
    if (entry.standard) return msg::entry_straight_side;
    if (c.score) return msg::entry_rigid;
    return msg::entry_longest_edge(st.edge_min.value());
}

}  // namespace

Ring outline_of(geos::Ref poly) {
    Ring pts = geos::coords(geos::exterior(poly));
    if (!pts.empty()) pts.pop_back();
    return pts;
}

// -- One contour -----------------------------------------------------------------------

bool Driver::cut(ContourId id, geos::Ref poly, bool inside, CutMode mode, bool slow_end, const Score* score,
                 const std::string& what, bool screw) {
    // Without skin levels a skin job cuts nothing through: the reason was
    // reported once, when the levels failed.
    if (st_.skin && (!skin_levels_ || skin_levels_->empty()) && !screw) return false;
    const ContourCut c{id, poly, inside, mode, slow_end, score, what, screw};

    const ContourRings rings = rings_and_finish(c);
    std::optional<Num> feed;
    if (mode == CutMode::cut) feed = perimeter(st_, inside);

    const bool is_forced = host_.forced(id);
    if (rings.rings.empty()) {
        if (is_forced && inside) return cut_as_drawn(poly, what, screw);
        const Point at = centroid_of(poly);
        host_.block(msg::narrower_than_tool(what, at, job_.tool_d.value()));
        counts_.add(msg::skipped, 1);
        return false;
    }
    if (rings.rings.size() > 1 && !is_forced) {
        const Point at = centroid_of(poly);
        host_.block(msg::falls_apart(what, at, rings.rings.size()));
    }

    const ContourEntry entry = entry_of(c);
    const std::optional<ContourTabs> tabs = tabs_of(c, entry.center);
    if (!tabs) return false;
    for (size_t i = 0; i < rings.rings.size(); ++i) {
        const Ring* rough_ring = rings.rough.empty() ? nullptr : &rings.rough[i];
        if (!plan_ring(c, entry, *tabs, feed, rings.rings[i], rough_ring)) return false;
    }
    return true;
}

// The rings of the contour, and beside each the ring of a roughing pass
// that leaves the finishing allowance, when the finish is asked for and
// the roughing offset has as many rings.
ContourRings Driver::rings_and_finish(const ContourCut& c) {
    ContourRings out;
    out.rings = rings_of(c.id, c.poly, c.inside);
    if (st_.finish && c.mode != CutMode::hole && (c.inside ? st_.finish_inner : st_.finish_outer) &&
        !out.rings.empty()) {
        out.rough = offset(c.poly, c.inside, r_ + st_.finish_allow.value());
        if (out.rough.size() != out.rings.size()) out.rough.clear();
    }
    return out;
}

// The entry asked for: by hand, else with a consistent entry the one on a
// straight side of a part; an entry near a corner is told.
ContourEntry Driver::entry_of(const ContourCut& c) {
    ContourEntry e;
    e.manual = entry_for(c.id, c.poly);
    e.outline = outline_of(c.poly);
    if (!c.inside && st_.consistent_entry) e.standard = consistent_entry(e.outline);
    e.point = e.manual ? e.manual : e.standard;
    e.center = centroid_of(c.poly);
    if (e.point) {
        const std::optional<double> k = near_corner(
            e.outline, 30.0, [&] { return *e.point; }, [&] { return job_.config->number(Cfg::ENTRY_CORNER_MIN); });
        if (k) host_.warn(msg::entry_near_corner(*e.point, *k));
    }
    return e;
}

// The tabs of a part: clicked ones, else automatic ones as set; none for
// cut-outs, holes, slots and skins. A tab whose top would not lie within
// the sheet blocks the contour (once for the whole sheet).
std::optional<ContourTabs> Driver::tabs_of(const ContourCut& c, Point center) {
    ContourTabs t;
    const double area = geos::area(c.poly);
    t.clicked = host_.clicked_tabs(c.id, area, center);
    t.wanted = !c.inside && c.mode == CutMode::cut && !st_.skin &&
               (st_.tabs.is("all") || (st_.tabs.is("small") && area < st_.tab_area.value()));
    if (t.clicked && !c.inside && c.mode == CutMode::cut) t.wanted = !t.clicked->empty();
    if (t.wanted) {
        const double d = depth(job_).value(), th = tab_h(job_).value(), thickness = job_.thickness.value();
        t.z = num_value(-d + th);
        if (!(-thickness < t.z && t.z <= 0.0 && t.z > num_value(-d))) {
            const std::string text = msg::tab_height_impossible(th, d, thickness);
            if (!host_.blocked(text)) host_.block(text, MsgType::skin_blocker);
            return std::nullopt;
        }
    }
    t.ramp_shape = st_.tab_shape.is("ramp");
    t.clearance = st_.tab_len.value() / 2 + r_ + (t.ramp_shape ? st_.tab_ramp.value() : 0.05);
    return t;
}

// -- One ring of it ---------------------------------------------------------------------

bool Driver::plan_ring(const ContourCut& c, const ContourEntry& entry, const ContourTabs& tabs,
                       const std::optional<Num>& feed, const Ring& ring, const Ring* rough_ring) {
    RingStart start = ring_start(c, entry, tabs, ring);
    const std::optional<RingTabs> marks = ring_tabs(tabs, start.pts, entry.center);
    if (!marks) return false;
    if (rough_ring) queue_rough(c, entry, *rough_ring, start.pts, *marks, feed);
    report_tabs(c, entry.center, tabs, start.pts, *marks);
    const LeadIn lead = lead_in(c, start.pts, ring);
    const LogRecord rec = ring_record(c, entry, tabs, start, *marks, lead, ring, feed, rough_ring != nullptr);
    host_.log(rec);
    queue_ring(c, std::move(start), *marks, lead, feed, rec.finish ? &rec.finish->feed : nullptr);
    return true;
}

// The ring closed at its entry: the one asked for, else the best edge by
// the part's score; an entry on a clicked tab is moved between the tabs.
RingStart Driver::ring_start(const ContourCut& c, const ContourEntry& entry, const ContourTabs& tabs,
                             const Ring& ring) {
    const Read edge_min = [this] { return st_.edge_min.value(); };
    const Score no_score;
    const Score& ring_score = (entry.point || !c.score) ? no_score : *c.score;
    RingStart s{closed_ring(ring, closed_plan(ring, entry.point, edge_min, ring_score)), false};
    if (tabs.wanted && tabs.clicked && !tabs.clicked->empty()) {
        const std::optional<Point> away = entry_away_from_tabs(
            s.pts, ring_lengths(s.pts), *tabs.clicked, [&] { return entry.manual.has_value(); },
            [&] { return tabs.clearance; }, [this] { return st_.tab_len.value(); },
            [this] { return st_.tab_from_start.value(); });
        if (away) {
            s.pts = closed_ring(ring, closed_plan(ring, away, edge_min, no_score));
            s.moved = true;
            if (entry.manual) host_.warn(msg::manual_entry_moved(*entry.point));
        }
    }
    return s;
}

// The tabs on the closed ring; clicked tabs that the entry runs into
// block the contour.
std::optional<RingTabs> Driver::ring_tabs(const ContourTabs& tabs, const Ring& pts, Point center) {
    RingTabs m;
    if (tabs.wanted) m.at = tabs.clicked ? manual_tabs(pts, *tabs.clicked) : tab_positions(pts, tab_settings(st_));
    if (m.at)
        for (double s : *m.at) m.targets.push_back(point_at(pts, s));
    if (tabs.wanted && tabs.clicked && !tabs.clicked->empty()) {
        bool crossing = m.targets.empty();
        for (const Point& t : m.targets)
            if (distance(t, pts[0]) <= tabs.clearance) crossing = true;
        if (crossing) {
            host_.block(msg::entry_crosses_tab(center), MsgType::skin_blocker);
            return std::nullopt;
        }
    }
    return m;
}

// The roughing ring of a finishing pair, entered where the finishing ring
// is when it has tabs, which it keeps at the same places.
void Driver::queue_rough(const ContourCut& c, const ContourEntry& entry, const Ring& rough_ring, const Ring& pts,
                         const RingTabs& marks, const std::optional<Num>& feed) {
    const Read edge_min = [this] { return st_.edge_min.value(); };
    const Score no_score;
    const std::optional<Point> at = marks.targets.empty() ? entry.point : std::optional<Point>(pts[0]);
    PlanEntry re;
    re.pts =
        closed_ring(rough_ring, closed_plan(rough_ring, at, edge_min, at ? no_score : (c.score ? *c.score : no_score)));
    if (!marks.targets.empty()) re.tabs = manual_tabs(re.pts, marks.targets);
    re.mode = c.mode;
    re.base = feed_opt(feed);
    if (feed) re.base_value = feed->value();
    re.rough = true;
    plan_.push_back(std::move(re));
}

// What the tabs of a ring tell the operator and the host: tabs that do not
// fit, tabs too short to hold (once), their count, targets and zones.
void Driver::report_tabs(const ContourCut& c, Point center, const ContourTabs& tabs, const Ring& pts,
                         const RingTabs& marks) {
    if (tabs.wanted && marks.at->empty()) host_.warn(msg::tabs_do_not_fit(c.what, center));
    if (!marks.at || marks.at->empty()) return;
    if (!bridge_told_) {
        // Between the full-depth cuts on either side of a tab the
        // material at the tool-centre line is its plateau and two
        // flanks less the cutter's width.
        const double len = st_.tab_len.value(), width = 2 * r_;
        const double bridge = len + 2 * tab_flank(st_) - width;
        if (bridge < 1.0) {
            bridge_told_ = true;
            host_.warn(msg::tabs_too_short(len, width, bridge));
        }
    }
    counts_.add(msg::tabs, static_cast<double>(marks.at->size()));
    for (const Point& t : marks.targets) host_.tab_target(t, tabs.z);
    const double zone_len = st_.tab_len.value() + 2 * (tabs.ramp_shape ? st_.tab_ramp.value() : 0.0);
    for (double s : *marks.at) host_.tab_zone(tab_zone(ctx_, pts, s, zone_len, r_));
}

// The lead-in from the waste, and why there is none where there is none.
LeadIn Driver::lead_in(const ContourCut& c, const Ring& pts, const Ring& ring) {
    LeadIn l{std::nullopt, msg::lead_off};
    if (st_.lead && c.mode != CutMode::hole) {
        const double length = std::max(st_.lead_len.value(), lead_ramp_ + 1.0);
        l.point = lead_point_avoiding(
            pts[0], pts[1], c.inside, [&] { return polygon_of(ctx_, ring); }, [length] { return length; },
            [&](geos::Ref seg) { return touches_obstacles(seg); });
        if (l.point && !lead_on_blank(pts[0], *l.point)) {
            // Off the blank the cutter runs below the sheet top into the
            // fixtures or the machine's travel limits.
            l.point.reset();
            l.why = msg::lead_off_blank;
        } else if (l.point) {
            counts_.add(msg::lead_ins, 1);
            l.why = c.inside ? msg::lead_into_cut_out : msg::lead_outside_part;
        } else {
            l.why = c.inside ? msg::lead_no_room_in_cut_out : msg::lead_hits_neighbour;
        }
    } else if (c.mode == CutMode::hole) {
        l.why = msg::lead_round_hole;
    }
    return l;
}

LogRecord Driver::ring_record(const ContourCut& c, const ContourEntry& entry, const ContourTabs& tabs,
                              const RingStart& start, const RingTabs& marks, const LeadIn& lead, const Ring& ring,
                              const std::optional<Num>& feed, bool finishing) {
    const std::string why = entry_reason(st_, c, entry, start.moved);
    LogRecord rec;
    rec.what = c.what;
    rec.center = round_point(entry.center, 1);
    rec.outside = !c.inside;
    rec.mode = c.mode == CutMode::hole ? msg::mode_hole : c.mode == CutMode::slot ? msg::mode_slot : msg::mode_contour;
    rec.entry = round_point(start.pts[0], 2);
    rec.why = why;
    rec.lead = lead.why;
    rec.slow_end = c.slow_end;
    rec.direction = ccw(start.pts) ? msg::counter_clockwise : msg::clockwise;
    rec.length = pynum::round_to(geos::length(polygon_of(ctx_, ring)), 1);
    if (feed && feed->truth && !feed->none) rec.feed = feed;
    else rec.feed_text = c.mode == CutMode::hole ? msg::feed_of_hole : msg::feed_of_slot;
    const Num finish_feed = speed(st_, Slow::finish);
    if (finishing) rec.finish = LogRecord::Finish{st_.finish_allow, finish_feed};
    if (marks.at && !marks.at->empty())
        rec.tabs = LogRecord::Tabs{marks.at->size(), st_.tab_len, tab_h(job_), tabs.z,
                                   pynum::round_to(job_.thickness.value() + tabs.z, 4)};
    if (skin_levels_ && !skin_levels_->empty() && !c.screw) rec.skin = report_skin();
    return rec;
}

// The plan entry of the ring itself; the finishing ring of a pair goes at
// the finishing feed, in one pass to the full depth when the cutter
// reaches it.
void Driver::queue_ring(const ContourCut& c, RingStart&& start, const RingTabs& marks, const LeadIn& lead,
                        const std::optional<Num>& feed, const Num* finish_feed) {
    PlanEntry entry;
    entry.pts = std::move(start.pts);
    entry.mode = c.mode;
    entry.slow_end = c.slow_end;
    entry.lead = lead.point;
    entry.tabs = marks.at;
    if (!finish_feed) {
        entry.base = feed_opt(feed);
        if (feed) entry.base_value = feed->value();
    } else {
        const Num& reach_num = job_.tool_reach;
        const double reach = (reach_num.truth && !reach_num.none) ? reach_num.value() : job_.config->last_tool_reach();
        const double d = depth(job_).value();
        if (d <= reach + 1e-9) entry.levels = std::vector<double>{-d};
        entry.base = feed_of(*finish_feed);
        entry.base_value = finish_feed->value();
    }
    plan_.push_back(std::move(entry));
}

// -- A contour narrower than the cutter, cut as drawn --------------------------------------

bool Driver::cut_as_drawn(geos::Ref poly, const std::string& what, bool screw) {
    geos::Geom rr = geos::minimum_rotated_rectangle(poly);
    const Ring xy = geos::coords(geos::exterior(rr));
    const bool first = distance(xy[0], xy[1]) >= distance(xy[1], xy[2]);
    const Point a = first ? xy[0] : xy[1], b = first ? xy[1] : xy[2];
    const double L = distance(a, b);
    const Point c = centroid_of(poly);
    double ux = 1.0, uy = 0.0;
    if (L > 1e-9) {
        ux = (b.x - a.x) / L;
        uy = (b.y - a.y) / L;
    }
    const double half = std::max(0.0, L - 2 * r_) / 2;
    const double d = geos::distance(geos::point(ctx_, c), geos::exterior(poly));
    const double wide = std::max(0.0, (job_.tool_d.value() - 2 * std::min(d, r_)) / 2);
    host_.warn(msg::cut_as_drawn(what, c, wide));
    PlanEntry e;
    if (half < 0.25) {
        e.pts = {c};
        e.drill = true;
    } else {
        const Point p1{c.x - half * ux, c.y - half * uy}, p2{c.x + half * ux, c.y + half * uy};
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
    rec.mode = msg::as_drawn_mode(half < 0.25);
    rec.why = msg::as_drawn_why;
    if (skin_levels_ && !skin_levels_->empty() && !screw) rec.skin = report_skin();
    host_.log(rec);
    return true;
}

// -- What the steps share ----------------------------------------------------------------

// The entry set by hand for the contour, else the clicked entry point
// nearest to its outline within the reach of a click.
std::optional<Point> Driver::entry_for(ContourId id, geos::Ref poly) {
    if (std::optional<Point> e = host_.manual_entry(id)) return e;
    std::optional<Point> best;
    if (sheet_.entries.empty()) return best;
    double bd = r_ + 3.0;
    const geos::Ref ring = geos::exterior(poly);
    for (const Point& e : sheet_.entries) {
        const double d = geos::distance(geos::point(ctx_, e), ring);
        if (d < bd) {
            best = e;
            bd = d;
        }
    }
    return best;
}

// The consistent entry of a part: on its longest straight side, at least
// as long as a ramp or the least edge.
std::optional<Point> Driver::consistent_entry(const Ring& outline) const {
    const double len = lead_ramp_ > st_.edge_min.value() ? lead_ramp_ : st_.edge_min.value();
    return straight_entry(outline, [len] { return len; });
}

LogRecord::Skin Driver::report_skin() const {
    LogRecord::Skin s;
    for (double z : *skin_levels_) s.passes.push_back(pynum::round_to(z, 4));
    s.passes.push_back(pynum::round_to(-depth(job_).value(), 4));
    s.rest = pynum::round_to(job_.thickness.value() + skin_levels_->back(), 4);
    return s;
}

std::vector<Ring> Driver::offset(geos::Ref poly, bool inside, double radius) {
    OffsetRequest req{};
    req.inside = inside;
    req.round_outer = !inside && st_.outer_join.is("round");
    req.r = radius;
    req.quad_segs = job_.config->quad_segs();
    req.climb = climb_of(job_, inside);
    const Ring shell = shell_of(poly);
    return offset_rings(ctx_, shell, req);
}

std::vector<Ring> Driver::rings_of(ContourId id, geos::Ref poly, bool inside) {
    if (id.list == ContourList::outer && !inside) {
        auto it = outer_rings_.find(id.index);
        if (it == outer_rings_.end()) it = outer_rings_.emplace(id.index, offset(poly, inside, r_)).first;
        return it->second;
    }
    return offset(poly, inside, r_);
}

// A segment touches the grown union of the obstacles exactly when it touches
// one of them grown: each is grown once, when the first lead is tested, and
// only those whose boxes meet the segment's are asked.
bool Driver::touches_obstacles(geos::Ref seg) {
    if (obstacle_shapes_.empty()) return false;
    if (!obstacle_index_) {
        for (const geos::Ref& s : obstacle_shapes_) obstacles_.push_back(geos::buffer(s, 0.99 * r_));
        const std::vector<geos::Ref> refs = geos::refs(obstacles_);
        obstacle_index_ = std::make_unique<geos::StrTree>(ctx_, refs);
    }
    for (size_t i : obstacle_index_->query(seg))
        if (geos::intersects(obstacles_[i], seg)) return true;
    return false;
}

// A lead is a straight line of the tool centre, so it stays on the blank
// when both its ends do.
bool Driver::lead_on_blank(Point entry, Point lead) const {
    const Box b = box(job_);
    const double x0 = b.v[0].value(), y0 = b.v[1].value(), x1 = b.v[2].value(), y1 = b.v[3].value();
    auto on = [&](Point p) { return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1; };
    return on(entry) && on(lead);
}

}  // namespace brenmil::toolpath::gen
