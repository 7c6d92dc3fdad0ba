#include "toolpath/order.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <numeric>
#include <queue>
#include <stdexcept>
#include <utility>

#include "common/grid.hpp"
#include "common/pynum.hpp"

namespace brenmil::toolpath {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// How far a contour is grown before it is asked whether it holds another
// one: an edge shared with it, or crossed by drawing noise, still counts as
// inside.
constexpr double kTouch = 0.001;

// A strict total order on numbers in which NaN stands after everything, so
// that an odd manual number or size class orders deterministically.
bool num_less(double a, double b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
}

bool num_same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// The rectangle of a bounding box grown by m on every side.
geos::Geom box_around(const geos::Context& ctx, const geos::Bounds& b, double m) {
    const double x0 = b.x0 - m, y0 = b.y0 - m, x1 = b.x1 + m, y1 = b.y1 + m;
    const Point corners[] = {{x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}, {x1, y0}};
    return geos::polygon(ctx, corners);
}

// Chooses, among the candidates `cand` (indices into `pts`, in their order),
// the first one whose value, the exact distance from `pos` plus `add[i]`
// (none: plus nothing), is least; a later candidate wins only when strictly
// less. Returns its position in `cand`.
//
// The exact distance is Python's hypot, which is costly; a plain square
// root, within a few units in the last place of it, first narrows the
// choice to the candidates that can still be least, and only those are
// measured exactly.
class Nearest {
public:
    size_t pick(std::span<const size_t> cand, std::span<const Point> pts, const double* add, Point pos) {
        const size_t m = cand.size();
        fast_.resize(m);
        tol_.resize(m);
        double bound = kInf;
        for (size_t q = 0; q < m; ++q) {
            const size_t i = cand[q];
            const double dx = pts[i].x - pos.x, dy = pts[i].y - pos.y;
            double d = std::sqrt(dx * dx + dy * dy);
            double err = 1e-15 * d;
            // Far outside the lengths of a sheet the plain root may under-
            // or overflow: measure exactly instead.
            if (!(d > 1e-140 && d < 1e140)) {
                d = pynum::hypot(dx, dy);
                err = 0.0;
            }
            const double f = add ? d + add[i] : d;
            if (add) err += 1e-15 * std::fabs(f) + 1e-300;
            fast_[q] = f;
            tol_[q] = err;
            if (f + err < bound) bound = f + err;
        }
        // The first candidate is the choice until a strictly smaller value
        // comes, even when its own value is NaN.
        size_t best = 0;
        double best_v = exact(cand[0], pts, add, pos);
        for (size_t q = 1; q < m; ++q) {
            if (!(fast_[q] - tol_[q] <= bound)) continue;
            const double v = exact(cand[q], pts, add, pos);
            if (v < best_v) {
                best = q;
                best_v = v;
            }
        }
        return best;
    }

private:
    static double exact(size_t i, std::span<const Point> pts, const double* add, Point pos) {
        const double d = distance(pos, pts[i]);
        return add ? d + add[i] : d;
    }

    std::vector<double> fast_, tol_;
};

// Greedy order over the indices `rest` (kept in their relative order as
// entries are taken), from `pos`; appends to `out` and leaves `pos` at the
// last point taken.
void greedy(std::vector<size_t> rest, std::span<const Point> pts, const double* add, Point& pos,
            std::vector<size_t>& out) {
    Nearest nearest;
    while (!rest.empty()) {
        const size_t q = nearest.pick(rest, pts, add, pos);
        const size_t i = rest[q];
        rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(q));
        out.push_back(i);
        pos = pts[i];
    }
}

std::vector<size_t> iota(size_t n) {
    std::vector<size_t> v(n);
    std::iota(v.begin(), v.end(), size_t{0});
    return v;
}

// A ready contour's key: its manual number, then its index.
struct ReadyKey {
    double priority;
    size_t index;
};

struct ReadyAfter {
    bool operator()(const ReadyKey& a, const ReadyKey& b) const {
        if (!num_same(a.priority, b.priority)) return num_less(b.priority, a.priority);
        return a.index > b.index;
    }
};

