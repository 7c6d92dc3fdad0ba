// What a cutter cannot reach in a pocket, and pocket regions built from the
// outlines a user selected.
#include <set>

#include "pocket/pocket.hpp"

namespace brenmil::pocket {

std::vector<geos::Geom> unreached(geos::Ref region, double tool_d) {
    const double r = tool_d / 2;
    // The area the cutter's disc sweeps when its centre goes anywhere it fits.
    geos::Geom reach = geos::buffer(geos::buffer(region, -r), r);
    // The small margin keeps the slivers along the reachable edge out.
    geos::Geom rest = geos::difference(region, geos::buffer(reach, 0.02));
    std::vector<geos::Geom> out;
    for (const geos::Ref& q : parts(rest)) {
        // Crumbs, and the short remnants a round cutter leaves in inside
        // corners, are no unreached area.
        if (!(geos::area(q) > 0.5)) continue;
        if (!(geos::length(geos::minimum_rotated_rectangle(q)) / 2 > 2 * r + 1)) continue;
        out.push_back(geos::clone(q));
    }
    return out;
}

geos::Geom repaired(geos::Ref g) {
    if (geos::is_valid(g)) return geos::clone(g);
    geos::BufferStyle style;
    return geos::buffer(g, 0, style);
}

geos::Geom even_odd(std::span<const geos::Ref> outlines) {
    geos::Geom res = geos::clone(outlines[0]);
    for (size_t i = 1; i < outlines.size(); ++i) res = geos::sym_difference(res, outlines[i]);
    return res;
}

geos::Geom grouped(const geos::Context& ctx, std::span<const geos::Ref> outlines) {
    if (outlines.empty()) return geos::empty_polygon(ctx);
    const geos::StrTree tree(ctx, outlines);
    std::set<size_t> pending;
    for (size_t i = 0; i < outlines.size(); ++i) pending.insert(i);
    std::vector<geos::Geom> areas;
    while (!pending.empty()) {
        // One group: every outline linked to the first by overlaps, directly
        // or through other outlines of the group.
        std::vector<size_t> group{*pending.begin()};
        pending.erase(pending.begin());
        for (size_t at = 0; at < group.size(); ++at) {
            const geos::Ref oi = outlines[group[at]];
            for (size_t j : tree.query(oi)) {
                if (!pending.count(j) || !geos::intersects(oi, outlines[j])) continue;
                if (geos::area(geos::intersection(oi, outlines[j])) > 1e-08) {
                    pending.erase(j);
                    group.push_back(j);
                }
            }
        }
        std::vector<geos::Ref> members;
        for (size_t i : group) members.push_back(outlines[i]);
        geos::Geom common = geos::intersection_all(members);
        // A group without a common part leaves nothing to clear at all.
        if (geos::is_empty(common) || !(geos::area(common) > 1e-08)) return geos::empty_polygon(ctx);
        areas.push_back(std::move(common));
    }
    std::vector<geos::Ref> refs(areas.begin(), areas.end());
    return geos::union_all(ctx, refs);
}

}  // namespace brenmil::pocket
