// The stages after the opening: the screw holes and the pause that follows
// them, the user's operations, the cut-outs and parts, and the closing.
#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "toolpath/framing.hpp"
#include "toolpath/generate/cut_region.hpp"
#include "toolpath/generate/driver.hpp"
#include "toolpath/generate/messages.hpp"
#include "toolpath/generate/operations.hpp"

namespace brenmil::toolpath::gen {

// -- Screw holes and the pause -------------------------------------------------------------

void Driver::screw_stage() {
    const std::array<Num, 2> pk = park(job_);
    pos_ = {pk[0].value(), pk[1].value()};
    for (size_t i : screws_ok_) screw_pts_.push_back(center(sheet_.screws[i]));
    if (sheet_.screws.empty()) return;

    w_.raw(msg::screws_head);
    const Num zsc = z_screws(job_);
    auto set_z_now = [&](const std::optional<Num>& z) {
        if (z) job_.z_now = *z;
        else job_.z_now = Num::unset();
        host_.set_z_now(z);
    };
    set_z_now(zsc);
    try {
        std::vector<size_t> order;
        for (size_t k : nn_order(screw_pts_, pos_)) order.push_back(screws_ok_[k]);
        if (host_.has_numbers()) {
            std::vector<std::pair<double, size_t>> keyed;
            for (size_t i : order) keyed.push_back({host_.number({ContourList::screws, i}), i});
            std::stable_sort(keyed.begin(), keyed.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            order.clear();
            for (const auto& k : keyed) order.push_back(k.second);
        }
        for (size_t i : order)
            if (cut({ContourList::screws, i}, sheet_.screws[i], true, CutMode::hole, false, nullptr, msg::screw_hole,
                    true))
                counts_.add(msg::screws, 1);
        flush(true);
    } catch (...) {
        // The host's job must never be left at the screw height.
        set_z_now(std::nullopt);
        throw;
    }
    set_z_now(std::nullopt);

    if (w_.x()) pos_ = {*w_.x(), w_.y().value_or(0.0)};
    if (sheet_.inner.empty() && sheet_.outer.empty() && !sheet_.has_user) return;
    screw_pause(zsc);
}

// Up clear of everything, over to the pause point, and the spindle stopped
// until the operator has screwed the sheet down.
void Driver::screw_pause(const Num& z_screws) {
    double lift = job_.config->number(Cfg::Z_START);
    lift = std::max(lift, park_z(job_).value());
    lift = std::max(lift, z_screws.value());
    const double wz = w_.z().value_or(0.0);
    lift = std::max(lift, wz);
    w_.move("G0", std::nullopt, std::nullopt, lift, std::nullopt);
    const std::optional<Point> p = pause_point();
    if (p) w_.move("G0", p->x, p->y, std::nullopt, std::nullopt);
    w_.raw("M5");
    w_.raw(msg::screw_pause);
    w_.raw("M0");
    const Num& sp = job_.spindle;
    const double speed_now = (sp.truth && !sp.none) ? sp.value() : job_.config->number(Cfg::SPINDLE);
    w_.raw("M3 S" + truncated(speed_now));
    w_.raw("G4 P3");
    w_.reset_modal();
}

// The point clear of the screws that hold the sheet; none when no screw
// hole has an area to keep clear of.
std::optional<Point> Driver::pause_point() {
    std::vector<geos::Ref> keep_clear = host_.parking_screws();
    if (keep_clear.empty())
        for (size_t i : screws_ok_) keep_clear.push_back(sheet_.screws[i]);
    if (keep_clear.empty()) return std::nullopt;
    return screw_pause_xy(job_, keep_clear);
}

// -- The user's operations ------------------------------------------------------------------

void Driver::user_stage() {
    if (!sheet_.has_user) return;
    user_operations(ctx_, w_, pos_, counts_, host_);
    if (w_.x()) pos_ = {*w_.x(), w_.y().value_or(0.0)};
}

// -- Cut-outs and parts ----------------------------------------------------------------------

void Driver::parts_stage(bool optimize_profiles) {
    PartsSheet ps = parts_sheet();
    const std::vector<size_t> loose = loose_cut_outs(ps);

    const double d = depth(job_).value();
    const bool releases = d >= job_.thickness.value() - 1e-9;
    // A loose cut-out round a part would free it: every contour waits for
    // the ones inside it.
    bool loose_release = false;
    for (size_t k : loose) {
        for (const geos::Ref& o : ps.outs)
            if (geos::contains(ps.ins[k], o)) {
                loose_release = true;
                break;
            }
        if (loose_release) break;
    }
    const CutNumbers numbers{[&](size_t k) { return host_.has_number(id_of(ps, k)); },
                             [&](size_t k) { return host_.number(id_of(ps, k)); }};

    std::vector<Event> events;
    if (optimize_profiles || loose_release) {
        for (size_t k : nearby_profile_events(ctx_, ps.all, numbers, pos_)) {
            if (k < ps.ins.size()) events.push_back({k, std::nullopt});
            else events.push_back({k, std::vector<size_t>{}});
        }
    } else if (host_.has_numbers()) {
        std::vector<Event> given;
        for (size_t k : loose) given.push_back({k, std::nullopt});
        for (Event& e : parts_in_order(ps)) given.push_back(std::move(e));
        events = ordered_contours(ctx_, ps.all, given, numbers, releases);
    } else {
        // The loose cut-outs first, each after the ones inside it when the
        // cut goes through; the parts are ordered after they are planned.
        std::vector<size_t> first = loose;
        if (releases && first.size() >= 2) {
            std::vector<geos::Ref> route;
            for (size_t k : loose) route.push_back(ps.ins[k]);
            first.clear();
            for (size_t j : inside_first(ctx_, route)) first.push_back(loose[j]);
        }
        for (size_t k : first) cut_hole(inner_ok_[k]);
        events = parts_in_order(ps);
    }

    CutRegion done(ctx_);
    bool announced = false;
    for (const Event& ev : events) {
        if (!ev.holes) {
            cut_hole(inner_ok_[ev.contour]);
            continue;
        }
        if (!announced) {
            w_.raw(msg::parts_head);
            announced = true;
        }
        cut_part(ps, ev, releases, done);
    }
}

// The contours with area, and which outline holds which cut-out.
Driver::PartsSheet Driver::parts_sheet() {
    PartsSheet ps;
    for (size_t i : outer_ok_) ps.outs.push_back(outer(i));
    for (size_t i : inner_ok_) ps.ins.push_back(inner(i));
    ps.holes = assign_holes(ctx_, ps.outs, ps.ins);
    ps.in_centers.resize(ps.ins.size());
    for (const geos::Ref& h : ps.ins) ps.all.push_back(h);
    for (const geos::Ref& o : ps.outs) ps.all.push_back(o);
    return ps;
}

Point Driver::in_center(PartsSheet& ps, size_t k) {
    if (!ps.in_centers[k]) ps.in_centers[k] = center(ps.ins[k]);
    return *ps.in_centers[k];
}

// A contour of the mixed list by its sheet list and position.
ContourId Driver::id_of(const PartsSheet& ps, size_t k) const {
    return k < ps.ins.size() ? ContourId{ContourList::inner, inner_ok_[k]}
                             : ContourId{ContourList::outer, outer_ok_[k - ps.ins.size()]};
}

// The cut-outs no outline holds, told and announced, in nearest-neighbour
// order from the current position.
std::vector<size_t> Driver::loose_cut_outs(PartsSheet& ps) {
    const std::vector<size_t>& found = ps.holes.loose;
    if (!found.empty() && !sheet_.outer.empty()) host_.warn(msg::loose_cut_outs(found.size(), host_.has_numbers()));
    if (!found.empty()) w_.raw(sheet_.outer.empty() ? msg::cut_outs_only_head : msg::loose_head);
    std::vector<Point> pts;
    for (size_t k : found) pts.push_back(in_center(ps, k));
    std::vector<size_t> loose;
    for (size_t j : nn_order(pts, pos_)) loose.push_back(found[j]);
    return loose;
}

// The parts in the order of the job's setting, each with its cut-outs.
std::vector<Event> Driver::parts_in_order(const PartsSheet& ps) {
    std::vector<PartKey> keys(ps.outs.size());
    for (size_t j = 0; j < ps.outs.size(); ++j)
        keys[j] = {center(ps.outs[j]), geos::area(ps.outs[j]), ps.holes.nest[j]};
    const PartMode how = st_.order.is("balanced")  ? PartMode::Balanced
                         : st_.order.is("nearest") ? PartMode::Nearest
                                                   : PartMode::SmallFirst;
    double k = 0.0, bucket = 0.0;
    if (how == PartMode::Balanced) k = st_.order_k.value();
    if (how == PartMode::SmallFirst && !ps.outs.empty()) {
        bucket = job_.config->number(Cfg::PART_AREA_BUCKET);
        if (bucket == 0.0) throw ZeroDivision("float division by zero");
    }
    std::vector<Event> ev;
    if (ps.outs.empty()) return ev;
    for (size_t j : order_parts(keys, pos_, how, k, bucket)) ev.push_back({ps.ins.size() + j, ps.holes.holes[j]});
    return ev;
}

// One part: its cut-outs on the way to its entry, then its outline.
void Driver::cut_part(PartsSheet& ps, const Event& ev, bool releases, CutRegion& done) {
    const size_t j = ev.contour - ps.ins.size();
    const ContourId oid{ContourList::outer, outer_ok_[j]};
    const geos::Ref o = ps.outs[j];

    std::optional<Point> e0 = entry_for(oid, o);
    if (!e0 && st_.consistent_entry) e0 = consistent_entry(outline_of(o));
    // The parts cut before this one count only for a part whose entry
    // is not fixed; no outline is added while this part is planned.
    const bool weak = !done.empty() && !e0;
    const Score rigid = rigid_score(weak, done);

    if (!ev.holes->empty()) {
        const std::vector<Ring> ring0 = rings_of(oid, o, false);
        Point goal{};
        if (!ring0.empty()) {
            const Score none;
            const ClosedPlan plan =
                closed_plan(ring0[0], e0, [this] { return st_.edge_min.value(); }, e0 ? none : rigid);
            goal = closed_ring(ring0[0], plan)[0];
        } else {
            goal = center(o);
        }
        for (size_t k : holes_on_the_way(ps, *ev.holes, goal, releases)) cut_hole(inner_ok_[k]);
    }
    if (cut(oid, o, false, CutMode::cut, st_.slow_end, &rigid, msg::part)) counts_.add(msg::parts, 1);
    done.add(o, r_);
}

// The entry score of a part: far from what is cut already (once anything
// is), near a screw.
Score Driver::rigid_score(bool weak, CutRegion& done) {
    return [this, weak, &done](Point m) {
        const double cut_max = job_.config->number(Cfg::RIGID_CUT_MAX);
        const double d_cut = weak ? done.distance(m, cut_max) : cut_max;
        double d_scr = 1000.0;
        if (!screw_pts_.empty()) {
            d_scr = distance(m, screw_pts_[0]);
            for (size_t s = 1; s < screw_pts_.size(); ++s) d_scr = std::min(d_scr, distance(m, screw_pts_[s]));
        }
        const double k = job_.config->number(Cfg::RIGID_SCREW_K);
        return d_cut - k * (1000.0 < d_scr ? 1000.0 : d_scr);
    };
}

// A part's cut-outs on a short path from the current position to the
// part's entry, each after the ones inside it when the cut goes through.
std::vector<size_t> Driver::holes_on_the_way(PartsSheet& ps, const std::vector<size_t>& holes, Point goal,
                                             bool releases) {
    std::vector<Point> pts;
    for (size_t k : holes) pts.push_back(in_center(ps, k));
    std::vector<size_t> route;
    for (size_t r : path_through(pts, pos_, goal)) route.push_back(holes[r]);
    if (releases && route.size() >= 2) {
        std::vector<geos::Ref> refs;
        for (size_t k : route) refs.push_back(ps.ins[k]);
        std::vector<size_t> reordered;
        for (size_t r : inside_first(ctx_, refs)) reordered.push_back(route[r]);
        route = std::move(reordered);
    }
    return route;
}

CutMode Driver::hole_mode(geos::Ref h) {
    if (st_.round_holes &&
        is_round(
            geos::area(h), [&] { return geos::length(h); }, [&] { return job_.config->number(Cfg::HOLE_MAX_D); },
            [&] { return job_.config->number(Cfg::ROUND_TOL); }))
        return CutMode::hole;
    if (st_.slow_slots && geos::is_empty(geos::buffer(h, -st_.slot_width.value() / 2))) {
        counts_.add(msg::slots, 1);
        return CutMode::slot;
    }
    return CutMode::cut;
}

void Driver::cut_hole(size_t i) {
    const CutMode m = hole_mode(inner(i));
    if (cut({ContourList::inner, i}, inner(i), true, m, st_.slow_end && m != CutMode::hole, nullptr, msg::cut_out))
        counts_.add(msg::cut_outs, 1);
}

// -- Closing ---------------------------------------------------------------------------------

void Driver::closing() {
    flush();
    if (!w_.x()) host_.warn(msg::nothing_to_cut);
    const bool screw_only = !sheet_.screws.empty() && sheet_.outer.empty() && sheet_.inner.empty() && !sheet_.has_user;
    out_.park_start = w_.line_count();
    std::optional<Point> park_xy;
    if (screw_only) park_xy = pause_point();
    footer(w_, job_, park_xy, screw_only);
}

}  // namespace brenmil::toolpath::gen