// The ready contours of the nearest ready contour order, and the choice of
// the next one: the least number, then the least distance from the current
// position, then the least index. Since the index settles every tie, the
// order in which contours became ready plays no part, and the ready
// contours can be kept by number and by place: a large set of equal
// numbers is searched in a grid of cells, ring by ring outward from the
// current position, instead of contour by contour.
class ReadyContours {
public:
    explicit ReadyContours(std::span<const Point> centers)
        : centers_(centers), priority_(centers.size(), kInf), slot_(centers.size()) {
        size_t finite = 0;
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        for (const Point& c : centers)
            if (std::isfinite(c.x) && std::isfinite(c.y)) {
                if (finite++ == 0) {
                    x0 = x1 = c.x;
                    y0 = y1 = c.y;
                }
                x0 = std::min(x0, c.x), x1 = std::max(x1, c.x);
                y0 = std::min(y0, c.y), y1 = std::max(y1, c.y);
            }
        if (finite == 0) return;
        // About one contour per cell, at most 4096 cells a side.
        const double w = x1 - x0, h = y1 - y0, nf = static_cast<double>(finite);
        double side = std::sqrt(w * h / nf);
        if (!(side > 0 && std::isfinite(side))) side = std::max(w, h) / nf;
        if (!(side > 0 && std::isfinite(side))) side = 1.0;
        side = std::max({side, w / 4095.0 * (1 + 1e-9), h / 4095.0 * (1 + 1e-9)});
        if (!std::isfinite(side)) return;  // no grid so wide: plain scans
        const long long nx = static_cast<long long>(std::floor(w / side)) + 1;
        const long long ny = static_cast<long long>(std::floor(h / side)) + 1;
        grid_.lay_out(side, {x0, y0}, nx, ny);
    }

    bool empty() const { return buckets_.empty(); }

    void add(size_t k, double priority) {
        priority_[k] = priority;
        std::vector<size_t>& b = buckets_[priority];
        slot_[k] = b.size();
        b.push_back(k);
        // A contour whose position is not finite is kept apart.
        const Point c = centers_[k];
        if (!grid_.has_cells() || !std::isfinite(c.x) || !std::isfinite(c.y)) {
            grid_.add_apart(k);
            return;
        }
        const GridIndex::Block e = grid_.extent();
        const long long x = std::clamp(static_cast<long long>(grid_.column(c.x)), 0LL, e.x1);
        const long long y = std::clamp(static_cast<long long>(grid_.row(c.y)), 0LL, e.y1);
        grid_.add(k, {x, y, x, y});
    }

    size_t take_next(Point pos) {
        auto least = buckets_.begin();
        const size_t k = choose(least->second, least->first, pos);
        remove(least->second, slot_, k);
        if (least->second.empty()) buckets_.erase(least);
        grid_.remove(k);
        return k;
    }

private:
    struct NumLess {
        bool operator()(double a, double b) const { return num_less(a, b); }
    };

    // Below this many contours of the least number a plain scan is cheaper.
    static constexpr size_t kScan = 48;

    size_t choose(const std::vector<size_t>& level, double priority, Point pos) {
        found_.clear();
        bound_ = kInf;
        if (level.size() <= kScan || !grid_.has_cells() || !std::isfinite(pos.x) || !std::isfinite(pos.y)) {
            for (size_t k : level) consider(k, pos);
        } else {
            search(priority, pos);
            for (size_t k : grid_.apart())
                if (num_same(priority_[k], priority)) consider(k, pos);
        }
        // Only the contours that may be the nearest are measured exactly.
        // The least distance, then the least index, is one contour however
        // the candidates were found.
        size_t best = centers_.size();
        double best_d = 0.0;
        for (const auto& [k, fast] : found_) {
            if (!(fast * (1 - 1e-15) <= bound_) && !std::isnan(fast)) continue;
            const double d = distance(pos, centers_[k]);
            if (best == centers_.size() || num_less(d, best_d) || (num_same(d, best_d) && k < best)) {
                best = k;
                best_d = d;
            }
        }
        return best;
    }

    // The distance by a plain root, within a few units in the last place of
    // the exact one (exact where the plain one would under- or overflow).
    void consider(size_t k, Point pos) {
        const double dx = centers_[k].x - pos.x, dy = centers_[k].y - pos.y;
        double d = std::sqrt(dx * dx + dy * dy);
        if (!(d > 1e-140 && d < 1e140)) d = pynum::hypot(dx, dy);
        found_.emplace_back(k, d);
        if (d * (1 + 1e-15) < bound_) bound_ = d * (1 + 1e-15);
    }

