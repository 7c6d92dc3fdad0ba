#include "toolpath/cut_loop.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "common/pynum.hpp"
#include "toolpath/recording.hpp"
#include "toolpath/slowdown.hpp"

namespace brenmil::toolpath {

namespace {

// A ramp that would wind more than this many times round a ring shorter
// than the cutter's own circumference descends through a helix narrower
// than the cutter: in effect a plunge, written as thousands of tiny moves (a
// hole 0.2 mm wider than the cutter gave tens of thousands of lines). Such a
// level is entered by a straight plunge at the plunge feed instead; a ramp
// of a handful of laps (an 8 mm hole with a 6 mm cutter takes about 7), and
// any ramp round a larger ring, stays as it is.
constexpr double kHelixLapsMax = 20.0;

// The cutter's radius is read only for a ramp of that many laps.
template <typename Radius>
bool plunges(double ramp, double per, Radius radius) {
    return ramp > kHelixLapsMax * per && per < 2 * std::numbers::pi * radius();
}

// min(a, b) as the host takes it: the first unless the second is smaller.
Feed first_min(Feed a, Feed b) { return b.value < a.value ? b : a; }
double first_min(double a, double b) { return b < a ? b : a; }

// A floor quotient as a lap number; the host refuses what is no integer,
// and no lap beyond 2**62 is a position on any contour.
long long lap_of(double s, double per) {
    const double q = pynum::floor_div(s, per);
    if (std::isnan(q)) throw std::domain_error("cannot convert float NaN to integer");
    if (std::isinf(q)) throw std::overflow_error("cannot convert float infinity to integer");
    if (std::fabs(q) > 4.6e18) throw std::overflow_error("arc position too far along the contour");
    return static_cast<long long>(q);
}

// The ramps of a cut along the ring, as the cut walks them, each refused
// when it winds round more than kMaxRampLaps times; a position that is no
// lap number fails here as it would in the walk, before any move.
template <typename Radius>
void check_ramp_laps(const CutSettings& st, std::span<const double> levels, double z_top, double per, Radius radius) {
    double s = 0.0, z_prev = z_top;
    for (double z : levels) {
        const double ramp = ramp_len(st, z_prev - z);
        if (!plunges(ramp, per, radius)) {
            if (lap_of(s + ramp, per) - lap_of(s, per) > kMaxRampLaps) throw UserError(kLongRamp);
            s = s + ramp;
        }
        s = s + per;
        z_prev = z;
    }
}

// The first index in [0, len) where a predicate that stays true once true
// holds; len where it holds nowhere.
template <typename Pred>
size_t first_where(size_t len, Pred pred) {
    size_t lo = 0, hi = len;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (pred(mid)) hi = mid;
        else lo = mid + 1;
    }
    return lo;
}

// Z of a move along the contour: a linear descent from zp at s0 to z over
// rp (not clamped), or the level itself.
struct ZProfile {
    bool ramp;
    double s0, zp, z, rp;
    double operator()(double u) const { return ramp ? zp + ((z - zp) * (u - s0)) / rp : z; }
};

// Feed of a move by the middle of its piece: the table's, and after sf on
// an end-slowed lap no more than the end feed.
struct FeedProfile {
    const FeedTable* table;
    bool end = false;
    double sf = 0.0;
    Feed f_end;
    Feed operator()(double u) const {
        const Feed f = table->at(u);
        if (end && u > sf) return f.value < f_end.value ? f : f_end;
        return f;
    }
};

struct Tabs {
    std::vector<double> centres;
    double half, rl, top, depth;
};

class Contour {
public:
    Contour(Writer& w, std::span<const Point> pts, std::vector<double> L, std::vector<double> cum, double per)
        : w_(w), pts_(pts), n_(pts.size() - 1), L_(std::move(L)), cum_(std::move(cum)), per_(per) {
        for (double c : cum_) ordered_ = ordered_ && c == c;
        rec_ = dynamic_cast<Recorder*>(&w);
    }

    std::vector<double> marks;
    const Tabs* tabs = nullptr;

    // The point of the ring at arc position s, already reduced modulo per.
    Point loc(double s) {
        // The first segment whose end lies no more than 1e-9 before s.
        const double t0 = s - 1e-9;
        size_t i;
        if (ordered_) {
            i = partition_from(n_ - 1, seg_, [&](size_t j) { return cum_[j + 1] >= t0; });
        } else {
            size_t lo = 0, hi = n_ - 1;
            while (lo < hi) {
                const size_t mid = (lo + hi) / 2;
                if (cum_[mid + 1] >= t0) hi = mid;
                else lo = mid + 1;
            }
            i = lo;
        }
        const double t = L_[i] == 0.0 ? 0.0 : (s - cum_[i]) / L_[i];
        const Point a = pts_[i], b = pts_[i + 1];
        return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
    }

