// Pass plans of a pocket: concentric rings of the cutter centre, row chains
// and the plan of each component of the cutter-centre area.
#include <algorithm>
#include <cmath>
#include <optional>

#include "common/pynum.hpp"
#include "pocket/pocket.hpp"

namespace brenmil::pocket {

const char* role_name(Role r) {
    switch (r) {
        case Role::Clear: return "clear";
        case Role::Wall: return "wall";
        case Role::Island: return "island";
        case Role::Line: return "line";
    }
    return "clear";
}

std::vector<geos::Ref> parts(geos::Ref g) {
    std::vector<geos::Ref> out;
    for (const geos::Ref& m : geos::members(g))
        if (geos::type_id(m) == GEOS_POLYGON && !geos::is_empty(m)) out.push_back(m);
    return out;
}

Ring thin_ring(const geos::Context& ctx, std::span<const Point> ring, double thin) {
    // Splines arrive as points a hundredth of a millimetre apart; cut as
    // they are, a large pocket becomes millions of program lines.
    if (ring.size() <= 400) return Ring(ring.begin(), ring.end());
    geos::Geom lr = geos::linear_ring(ctx, ring);
    Ring q = geos::coords(geos::simplify(lr, thin, false));
    if (q.size() >= 4) return q;
    return Ring(ring.begin(), ring.end());
}

std::vector<Ring> oriented_rings(geos::Ref polygon, bool ccw_exterior) {
    std::vector<Ring> out;
    auto add = [&](geos::Ref ring, bool want_ccw) {
        Ring pts = geos::coords(ring);
        // Reversing a closed list keeps its first point first.
        if (!pts.empty() && geos::is_ccw(ring) != want_ccw) std::reverse(pts.begin(), pts.end());
        out.push_back(std::move(pts));
    };
    add(geos::exterior(polygon), ccw_exterior);
    for (const geos::Ref& hole : geos::interiors(polygon)) add(hole, !ccw_exterior);
    return out;
}

namespace {

geos::BufferStyle arcs(int qs) {
    geos::BufferStyle s;
    s.quad_segs = qs;
    return s;
}

// The area shrunk by one side step; a shrunk area of many coordinates is
// simplified, when that keeps it valid and changes its area by no more than
// the tolerance per mm of boundary.
geos::Geom shrink(geos::Ref g, double step, const geos::BufferStyle& style, double thin) {
    geos::Geom next = geos::buffer(g, -step, style);
    if (geos::num_coordinates(next) > 400) {
        geos::Geom t = geos::simplify(next, thin, true);
        if (geos::is_valid(t) && std::fabs(geos::area(t) - geos::area(next)) <= thin * geos::length(next))
            next = std::move(t);
    }
    return next;
}

// The pieces of horizontal rows inside one polygon, rows taken bottom to
// top. The library's overlay of a row with the polygon nodes the row at the
// points where polygon edges cross it, each computed from the row and that
// edge alone, and keeps the stretches inside; here the crossing edges come
// from a sweep instead of a pass over the whole polygon per row. A row that
// meets a vertex, or whose crossings do not pair up cleanly, is left to the
// overlay itself.
class RowScanner {
public:
    RowScanner(const geos::Context& ctx, geos::Ref polygon) : ctx_(ctx) {
        std::vector<Ring> rs;
        rs.push_back(geos::coords(geos::exterior(polygon)));
        for (const geos::Ref& hole : geos::interiors(polygon)) rs.push_back(geos::coords(hole));
        for (const Ring& r : rs) {
            for (const Point& p : r) vertex_y_.push_back(p.y);
            for (size_t i = 0; i + 1 < r.size(); ++i) {
                const Point a = r[i], b = r[i + 1];
                if (a.y == b.y) continue;  // a level edge lies on no row it crosses
                edges_.push_back({a, b, std::min(a.y, b.y), std::max(a.y, b.y)});
            }
        }
        std::sort(vertex_y_.begin(), vertex_y_.end());
        std::sort(edges_.begin(), edges_.end(), [](const Edge& e, const Edge& f) { return e.lo < f.lo; });
    }