    // Rings of cells around the position's cell until no farther cell can
    // hold a contour as near as the nearest one found.
    void search(double priority, Point pos) {
        const GridIndex::Block e = grid_.extent();
        const long long nx = e.x1 + 1, ny = e.y1 + 1;
        const long long px = static_cast<long long>(std::clamp(grid_.column(pos.x), -1e12, 1e12));
        const long long py = static_cast<long long>(std::clamp(grid_.row(pos.y), -1e12, 1e12));
        const long long gx = std::max({0LL, -px, px - (nx - 1)}), gy = std::max({0LL, -py, py - (ny - 1)});
        const long long r_max = std::max({px, nx - 1 - px, py, ny - 1 - py, gx, gy});
        auto visit = [&](size_t k) {
            if (num_same(priority_[k], priority)) consider(k, pos);
        };
        for (long long r = std::max(gx, gy); r <= r_max; ++r) {
            grid_.visit_ring(px, py, r, visit);
            // Every cell of the next ring lies at least r cells away.
            if (bound_ < (static_cast<double>(r) - 1e-6) * grid_.side()) break;
        }
    }

    // Removes k from a list in which `slot` keeps every member's place.
    static void remove(std::vector<size_t>& list, std::vector<size_t>& slot, size_t k) {
        const size_t last = list.back();
        list[slot[k]] = last;
        slot[last] = slot[k];
        list.pop_back();
    }

    std::span<const Point> centers_;
    std::vector<double> priority_;
    std::map<double, std::vector<size_t>, NumLess> buckets_;
    std::vector<size_t> slot_;
    GridIndex grid_;  // the ready contours by place
    std::vector<std::pair<size_t, double>> found_;
    double bound_ = kInf;
};

}  // namespace

double distance(Point a, Point b) { return pynum::hypot(a.x - b.x, a.y - b.y); }

// -- Travel order ----------------------------------------------------------------

std::vector<size_t> nn_order(std::span<const Point> pts, Point start) {
    std::vector<size_t> out;
    out.reserve(pts.size());
    Point pos = start;
    greedy(iota(pts.size()), pts, nullptr, pos, out);
    return out;
}

std::vector<size_t> path_through(std::span<const Point> pts, Point start, Point end) {
    std::vector<size_t> seq = nn_order(pts, start);
    const size_t n = seq.size();
    if (n < 3 || n > kTwoOptMax) return seq;

    // Path positions 0 … n-1 are the items of the greedy order, n+1 stands
    // for `start` and n for `end`; every distance is measured once.
    const size_t N = n + 2;
    std::vector<Point> at(N);
    for (size_t k = 0; k < n; ++k) at[k] = pts[seq[k]];
    at[n] = end;
    at[n + 1] = start;
    std::vector<double> dm(N * N);
    for (size_t a = 0; a < N; ++a)
        for (size_t b = a; b < N; ++b) dm[a * N + b] = dm[b * N + a] = distance(at[a], at[b]);
    auto d = [&](size_t a, size_t b) { return dm[a * N + b]; };

    std::vector<size_t> order = iota(n);
    bool improved = true;
    while (improved) {
        improved = false;
        for (size_t i = 0; i + 1 < n; ++i) {
            for (size_t j = i + 1; j < n; ++j) {
                const size_t a = i > 0 ? order[i - 1] : n + 1;
                const size_t b = order[i], c = order[j];
                const size_t e = j + 1 < n ? order[j + 1] : n;
                const double gain_new = d(a, c) + d(b, e);
                const double gain_old = d(a, b) + d(c, e);
                if (gain_new < gain_old - 0.000001) {
                    std::reverse(order.begin() + static_cast<std::ptrdiff_t>(i),
                                 order.begin() + static_cast<std::ptrdiff_t>(j) + 1);
                    improved = true;
                }
            }
        }
    }
    std::vector<size_t> out(n);
    for (size_t k = 0; k < n; ++k) out[k] = seq[order[k]];
    return out;
}

// -- Cut-outs and parts ---------------------------------------------------------

Point center(geos::Ref poly) {
    if (geos::is_empty(poly)) throw std::invalid_argument("у пустого контура нет точки для порядка резки");
    geos::Geom c = geos::centroid(poly);
    if (geos::contains(poly, c)) return geos::xy(c);
    return geos::xy(geos::point_on_surface(poly));
}