    // The lowest Z the cutter may take at uu (reduced) to ride over the tabs.
    double tz(double uu) const {
        const Tabs& tb = *tabs;
        double best = -1e9;
        for (double c : tb.centres) {
            const double a = std::fabs(uu - c);
            const double d = per_ - a < a ? per_ - a : a;
            if (d <= tb.half) return tb.top;
            if (d < tb.half + tb.rl) {
                const double v = tb.top - ((tb.top + tb.depth) * (d - tb.half)) / tb.rl;
                if (v > best) best = v;
            }
        }
        return best;
    }

    // One move per piece of [sa, sb] between vertices, marks and `extra`.
    void emit(double sa, double sb, const ZProfile& zf, const FeedProfile& ff, std::span<const double> extra = {}) {
        // Vertices come in ascending order lap after lap; the ends, the
        // extra positions and the marks are sorted apart and merged in.
        // Equal values are one breakpoint; a NaN (only from a NaN end) sorts
        // last so that the order stays strict.
        auto less = [](double a, double b) { return a < b || (b != b && a == a); };
        verts_.clear();
        more_.clear();
        more_.push_back(sa);
        more_.push_back(sb);
        for (double e : extra)
            if (sa < e && e < sb) more_.push_back(e);
        const long long k0 = lap_of(sa, per_) - 1, k1 = lap_of(sb, per_) + 1;
        for (long long k = k0; k <= k1; ++k) {
            const double shift = static_cast<double>(k) * per_;
            // The vertices of this lap inside the interval are one run:
            // cum + shift ascends with j.
            size_t j0 = 0, j1 = n_;
            if (ordered_) {
                j0 = first_where(n_, [&](size_t j) { return sa < cum_[j] + shift; });
                j1 = first_where(n_, [&](size_t j) { return !(cum_[j] + shift < sb); });
            }
            for (size_t j = j0; j < j1; ++j) {
                const double v = cum_[j] + shift;
                if (sa < v && v < sb) verts_.push_back(v);
            }
            for (double m : marks) {
                const double v = m + shift;
                if (sa < v && v < sb) more_.push_back(v);
            }
        }
        if (!std::is_sorted(verts_.begin(), verts_.end(), less)) std::sort(verts_.begin(), verts_.end(), less);
        std::sort(more_.begin(), more_.end(), less);
        bps_.resize(verts_.size() + more_.size());
        std::merge(verts_.begin(), verts_.end(), more_.begin(), more_.end(), bps_.begin(), less);
        bps_.erase(std::unique(bps_.begin(), bps_.end(), [](double a, double b) { return a == b; }), bps_.end());
        for (size_t i = 0; i + 1 < bps_.size(); ++i) {
            const double a = bps_[i], b = bps_[i + 1];
            if (b - a < 1e-6) continue;
            const double bb = arc_mod(b, per_);
            const Point p = loc(bb);
            double z = zf(b);
            if (tabs) {
                const double floor = tz(bb);
                if (floor > z) z = floor;
            }
            const Feed f = ff((a + b) / 2);
            if (rec_) rec_->g1(p.x, p.y, z, f);
            else w_.move("G1", p.x, p.y, z, f);
        }
    }

private:
    Writer& w_;
    Recorder* rec_;  // the writer itself when it records: no call through the interface per move
    std::span<const Point> pts_;
    size_t n_;
    std::vector<double> L_, cum_;
    double per_;
    bool ordered_ = true;  // no NaN among the vertex positions
    size_t seg_ = 0;       // the segment last found by loc
    std::vector<double> bps_, verts_, more_;
};

}  // namespace