    // The pieces of the row from p1 to p2 (at height y = p1.y = p2.y, above
    // every row asked before), left to right; false when the overlay must
    // decide.
    bool pieces(Point p1, Point p2, std::vector<Ring>& out) {
        const double y = p1.y;
        if (!(y >= last_y_) || !std::isfinite(y)) return false;
        last_y_ = y;
        while (next_ < edges_.size() && edges_[next_].lo < y) active_.push_back(next_++);
        std::erase_if(active_, [&](size_t i) { return !(edges_[i].hi > y); });
        if (std::binary_search(vertex_y_.begin(), vertex_y_.end(), y)) return false;
        cross_.clear();
        for (size_t i : active_) {
            const Edge& e = edges_[i];
            const std::optional<Point> c = geos::segment_intersection(ctx_, p1, p2, e.a, e.b);
            if (!c) return false;
            cross_.push_back(*c);
        }
        if (cross_.size() % 2) return false;
        std::sort(cross_.begin(), cross_.end(),
                  [](Point p, Point q) { return p.x < q.x || (p.x == q.x && p.y < q.y); });
        for (size_t k = 0; k + 1 < cross_.size(); ++k)
            if (cross_[k] == cross_[k + 1]) return false;
        out.clear();
        for (size_t k = 0; k + 1 < cross_.size(); k += 2) {
            const double dx = cross_[k + 1].x - cross_[k].x, dy = cross_[k + 1].y - cross_[k].y;
            // The library's length of a two-point line.
            if (!(std::sqrt(dx * dx + dy * dy) > 1e-6)) continue;
            out.push_back({cross_[k], cross_[k + 1]});
        }
        return true;
    }

private:
    struct Edge {
        Point a, b;
        double lo, hi;
    };
    const geos::Context& ctx_;
    std::vector<Edge> edges_;
    std::vector<double> vertex_y_;
    std::vector<size_t> active_;
    std::vector<Point> cross_;
    size_t next_ = 0;
    double last_y_ = -INFINITY;
};

}  // namespace

std::vector<Component> rings(geos::Ref region, double r, double step, bool climb, double allow, double tol,
                             double thin) {
    // A step that is no positive number would never empty the area.
    check_step(step);
    const geos::Context& ctx = region.ctx;
    const geos::BufferStyle style = arcs(quad_segs(r, tol));
    geos::Geom centre = geos::buffer(region, -r, style);
    std::vector<Component> out;
    for (const geos::Ref& comp : parts(centre)) {
        std::vector<geos::Geom> levels;
        // No area outlasts half the shorter side of its box in shrinks, so
        // that many steps bound the rings before the first one is made; the
        // count in the loop catches steps too small to change the area.
        const geos::Bounds b = geos::bounds(comp);
        if (std::min(b.x1 - b.x0, b.y1 - b.y0) / 2 / step > static_cast<double>(kMaxRings))
            throw UserError(kTooManyRings);
        geos::Geom g = allow > 0 ? geos::buffer(comp, -allow, style) : geos::clone(comp);
        while (!geos::is_empty(g)) {
            if (levels.size() >= static_cast<size_t>(kMaxRings)) throw UserError(kTooManyRings);
            geos::Geom next = shrink(g, step, style, thin);
            levels.push_back(std::move(g));
            g = std::move(next);
        }
        Component c{geos::clone(comp), {}};
        auto add_rings = [&](geos::Ref q, bool final_area) {
            std::vector<Ring> rs = oriented_rings(q, climb);
            for (size_t j = 0; j < rs.size(); ++j) {
                Ring pts = thin_ring(ctx, rs[j], thin);
                if (pts.size() <= 3) continue;
                Role role = final_area ? (j == 0 ? Role::Wall : Role::Island) : Role::Clear;
                c.passes.push_back({std::move(pts), role});
            }
        };
        // Innermost first, so that the cutter works outwards to the walls.
        for (size_t i = 0; i < levels.size(); ++i) {
            const bool last = i + 1 == levels.size() && !(allow > 0);
            for (const geos::Ref& q : parts(levels[levels.size() - 1 - i])) add_rings(q, last);
        }
        if (allow > 0 && !levels.empty()) add_rings(comp, true);
        out.push_back(std::move(c));
    }
    return out;
}

std::vector<Ring> line_chains(geos::Ref g, double step, double angle, bool zigzag) {
    const geos::Context& ctx = g.ctx;
    // An empty area has no rows (and no bounds to put them in).
    if (geos::is_empty(g)) return {};
    // Rows run along the X axis of a frame turned by -angle about (0, 0).
    geos::Geom gr = geos::rotate(g, -angle);
    const geos::Bounds b = geos::bounds(gr);
    const double height = b.y1 - b.y0;
    long long n = ceil_count(height / (0.001 > step ? 0.001 : step) - 1e-9);
    if (n < 1) n = 1;
    if (n > kMaxRows) throw UserError(kTooManyRows);
    const double nd = static_cast<double>(n);

    geos::Geom inside = geos::buffer(gr, 0.001);
    geos::Prepared inside_p(inside);
    auto covered = [&](Point a, Point c) {
        const Point seg[2] = {a, c};
        return inside_p.covers(geos::line_string(ctx, seg));
    };

    struct Chain {
        Ring pts;
        long long last;
    };
    std::vector<Chain> chains;
    std::vector<size_t> below;  // chains that ended on the row below, in start order
    std::vector<Ring> pieces;
    std::optional<RowScanner> scanner;
    if (geos::type_id(gr) == GEOS_POLYGON) scanner.emplace(ctx, gr);
    for (long long i = 0; i < n; ++i) {
        const double y = b.y0 + ((static_cast<double>(i) + 0.5) * height) / nd;
        const Point row[2] = {{b.x0 - 1, y}, {b.x1 + 1, y}};
        if (!scanner || !scanner->pieces(row[0], row[1], pieces)) {
            geos::Geom hit = geos::intersection(geos::line_string(ctx, row), gr);
            pieces.clear();
            for (const geos::Ref& m : geos::members(hit)) {
                if (geos::type_id(m) != GEOS_LINESTRING || !(geos::length(m) > 1e-6)) continue;
                Ring pts = geos::coords(m);
                std::sort(pts.begin(), pts.end(),
                          [](Point p, Point q) { return p.x < q.x || (p.x == q.x && p.y < q.y); });
                pieces.push_back(std::move(pts));
            }
        }
        std::stable_sort(pieces.begin(), pieces.end(), [](const Ring& p, const Ring& q) { return p[0].x < q[0].x; });

        std::vector<size_t> here;
        for (Ring& piece : pieces) {
            if (!zigzag) {
                here.push_back(chains.size());
                chains.push_back({std::move(piece), i});
                continue;
            }
            // The nearest end of a chain from the row below whose straight
            // link stays inside; the distance is compared first, so the
            // covering test runs only for a link nearer than the best so far.
            std::ptrdiff_t best = -1;
            double best_d = 0.0;
            bool flip = false;
            for (size_t ci : below) {
                if (chains[ci].last != i - 1) continue;
                const Point end = chains[ci].pts.back();
                for (int e = 0; e < 2; ++e) {
                    const Point entry = e == 0 ? piece.front() : piece.back();
                    const double d = pynum::hypot(entry.x - end.x, entry.y - end.y);
                    if ((best < 0 || d < best_d) && covered(end, entry)) {
                        best = static_cast<std::ptrdiff_t>(ci);
                        best_d = d;
                        flip = e == 1;
                    }
                }
            }
            if (flip) std::reverse(piece.begin(), piece.end());
            if (best >= 0) {
                Chain& c = chains[static_cast<size_t>(best)];
                c.pts.insert(c.pts.end(), piece.begin(), piece.end());
                c.last = i;
                here.push_back(static_cast<size_t>(best));
            } else {
                if (i % 2) std::reverse(piece.begin(), piece.end());
                here.push_back(chains.size());
                chains.push_back({std::move(piece), i});
            }
        }
        std::sort(here.begin(), here.end());
        below = std::move(here);
    }

    const geos::Rotation back(angle);
    std::vector<Ring> out;
    for (Chain& c : chains) {
        if (c.pts.size() <= 1) continue;
        for (Point& p : c.pts) p = back(p);
        out.push_back(std::move(c.pts));
    }
    return out;
}

std::vector<Component> plan(geos::Ref region, double r, double step, bool climb, double allow, double tol,
                            Strategy strategy, double angle, double thin) {
    if (strategy == Strategy::Rings) return rings(region, r, step, climb, allow, tol, thin);
    check_step(step);
    const geos::BufferStyle style = arcs(quad_segs(r, tol));
    geos::Geom centre = geos::buffer(region, -r, style);
    std::vector<Component> out;
    for (const geos::Ref& comp : parts(centre)) {
        geos::Geom g = allow > 0 ? geos::buffer(comp, -allow, style) : geos::clone(comp);
        Component c{geos::clone(comp), {}};
        const std::vector<geos::Ref> qs = parts(g);
        for (const geos::Ref& q : qs)
            for (Ring& chain : line_chains(q, step, angle, strategy == Strategy::Zigzag))
                c.passes.push_back({std::move(chain), Role::Line});
        // The edge rings take off the scallops the rows leave along the edge.
        auto add_rings = [&](geos::Ref q, bool edge) {
            std::vector<Ring> rs = oriented_rings(q, climb);
            for (size_t j = 0; j < rs.size(); ++j) {
                if (rs[j].size() <= 3) continue;
                Role role = edge && allow > 0 ? Role::Clear : (j == 0 ? Role::Wall : Role::Island);
                c.passes.push_back({std::move(rs[j]), role});
            }
        };
        for (const geos::Ref& q : qs) add_rings(q, true);
        if (allow > 0 && !c.passes.empty()) add_rings(comp, false);
        out.push_back(std::move(c));
    }
    return out;
}

}  // namespace brenmil::pocket