HoleAssignment assign_holes(const geos::Context& ctx, std::span<const geos::Ref> outer,
                            std::span<const geos::Ref> inner) {
    HoleAssignment r;
    r.holes.resize(outer.size());
    if (outer.empty()) {
        r.loose = iota(inner.size());
        return r;
    }
    const geos::StrTree tree(ctx, outer);
    std::vector<double> area(outer.size());
    for (size_t i = 0; i < outer.size(); ++i) area[i] = geos::area(outer[i]);

    // An outline tested against several cut-outs is prepared once.
    std::vector<std::unique_ptr<geos::Prepared>> prepared(outer.size());
    // The grown outline lies within its box grown by the growth; twice that
    // leaves room for rounding, and a cut-out beyond it cannot be inside.
    auto near_edge = [](geos::Ref o, const geos::Bounds& b) {
        const geos::Bounds ob = geos::bounds(o);
        const double m = 2 * kTouch;
        return b.x0 >= ob.x0 - m && b.y0 >= ob.y0 - m && b.x1 <= ob.x1 + m && b.y1 <= ob.y1 + m;
    };
    for (size_t k = 0; k < inner.size(); ++k) {
        const geos::Ref h = inner[k];
        if (geos::is_empty(h)) {
            r.loose.push_back(k);
            continue;
        }
        const geos::Bounds b = geos::bounds(h);
        std::vector<size_t> cand = tree.query(box_around(ctx, b, kTouch));
        std::sort(cand.begin(), cand.end(),
                  [&](size_t a, size_t c) { return area[a] < area[c] || (area[a] == area[c] && a < c); });
        const double ah = geos::area(h);
        bool placed = false;
        for (size_t i : cand) {
            if (!(area[i] > ah)) continue;
            if (!prepared[i]) prepared[i] = std::make_unique<geos::Prepared>(outer[i]);
            if (prepared[i]->contains(h) ||
                (near_edge(outer[i], b) && geos::contains(geos::buffer(outer[i], kTouch), h))) {
                r.holes[i].push_back(k);
                placed = true;
                break;
            }
        }
        if (!placed) r.loose.push_back(k);
    }

    r.nest.assign(outer.size(), 0);
    for (size_t i = 0; i < outer.size(); ++i) {
        for (size_t j : tree.query(outer[i]))
            if (area[j] > area[i] && geos::contains(outer[j], outer[i])) ++r.nest[i];
    }
    return r;
}

// -- Part order --------------------------------------------------------------------

std::vector<size_t> order_parts(std::span<const PartKey> parts, Point start, PartMode mode, double k, double bucket) {
    std::vector<size_t> out;
    out.reserve(parts.size());
    if (parts.empty()) return out;
    std::vector<Point> pts(parts.size());
    for (size_t i = 0; i < parts.size(); ++i) pts[i] = parts[i].center;
    Point pos = start;

    if (mode != PartMode::SmallFirst) {
        const double weight = mode == PartMode::Balanced ? k : 0.0;
        std::vector<double> size(parts.size());
        for (size_t i = 0; i < parts.size(); ++i) size[i] = weight * std::sqrt(parts[i].area);
        std::vector<long long> depths;
        for (const PartKey& p : parts) depths.push_back(p.nest);
        std::sort(depths.begin(), depths.end(), std::greater<>());
        depths.erase(std::unique(depths.begin(), depths.end()), depths.end());
        for (long long depth : depths) {
            std::vector<size_t> rest;
            for (size_t i = 0; i < parts.size(); ++i)
                if (parts[i].nest == depth) rest.push_back(i);
            greedy(std::move(rest), pts, size.data(), pos, out);
        }
        return out;
    }

    // Deeper nesting first, then the smaller size class.
    struct GroupKey {
        long long nest;
        double size_class;
        bool operator<(const GroupKey& o) const {
            if (nest != o.nest) return nest > o.nest;
            return num_less(size_class, o.size_class);
        }
    };
    std::map<GroupKey, std::vector<size_t>> groups;
    for (size_t i = 0; i < parts.size(); ++i)
        groups[{parts[i].nest, pynum::round_half_even(parts[i].area / bucket)}].push_back(i);
    for (auto& [key, members] : groups) greedy(std::move(members), pts, nullptr, pos, out);
    return out;
}

// -- Contours that wait for the contours inside them ------------------------------

Dependencies profile_dependencies(const geos::Context& ctx, std::span<const geos::Ref> contours,
                                  std::span<const size_t> parents) {
    const size_t n = contours.size();
    const geos::StrTree tree(ctx, contours);
    std::vector<double> area(n);
    for (size_t i = 0; i < n; ++i) area[i] = geos::area(contours[i]);
    Dependencies deps{std::vector<size_t>(n, 0), std::vector<std::vector<size_t>>(n)};
    for (size_t i : parents) {
        if (geos::is_empty(contours[i])) continue;  // grown, still empty: it contains nothing
        // Only a strictly smaller contour can count, and only one within
        // the grown contour's box: within the contour's own box grown by
        // twice the growth, which leaves room for rounding. Most contours
        // (the small cut-outs) have none and are never grown.
        std::vector<size_t> near = tree.query(box_around(ctx, geos::bounds(contours[i]), 2 * kTouch));
        std::erase_if(near, [&](size_t j) { return !(area[j] < area[i]); });
        if (near.empty()) continue;
        const geos::Geom grown = geos::buffer(contours[i], kTouch);
        // The index's containment query: the grown contour prepared once
        // for all the contours whose boxes meet its own.
        const geos::Prepared test(grown);
        for (size_t j : near) {
            if (test.contains(contours[j])) {
                ++deps.remaining[i];
                deps.followers[j].push_back(i);
            }
        }
    }
    return deps;
}