void write_loop(Writer& w, std::span<const Point> pts, const Job& job, const CutOptions& opt) {
    const CutSettings& st = job.settings;
    if (pts.size() < 2) return;  // no segment: a length of 0
    const size_t n = pts.size() - 1;
    std::vector<double> L(n), cum(n + 1);
    cum[0] = 0.0;
    for (size_t i = 0; i < n; ++i) {
        L[i] = pynum::hypot(pts[i + 1].x - pts[i].x, pts[i + 1].y - pts[i].y);
        cum[i + 1] = cum[i] + L[i];
    }
    const double per = cum[n];
    if (per < 1e-6) return;

    Feed base;
    if (opt.base && opt.base->value != 0.0) base = *opt.base;
    else if (opt.mode == CutMode::hole) base = feed_of(st.f_hole);
    else if (opt.mode == CutMode::slot) base = feed_of(speed(st, Slow::slot));
    else base = feed_of(st.f_cut);

    SlowDowns sd = slow_downs(pts, L, cum, per, opt.mode == CutMode::hole, base, st, [&job] {
        if (!job.config) throw std::logic_error("a job without its configuration");
        return job.config->value(Cfg::SMALL_WINDOW).value();
    });
    const Feed f_end = first_min(feed_of(speed(st, Slow::end)), base);
    const std::vector<double> levels = opt.levels && !opt.levels->empty() ? *opt.levels : toolpath::levels(job);

    Contour c(w, pts, std::move(L), std::move(cum), per);
    c.marks = std::move(sd.marks);
    std::optional<Tabs> tabs;
    if (opt.tabs && !opt.tabs->empty()) {
        const double half = st.tab_len.value() / 2;
        const double rl = tab_flank(st);
        const double d = depth(job).value();
        const double top = -d + tab_h(job).value();
        tabs.emplace(Tabs{*opt.tabs, half, rl, top, d});
        for (double t : tabs->centres)
            for (double m : {t - half - rl, t - half, t + half, t + half + rl}) c.marks.push_back(arc_mod(m, per));
        c.tabs = &*tabs;
    }

    const Feed f_plunge = feed_of(st.f_plunge);
    const std::nullopt_t none = std::nullopt;
    const Point p = pts[0];
    const FeedProfile table{&sd.feed, false, 0.0, base};
    const auto radius = [&job] { return r(job); };
    if (!opt.lead) check_ramp_laps(st, levels, opt.z_top, per, radius);
    w.move("G0", none, none, zs(job).value(), none);
    if (!opt.lead) {
        w.move("G0", p.x, p.y, none, none);
        w.move("G1", none, none, 0.0, f_plunge);
        if (opt.z_top < 0) w.move("G1", none, none, opt.z_top, f_plunge);
        double s = 0.0, z_prev = opt.z_top;
        for (size_t k = 0; k < levels.size(); ++k) {
            const double z = levels[k];
            const double ramp = ramp_len(st, z_prev - z);
            double s0 = s + ramp;
            if (plunges(ramp, per, radius)) {
                // The cutter already stands over the point where the lap
                // starts; over a tab it goes down no further than the tab.
                double zp = z;
                if (tabs) zp = std::max(zp, c.tz(arc_mod(s, per)));
                w.move("G1", none, none, zp, f_plunge);
                s0 = s;
            } else {
                c.emit(s, s + ramp, ZProfile{true, s, z_prev, z, ramp}, table);
            }
            const bool slowed = k + 1 == levels.size() && opt.slow_end;
            const double slow_from = s0 + per - st.end_len.value();
            const ZProfile level{false, 0.0, 0.0, z, 0.0};
            if (slowed) c.emit(s0, s0 + per, level, FeedProfile{&sd.feed, true, slow_from, f_end}, {&slow_from, 1});
            else c.emit(s0, s0 + per, level, table);
            s = s0 + per;
            z_prev = z;
        }
    } else {
        const Point lead = *opt.lead;
        const double ld = pynum::hypot(p.x - lead.x, p.y - lead.y);
        w.move("G0", lead.x, lead.y, none, none);
        w.move("G1", none, none, 0.0, f_plunge);
        if (opt.z_top < 0) w.move("G1", none, none, opt.z_top, f_plunge);
        double z_prev = opt.z_top;
        for (size_t k = 0; k < levels.size(); ++k) {
            const double z = levels[k];
            const double r = first_min(ld, ramp_len(st, z_prev - z));
            if (ld == 0.0) throw ZeroDivision("float division by zero");
            const double t = r / ld;
            w.move("G1", lead.x + (p.x - lead.x) * t, lead.y + (p.y - lead.y) * t, z, base);
            w.move("G1", p.x, p.y, z, base);
            const bool slowed = k + 1 == levels.size() && opt.slow_end;
            const double slow_from = per - st.end_len.value();
            const ZProfile level{false, 0.0, 0.0, z, 0.0};
            if (slowed) c.emit(0.0, per, level, FeedProfile{&sd.feed, true, slow_from, f_end}, {&slow_from, 1});
            else c.emit(0.0, per, level, table);
            w.move("G1", lead.x, lead.y, z, slowed ? f_end : base);
            z_prev = z;
        }
    }
    w.move("G0", none, none, zs(job).value(), none);
}

}  // namespace brenmil::toolpath
