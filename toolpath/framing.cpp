/*
 * Writes the parts of a G-code program that surround the contour cuts, and a separate program that
 * traces a rectangle in the air round the work. The modal state of the Writer links the steps:
 * header leaves it with a known Z and no X, so the first_move after it writes a full rapid.
 * Parking heights are settled first and turned into moves by footer. For the air frame, sheet
 * extents merge into one box, which grows by cutter radius and margin, may stretch over other
 * programs' feed moves, and is then written with the same header, approach and footer.
 */
#include "toolpath/framing.hpp"

#include <cmath>
#include <stdexcept>

#include "common/pynum.hpp"
#include "common/text.hpp"
#include "tapwriter/tapwriter.hpp"

namespace brenmil::toolpath {

namespace pn = brenmil::pynum;

namespace {

// The configuration is looked up afresh on each call, so a value changed between two calls shows
// in the second. A job without one is refused before the pointer is followed.
const Config& config_of(const Job& job) {
    if (!job.config) throw std::logic_error("a job without its configuration");
    return *job.config;
}

double cfg(const Job& job, Cfg name) { return config_of(job).value(name).value(); }

std::string f3(double v) { return pn::fmt_fixed(v, 3); }
std::string f1(double v) { return pn::fmt_fixed(v, 1); }
std::string g(const Num& v) { return pn::fmt_g(v.value()); }

// The size test must come first: the sizes are unsigned, so a tail longer than the string would
// wrap the subtraction to a huge offset.
bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The cutter's title for the tool line; none where the line says "фреза".
std::optional<std::string> tool_text(const Job& job) {
    const Config& c = config_of(job);
    if (job.tool_label && !job.tool_label->empty()) {
        // A title names the cutter when its last word is the whole label.
        const std::string tail = " " + *job.tool_label;
        // The space in front of the label keeps a shorter number from matching inside a longer
        // one: label "6 мм" finds "Фреза 6 мм" but not "Фреза 16 мм". A label that no title ends
        // with is returned as it stands.
        std::optional<std::string> title;
        c.visit_tool_titles([&](const std::string& t) {
            if (!ends_with(t, tail)) return true;
            title = t;
            return false;
        });
        return title ? title : job.tool_label;
    }
    // Without a label, the configured cutter's name is used only when the job's diameter equals
    // the configured one to within 1e-9; for another diameter that name would describe the wrong
    // tool.
    if (std::fabs(job.tool_d.value() - c.value(Cfg::TOOL_D).value()) < 1e-9) return c.tool_name(pass_depth(job));
    return std::nullopt;
}

}  // namespace

// -- Number forms ------------------------------------------------------------

std::string plain(const Num& v) {
    // The whole flag, not the value, picks the form, so a real number that happens to have no
    // fraction still prints as a float.
    double x = v.value();
    if (v.whole) return truncated(x);
    return pn::repr(x);
}

// Cuts toward zero instead of rounding: 1200.9 gives "1200" and -0.7 gives "0". NaN and infinity
// are sorted out first because trunc would pass them through unchanged.
std::string truncated(double v) {
    if (std::isnan(v)) throw std::invalid_argument("cannot convert float NaN to integer");
    if (std::isinf(v)) throw std::overflow_error("cannot convert float infinity to integer");
    double t = std::trunc(v);
    if (t == 0.0) return "0";  // int() has no negative zero
    // A whole double prints exactly: every digit of its binary value.
    return pn::fmt_fixed(t, 0);
}

// -- Header and summary ----------------------------------------------------------

void header(Writer& w, const Job& job, std::string_view extra, bool spindle, bool screws) {
    // Appended rather than prefixed: GCC 12 warns (-Wrestrict, a false
    // positive of its own) on a short literal inserted before a temporary
    // string once the call is inlined.
    std::string title = "(";
    title += text::comment_text(job.name);
    title += ')';
    w.raw(title);
    Box b = box(job);
    w.raw("(Material Size) (X=" + f3(b.v[2].value() - b.v[0].value()) + ", Y=" + f3(b.v[3].value() - b.v[1].value()) +
          ", Z=" + f3(job.thickness.value()) + ")");
    std::optional<std::string> tool = tool_text(job);
    std::string name = (tool && !tool->empty()) ? text::comment_text(*tool) : "фреза";
    w.raw("(Tool Number:1) (" + f3(job.tool_d.value()) + " мм " + name + ")");
    w.raw(extra);
    w.raw("G21 G49 G80 G90");
    // A program that begins with screw holes must clear the screw height from its first rapid, so
    // that height replaces the safe height in the comparison below.
    double base = (screws ? z_screws(job) : z_safe(job)).value();
    double z_start = cfg(job, Cfg::Z_START);
    // The start height clears the clamps at least; on a tie the configured
    // value is the one written.
    double start = base > z_start ? base : z_start;
    w.raw("G0Z" + num(start));
    if (spindle) {
        double speed = job.spindle.truth ? job.spindle.value() : cfg(job, Cfg::SPINDLE);
        w.raw("M3 S" + truncated(speed));
    }
    // The lines above went out raw, past the writer's own tracking, so it has to be told the
    // height here.
    w.reset_modal(start);
}

std::string describe(const Job& job, std::span<const double> skin_levels) {
    const CutSettings& st = job.settings;
    const bool skin = !skin_levels.empty();
    std::vector<double> lv;
    if (skin) {
        lv.assign(skin_levels.begin(), skin_levels.end());
        // The skin passes stop short of the bottom, so the full depth is added as one more pass.
        // With skin levels -3 and -5.5 and a depth of 6, the comment lists three passes: -3, -5.5,
        // -6.
        lv.push_back(-depth(job).value());
    } else {
        lv = levels(job);
    }
    std::string level_text;
    for (size_t i = 0; i < lv.size(); ++i) {
        if (i) level_text += ", ";
        level_text += 'Z';
        level_text += num(lv[i]);
    }

    std::vector<std::string> slow;
    if (st.slow_corners || st.slow_small) {
        // A slow-down that is switched off stands in as the cutting feed, so the lower of the two
        // is what gets reported. With a cutting feed of 2000, short segments at 800 and corners
        // off, the text says 800.
        Num a = st.slow_small ? speed(st, Slow::small) : st.f_cut;
        Num b = st.slow_corners ? speed(st, Slow::corner) : st.f_cut;
        const Num& m = a.value() < b.value() ? a : b;
        slow.push_back("за " + g(st.slow_before) + " мм до сложного места и на нём " + plain(m));
    }
    if (st.slow_slots) slow.push_back("пазы " + plain(speed(st, Slow::slot)));
    if (st.slow_end) slow.push_back("последние " + g(st.end_len) + " мм контура " + plain(speed(st, Slow::end)));

    std::string entry = st.lead ? "ввод через отход " + g(st.lead_len) + " мм" : "врезание " + g(st.ramp_deg) + " град";
    // Levels are negative below the sheet surface, so adding the last one to the thickness gives
    // what is left: 6 mm with a last skin level of -5.5 leaves 0.5 mm.
    if (skin)
        entry += ", шкурка " + g(st.skin_t) + " мм, остаток материала " +
                 pn::fmt_g(job.thickness.value() + skin_levels.back()) + " мм";
    if (st.wear.truth) entry += ", износ фрезы " + g(st.wear) + " мм";

    std::vector<std::string> feeds = slow;
    // Hole and plunge feeds are added unconditionally, so the list is never empty and the comma
    // after the cutting feed always has something to follow it.
    feeds.push_back("отверстия " + plain(st.f_hole));
    feeds.push_back("врезание " + plain(st.f_plunge));
    std::string feed_text;
    for (size_t i = 0; i < feeds.size(); ++i) {
        if (i) feed_text += ", ";
        feed_text += feeds[i];
    }

    return "(" + text::capitalize(text::comment_text(job.material)) + " " + g(job.thickness) + " мм, рез " +
           direction(job) + ". Ноль Z = стол + " + g(job.thickness) + " мм, рез до Z-" + f3(depth(job).value()) +
           ", проходов " + std::to_string(lv.size()) + ": " + level_text + ". " + text::capitalize(entry) +
           ". Подачи: рез " + plain(st.f_cut) + ", " + feed_text + ")";
}

// -- Moves ------------------------------------------------------------------------

bool first_move(Writer& w, Point p, double z) {
    // Tests whether an X is known, not its value: a cutter standing at X0 already has a position.
    if (w.x()) return false;
    w.move("G0", p.x, p.y, z, std::nullopt);
    return true;
}

void drill(Writer& w, Point p, const Job& job, std::span<const double> levels_) {
    const CutSettings& st = job.settings;
    // The rise comes before the sideways rapid, so the cutter does not cross the sheet at the
    // depth of the previous move.
    w.move("G0", std::nullopt, std::nullopt, zs(job).value(), std::nullopt);
    w.move("G0", p.x, p.y, std::nullopt, std::nullopt);
    w.move("G1", std::nullopt, std::nullopt, 0.0, feed_of(st.f_plunge));
    // Declared outside the branch because the span is pointed at it and is still read in the loop
    // below.
    std::vector<double> own;
    if (levels_.empty()) {
        own = levels(job);
        levels_ = own;
    }
    // Straight down through every level, no lift in between.
    for (double z : levels_) w.move("G1", p.x, p.y, z, feed_of(st.f_hole));
    w.move("G0", std::nullopt, std::nullopt, zs(job).value(), std::nullopt);
}

// -- Footer and screw pause ------------------------------------------------------------

Parking parking(const Job& job, std::optional<Point> xy, bool screws) {
    Parking p{};
    if (xy) {
        p.xy = *xy;
    } else {
        std::array<Num, 2> pk = park(job);
        p.xy = {pk[0].value(), pk[1].value()};
    }
    p.pz = park_z(job).value();
    p.safe = zs(job).value();
    if (screws) {
        p.safe = z_screws(job).value();
        // Keeps the park height from lying below the screw height, so footer does not descend
        // after a screw program: screws at 25 and parking at 20 give 25 for both.
        if (p.safe > p.pz) p.pz = p.safe;
    }
    return p;
}

void footer(Writer& w, const Parking& p) {
    const auto none = std::nullopt;
    w.move("G0", none, none, p.safe, none);
    // When parking is lower than the safe height, the cutter travels first and descends only over
    // the park point: with 15 and 5 it rises to 15, crosses, then goes down to 5.
    if (p.pz < p.safe) {
        w.move("G0", p.xy.x, p.xy.y, none, none);
        w.move("G0", none, none, p.pz, none);
    } else {
        // An unknown or zero Z counts as 0.0. Taking the higher of this and the park height means
        // the move before the crossing never goes down.
        Writer::Opt now = w.z();
        double cur = (now && *now != 0.0) ? *now : 0.0;
        w.move("G0", none, none, cur > p.pz ? cur : p.pz, none);
        // The park position is written whole, Z word included, and once more
        // as the two compact lines the operator's controller expects last.
        w.set_z(none);
        w.move("G0", p.xy.x, p.xy.y, p.pz, none);
        w.raw("G0Z" + num(p.pz));
        w.raw("G0X" + num(p.xy.x) + "Y" + num(p.xy.y));
    }
    w.raw("M5");
    w.raw("M30");
}

Point screw_pause_xy(const Job& job, std::span<const geos::Ref> screws) {
    // Must precede the use of the first screw, which also supplies the GEOS context for the test
    // points.
    if (screws.empty()) throw std::invalid_argument("no screws to keep the pause point clear of");
    const geos::Context& ctx = screws.front().ctx;
    auto clearance = [&](Point xy) {
        geos::Geom pt = geos::point(ctx, xy);
        double least = geos::distance(screws[0], pt);
        for (size_t i = 1; i < screws.size(); ++i) {
            double d = geos::distance(screws[i], pt);
            if (d < least) least = d;
        }
        return least;
    };
    std::array<Num, 2> pk = park(job);
    Point p{pk[0].value(), pk[1].value()};
    // Strictly greater: at a distance of exactly one radius the cutter's edge would touch the
    // screw, so the corners are tried instead.
    if (clearance(p) > r(job)) return p;
    Box b = box(job);
    const double x0 = b.v[0].value(), y0 = b.v[1].value(), x1 = b.v[2].value(), y1 = b.v[3].value();
    const Point corners[] = {{x0, y0}, {x0, y1}, {x1, y0}, {x1, y1}};
    Point best = corners[0];
    double best_c = clearance(best);
    for (size_t i = 1; i < 4; ++i) {
        double c = clearance(corners[i]);
        if (c > best_c) {
            best = corners[i];
            best_c = c;
        }
    }
    return best;
}

// -- Air frame ----------------------------------------------------------------------------

std::optional<Extent> extent_of(geos::Ref g) {
    if (geos::is_empty(g)) return std::nullopt;
    return geos::bounds(g);
}

std::optional<Extent> work_extent(const geos::Context& ctx, std::span<const FrameSheet> sheets) {
    std::optional<Extent> all;
    // The first extent is taken as it is; widening a zeroed box instead would pull the origin into
    // every frame.
    auto add = [&](const Extent& e) {
        if (all) geos::widen(*all, e);
        else all = e;
    };
    auto add_geom = [&](geos::Geom shape) {
        if (std::optional<Extent> e = extent_of(shape)) add(*e);
    };
    for (const FrameSheet& s : sheets) {
        for (const Extent& e : s.shapes) add(e);
        // Engraved lines and drilled points have no width of their own; the
        // host draws them as 0.01 mm buffers, and the frame takes those.
        for (const Ring& path : s.engravings)
            if (path.size() >= 2) add_geom(geos::buffer(geos::line_string(ctx, path), 0.01));
        // A point at X10 Y20 thus adds the box 9.99..10.01 by 19.99..20.01.
        for (Point p : s.drills) add_geom(geos::buffer(geos::point(ctx, p), 0.01));
    }
    return all;
}

AirFrame frame_around(const Extent& work, const Job& job) {
    const CutSettings& st = job.settings;
    Num az = st.air_z.truth ? st.air_z : config_of(job).value(Cfg::AIR_Z);
    Num fa = st.f_air.truth ? st.f_air : config_of(job).value(Cfg::F_AIR);
    double h = az.value();
    double margin = st.air_margin.value();
    // A margin that is no finite number would put NaN or infinite
    // coordinates into the frame: refused like a negative one.
    if (!std::isfinite(h) || h <= 0.0 || margin < 0.0 || !std::isfinite(margin))
        throw UserError("Рамка по воздуху требует высоту выше нуля и неотрицательный запас.");
    // The frame is a tool-centre path, so the radius is added to keep the cutter's edge a margin
    // away from the work. Work from 0 to 100 with radius 3 and margin 5 gives -8 to 108.
    const double off = r(job) + margin;
    return AirFrame{{work.x0 - off, work.y0 - off, work.x1 + off, work.y1 + off}, h, feed_of(fa)};
}

Job take_in(AirFrame& frame, const Job& job, std::span<const FrameOp> ops) {
    const double margin = job.settings.air_margin.value();
    double safe = z_safe(job).value();
    Extent& e = frame.rect;
    for (const FrameOp& op : ops) {
        if (op.safe > safe) safe = op.safe;
        for (const auto& c : op.cuts) {
            // c: start x, start y, end x, end y; min and max keep the end
            // point on a tie, as the host's min(x, x0) does.
            const double lo_x = (c[0] < c[2] ? c[0] : c[2]) - margin;
            const double lo_y = (c[1] < c[3] ? c[1] : c[3]) - margin;
            const double hi_x = (c[0] > c[2] ? c[0] : c[2]) + margin;
            const double hi_y = (c[1] > c[3] ? c[1] : c[3]) + margin;
            // Widening only ever grows the box. With margin 5, a move from X50 to X120 spans
            // 45..125 and turns a frame of -8..108 into -8..125.
            geos::widen(e, {lo_x, lo_y, hi_x, hi_y});
        }
    }
    // The caller's job stays untouched, while the frame was changed in place; the program must be
    // written with the returned copy to fly at the raised height.
    Job out = job;
    out.settings.z_safe = Num::real(safe);
    return out;
}

std::string air_frame_program(const AirFrame& frame, const Job& job, bool spindle) {
    const Extent& e = frame.rect;
    TapWriter w;
    std::string comment = "(Рамка по воздуху Z+" + num(frame.az) + ", шпиндель " + (spindle ? "включён" : "выключен") +
                          ": фреза не касается материала. Габарит " + f1(e.x1 - e.x0) + " x " + f1(e.y1 - e.y0) +
                          " мм, X " + f1(e.x0) + ".." + f1(e.x1) + " Y " + f1(e.y0) + ".." + f1(e.y1) + ")";
    header(w, job, comment, spindle);
    // The start corner is also the last corner of the loop below, so the rectangle closes. The
    // rapid arrives at the safe height, and only the feed move after it goes down to the air
    // height.
    first_move(w, {e.x0, e.y0}, z_safe(job).value());
    const auto none = std::nullopt;
    w.move("G1", none, none, frame.az, feed_of(config_of(job).value(Cfg::F_PLUNGE)));
    // Up the edge x = x0 first, then clockwise round to the start.
    const Point corners[] = {{e.x0, e.y1}, {e.x1, e.y1}, {e.x1, e.y0}, {e.x0, e.y0}};
    for (Point c : corners) w.move("G1", c.x, c.y, none, frame.fa);
    footer(w, job);
    return w.text();
}

std::optional<std::string> air_frame(const geos::Context& ctx, std::span<const FrameSheet> sheets, const Job& job,
                                     bool spindle, std::span<const FrameOp> ops) {
    std::optional<Extent> work = work_extent(ctx, sheets);
    if (!work) return std::nullopt;
    AirFrame frame = frame_around(*work, job);
    if (ops.empty()) return air_frame_program(frame, job, spindle);
    // take_in widens the same frame object that is passed by reference here, so the program sees
    // the widened box whichever argument is evaluated first. Passing the frame by value would lose
    // that guarantee.
    return air_frame_program(frame, take_in(frame, job, ops), spindle);
}

}  // namespace brenmil::toolpath