std::vector<Event> ordered_contours(const geos::Context& ctx, std::span<const geos::Ref> contours,
                                    std::span<const Event> events, const CutNumbers& numbers, bool releases) {
    // Numbered cut-outs, and with a through cut the cut-outs inside them,
    // leave their part and stand just before it as contours of their own.
    std::vector<Event> expanded;
    for (const Event& ev : events) {
        if (!ev.holes) {
            expanded.push_back({ev.contour, std::nullopt});
            continue;
        }
        const std::vector<size_t>& holes = *ev.holes;
        std::vector<bool> numbered(holes.size());
        std::vector<size_t> marked;
        for (size_t q = 0; q < holes.size(); ++q) {
            numbered[q] = numbers.has(holes[q]);
            if (numbered[q]) marked.push_back(holes[q]);
        }
        std::vector<size_t> grouped;
        for (size_t q = 0; q < holes.size(); ++q) {
            bool alone = numbered[q];
            if (!alone && releases)
                for (size_t m : marked)
                    if ((alone = geos::contains(contours[m], contours[holes[q]]))) break;
            if (alone) expanded.push_back({holes[q], std::nullopt});
            else grouped.push_back(holes[q]);
        }
        expanded.push_back({ev.contour, std::move(grouped)});
    }

    std::vector<geos::Ref> geoms;
    geoms.reserve(expanded.size());
    std::vector<size_t> parents;
    for (size_t i = 0; i < expanded.size(); ++i) {
        geoms.push_back(contours[expanded[i].contour]);
        if (releases || expanded[i].holes) parents.push_back(i);
    }
    Dependencies deps = profile_dependencies(ctx, geoms, parents);

    std::priority_queue<ReadyKey, std::vector<ReadyKey>, ReadyAfter> ready;
    for (size_t i = 0; i < expanded.size(); ++i)
        if (deps.remaining[i] == 0) ready.push({numbers.priority(expanded[i].contour), i});
    std::vector<Event> out;
    out.reserve(expanded.size());
    while (!ready.empty()) {
        const size_t i = ready.top().index;
        ready.pop();
        out.push_back(std::move(expanded[i]));
        for (size_t j : deps.followers[i])
            if (--deps.remaining[j] == 0) ready.push({numbers.priority(expanded[j].contour), j});
    }
    return out;
}

std::vector<size_t> inside_first(const geos::Context& ctx, std::span<const geos::Ref> route) {
    if (route.size() < 2) return iota(route.size());
    std::vector<Event> events;
    events.reserve(route.size());
    for (size_t k = 0; k < route.size(); ++k) events.push_back({k, std::nullopt});
    const CutNumbers none{[](size_t) { return false; }, [](size_t) { return kInf; }};
    std::vector<size_t> out;
    out.reserve(route.size());
    for (const Event& ev : ordered_contours(ctx, route, events, none, true)) out.push_back(ev.contour);
    return out;
}

std::vector<size_t> nearby_profile_events(const geos::Context& ctx, std::span<const geos::Ref> contours,
                                          const CutNumbers& numbers, Point start) {
    const size_t n = contours.size();
    Dependencies deps = profile_dependencies(ctx, contours, iota(n));
    std::vector<Point> centers(n);
    for (size_t k = 0; k < n; ++k) centers[k] = center(contours[k]);

    // A contour's number is asked once, when it becomes ready.
    ReadyContours ready(centers);
    for (size_t k = 0; k < n; ++k)
        if (deps.remaining[k] == 0) ready.add(k, numbers.priority(k));

    std::vector<size_t> out;
    out.reserve(n);
    Point pos = start;
    while (!ready.empty()) {
        const size_t k = ready.take_next(pos);
        out.push_back(k);
        pos = centers[k];
        for (size_t j : deps.followers[k])
            if (--deps.remaining[j] == 0) ready.add(j, numbers.priority(j));
    }
    return out;
}

}  // namespace brenmil::toolpath
