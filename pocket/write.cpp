// Writing one pocket: every component, level by level, each pass either
// linked from where the last one ended or entered from the safe height with
// a plunge and a ramp; rows cut straight, rings lapped once with their
// corner feeds.
#include <algorithm>
#include <cmath>

#include "common/pynum.hpp"
#include "pocket/pocket.hpp"

namespace brenmil::pocket {

namespace {

using std::nullopt;

struct PassWriter {
    Writer& w;
    const WriteInput& in;
    const geos::Context& ctx;
    const geos::Prepared& inside;

    // Whether the cutter, standing at level z, can go straight to p0
    // without leaving the component.
    bool can_link(double z, Point p0) const {
        const Writer::Opt wz = w.z();
        if (!wz || !(std::fabs(*wz - z) < 1e-9)) return false;
        const Writer::Opt wx = w.x(), wy = w.y();
        if (!wx || !wy) return false;
        const Point seg[2] = {{*wx, *wy}, p0};
        return inside.covers(geos::line_string(ctx, seg));
    }

    // Up to the safe height, over p0, and down to z_prev at the plunge feed.
    void enter_from_above(Point p0, double z_prev) const {
        w.move("G0", nullopt, nullopt, in.safe_z(), nullopt);
        w.move("G0", p0.x, p0.y, in.safe_z(), nullopt);
        w.move("G1", nullopt, nullopt, z_prev, in.plunge_feed);
    }

    void row(const Ring& pts, bool first, double z, double z_prev) const {
        const Point p0 = pts[0];
        const bool linked = in.strategy == Strategy::Zigzag && !first && can_link(z, p0);
        const Feed f = in.feeds.clear;
        if (linked) {
            w.move("G1", p0.x, p0.y, z, f);
        } else {
            enter_from_above(p0, z_prev);
            ramp_line(w, pts[0], pts[1], z_prev, z, in.tan, f);
        }
        for (size_t i = 1; i < pts.size(); ++i) w.move("G1", pts[i].x, pts[i].y, z, f);
    }

    void ring(const Pass& pass, bool first, double z, double z_prev) const {
        // Wall and island rings slow down at their sharp corners; clearing
        // rings run at one feed.
        CornerSlow cs{true, {}, {}, Feed{}};
        const Feed role_feed = in.feeds.of(pass.role);
        if (pass.role != Role::Clear) cs = corner_slow(pass.points, role_feed, in.corners);
        const bool slowed = pass.role != Role::Clear;
        const Ring& pts = slowed && !cs.unchanged ? cs.points : pass.points;
        const Point p0 = pts[0];
        const Feed f = in.feeds.clear;

        double z0 = z_prev;
        if (!first && can_link(z, p0)) {
            w.move("G1", p0.x, p0.y, z, f);
            z0 = z;
        } else {
            enter_from_above(p0, z_prev);
        }
        double ramp = 0.0;
        if (z0 > z) {
            if (in.tan == 0) throw ZeroDivision();
            ramp = (z0 - z) / in.tan;
        }
        const RingWalk walk(pts);
        double s = 0.0;
        if (ramp > 0) {
            // The cutter sinks in proportion to the arc travelled, winding
            // round the ring as often as the ramp needs.
            const auto marks = walk.marks(0.0, ramp);
            for (size_t i = 1; i < marks.size(); ++i) {
                const double si = marks[i].first;
                const Point p = marks[i].second;
                w.move("G1", p.x, p.y, z0 - (z0 - z) * std::min(1.0, si / ramp), f);
            }
            s = ramp;
        }
        const double per = walk.per();
        const auto lap = walk.marks(s, s + per);
        const std::vector<double>& seg_end = walk.ends();
        // Segment feeds of a slowed ring: the unchanged ring keeps one feed.
        const size_t nseg = cs.unchanged ? (pts.size() >= 1 ? pts.size() - 1 : 0) : cs.slow.size();
        double prev = s;
        for (size_t m = 1; m < lap.size(); ++m) {
            const double si = lap[m].first;
            const Point p = lap[m].second;
            Feed feed = role_feed;
            if (slowed && nseg > 0 && !cs.unchanged) {
                // The piece lies within one segment of the slowed ring: its
                // midpoint finds that segment.
                const double u = per != 0 ? pynum::floor_mod((prev + si) / 2, per) : 0.0;
                size_t i =
                    static_cast<size_t>(std::lower_bound(seg_end.begin(), seg_end.end(), u - 1e-9) - seg_end.begin());
                i = std::min(i, nseg - 1);
                feed = cs.slow[i] ? cs.fc : role_feed;
            }
            w.move("G1", p.x, p.y, z, feed);
            prev = si;
        }
    }
};

}  // namespace

long long write(Writer& w, geos::Ref region, const WriteInput& in,
                const std::function<void(const ComponentLog&)>& on_component) {
    const geos::Context& ctx = region.ctx;
    std::vector<Component> comps =
        plan(region, in.r, in.step, in.climb, in.allow, in.tol, in.strategy, in.angle, in.thin);
    long long n = 0;
    for (const Component& comp : comps) {
        if (comp.passes.empty()) continue;
        geos::Geom centre = geos::centroid(comp.area);
        geos::Geom grown = geos::buffer(comp.area, 0.001);
        const geos::Prepared inside(grown);
        on_component({geos::xy(centre), comp.passes.size()});
        const PassWriter pw{w, in, ctx, inside};
        double z_prev = -in.start;
        for (double z : in.levels) {
            for (size_t k = 0; k < comp.passes.size(); ++k) {
                const Pass& pass = comp.passes[k];
                if (pass.role == Role::Line) pw.row(pass.points, k == 0, z, z_prev);
                else pw.ring(pass, k == 0, z, z_prev);
                ++n;
            }
            z_prev = z;
        }
        w.move("G0", nullopt, nullopt, in.safe_z(), nullopt);
    }
    return n;
}

}  // namespace brenmil::pocket
