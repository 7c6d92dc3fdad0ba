// The opening of a program: the checks of the job and the sheet, the
// header, and the warnings and blocking messages due before any move.
#include <array>
#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "toolpath/checks.hpp"
#include "toolpath/framing.hpp"
#include "toolpath/generate/driver.hpp"
#include "toolpath/generate/messages.hpp"
#include "toolpath/levels.hpp"

namespace brenmil::toolpath::gen {

namespace {

// A contour that has no area is nothing to cut.
bool has_area(geos::Ref g) { return !geos::is_empty(g) && geos::area(g) > 0.0; }

// The last word of a text, blanks round it left out.
std::string last_word(const std::string& s) {
    std::string word;
    size_t end = s.find_last_not_of(" \t\n\r\f\v");
    if (end != std::string::npos) {
        size_t begin = s.find_last_of(" \t\n\r\f\v", end);
        word = s.substr(begin == std::string::npos ? 0 : begin + 1,
                        end + 1 - (begin == std::string::npos ? 0 : begin + 1));
    }
    return word;
}

}  // namespace

void Driver::opening() {
    const bool has_outer = !sheet_.outer.empty(), has_inner = !sheet_.inner.empty();
    const bool has_screws = !sheet_.screws.empty();
    through_ = has_outer || has_inner || has_screws;
    // The through cuts take every pass of the job: a count beyond the bound
    // is refused before the program begins.
    if (through_) check_pass_count(job_.passes.value());

    if (st_.skin && (has_outer || has_inner)) {
        try {
            skin_levels_ = skin_levels(job_);
        } catch (const UserError& e) {
            host_.block(e.what(), MsgType::skin_blocker);
        }
    }

    if (through_) {
        const std::vector<double> summary_levels = skin_levels_ ? *skin_levels_ : std::vector<double>{};
        header(w_, job_, describe(job_, summary_levels), true, has_screws);
    } else {
        header(w_, job_, sheet_.ops_comment, true, false);
    }

    if (through_) pass_warnings();

    r_ = r(job_);
    for (std::string_view k : msg::opening_counters) counts_.add(k, 0);

    sheet_warnings();
    if (through_) depth_warnings();
    unsafe_settings();
    set_aside_empty();

    if (st_.lead && !sheet_.protected_shapes.empty()) {
        for (const geos::Ref& s : sheet_.protected_shapes) obstacle_shapes_.push_back(s);
        for (const geos::Ref& s : sheet_.screws) obstacle_shapes_.push_back(s);
    }
    lead_ramp_ = ramp_len(st_, pass_depth(job_).value());
}

// A pass deeper than the cutter reaches: against the job's own reach, else
// against the known cutters, naming the one that cuts such a pass.
void Driver::pass_warnings() {
    const Num pd = pass_depth(job_);
    const Num& reach = job_.tool_reach;
    // A reach of 0 is no reach: nothing is known of the cutter's length.
    if (reach.truth && !reach.none) {
        if (pd.value() > reach.value() + 1e-9) host_.warn(msg::pass_beyond_reach(pd.value(), reach.value()));
        return;
    }
    const std::optional<std::string> tool = job_.config->tool_name(pd);
    if (!tool) {
        host_.warn(msg::pass_beyond_known_tools(pd.value()));
    } else if (std::abs(job_.tool_d.value() - job_.config->value(Cfg::TOOL_D).value()) < 1e-9) {
        std::optional<std::string> first;
        job_.config->visit_tool_titles([&](const std::string& t) {
            first = t;
            return false;
        });
        // The short label is the title's last word.
        if (!first || *tool != *first) host_.warn(msg::pass_needs_tool(pd.value(), last_word(*tool)));
    }
}

// What the sheet's own checks and its narrow places report.
void Driver::sheet_warnings() {
    SheetContours contours{sheet_.outer, sheet_.inner, sheet_.screws, sheet_.outer_forced, sheet_.inner_forced};
    const SheetLimits lim = sheet_limits(*job_.config);
    for (const std::string& m : sheet_checks(ctx_, contours, blank_job(job_), lim)) host_.warn(m);

    const NarrowLimits nl = narrow_limits(*job_.config);
    // Screw holes matter to the narrow places only as holes of parts.
    SheetContours narrow_in = contours;
    if (sheet_.outer.empty()) narrow_in.screws.clear();
    NarrowPlaces np = narrow_places(ctx_, narrow_in, job_, nl);
    for (const std::string& m : np.block) host_.block(m);
    for (const std::string& m : np.warn) host_.warn(m);
}

// A depth that does not cut through, or one set by hand.
void Driver::depth_warnings() {
    const double d = depth(job_).value(), t = job_.thickness.value();
    if (d < t) host_.warn(msg::depth_below_thickness(d, t));
    else if (!depth_auto(job_)) host_.warn(msg::depth_by_hand(d, t + job_.config->value(Cfg::OVERCUT).value()));
}

// Settings the records take as they are but no machine may run: a rapid
// height at or below the sheet top drives the cutter through the material
// at full speed, a feed that is not positive is no feed, a park point off
// the machine runs into its travel limits. Each blocks the program once,
// with the value named; the program is still written, for the operator to
// see what would have run.
void Driver::unsafe_settings() {
    auto height = [&](const char* what, double z) {
        if (!(z > 0.0)) host_.block(msg::height_in_material(what, z));
    };
    height(msg::height_safe, z_safe(job_).value());
    if (!sheet_.screws.empty()) height(msg::height_screws, z_screws(job_).value());
    height(msg::height_park, park_z(job_).value());

    // The feeds the program writes: the plunge wherever a cutter goes
    // down, the contour feeds and the slow-downs that are switched on for
    // the contours of this sheet.
    const bool parts = !sheet_.outer.empty() || !sheet_.inner.empty();
    auto feed = [&](const char* what, auto get) {
        double f = 0.0;
        try {
            f = get().value();
        } catch (const std::exception&) {
            return;  // a setting that is no number fails where it is written
        }
        if (!(f > 0.0)) host_.block(msg::feed_not_positive(what, f));
    };
    if (through_ || sheet_.has_user) feed(msg::feed_plunge, [&] { return st_.f_plunge; });
    if (parts) feed(msg::feed_cut, [&] { return st_.f_cut; });
    if (!sheet_.screws.empty() || !sheet_.inner.empty()) feed(msg::feed_hole, [&] { return st_.f_hole; });
    if (!sheet_.outer.empty()) feed(msg::feed_part_outline, [&] { return perimeter(st_, false); });
    if (!sheet_.inner.empty()) feed(msg::feed_cut_out_outline, [&] { return perimeter(st_, true); });
    if (parts && st_.slow_corners) feed(msg::feed_corner, [&] { return speed(st_, Slow::corner); });
    if (parts && st_.slow_small) feed(msg::feed_small, [&] { return speed(st_, Slow::small); });
    if (parts && st_.slow_end) feed(msg::feed_end, [&] { return speed(st_, Slow::end); });
    if (!sheet_.inner.empty() && st_.slow_slots) feed(msg::feed_slot, [&] { return speed(st_, Slow::slot); });
    if (parts && st_.finish) feed(msg::feed_finish, [&] { return speed(st_, Slow::finish); });

    const std::array<Num, 2> pk = park(job_);
    const double px = pk[0].value(), py = pk[1].value();
    const double mx = job_.config->number(Cfg::MACHINE_X), my = job_.config->number(Cfg::MACHINE_Y);
    if (!(px >= 0.0 && px <= mx && py >= 0.0 && py <= my)) host_.block(msg::park_off_machine({px, py}, mx, my));
}

// Contours without area have no centre to order by and nothing to cut:
// they are set aside once, with one message naming how many.
void Driver::set_aside_empty() {
    size_t empty = 0;
    auto keep = [&](const std::vector<geos::Ref>& list, std::vector<size_t>& ok) {
        for (size_t i = 0; i < list.size(); ++i) {
            if (has_area(list[i])) ok.push_back(i);
            else ++empty;
        }
    };
    keep(sheet_.outer, outer_ok_);
    keep(sheet_.inner, inner_ok_);
    keep(sheet_.screws, screws_ok_);
    if (empty) host_.warn(msg::contours_without_area(empty));
}

}  // namespace brenmil::toolpath::gen
