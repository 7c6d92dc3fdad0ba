// The region of the outlines cut so far, each grown by the tool radius: the
// part score measures how far a candidate entry lies from it.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "common/geos.hpp"
#include "common/grid.hpp"
#include "common/point.hpp"

namespace brenmil::toolpath::gen {

// The distance to the grown union is the least distance to any grown
// outline, so each outline is grown once when it is cut and found again
// through a grid of its box, instead of merging and growing every outline
// cut before each new part.
class CutRegion {
public:
    explicit CutRegion(const geos::Context& ctx) : ctx_(ctx) {}

    bool empty() const { return items_.empty(); }

    void add(geos::Ref outline, double r);

    // The distance from m to the region, or `cap` when it is not nearer.
    double distance(Point m, double cap);

private:
    struct Item {
        geos::Geom grown;
        geos::Bounds box;
    };
    // The cell of a coordinate, once there is a cell size and when the
    // cell's number lies well inside the range of a key.
    std::optional<long long> column(double x) const;
    std::optional<long long> row(double y) const;

    const geos::Context& ctx_;
    std::vector<Item> items_;
    GridIndex grid_;  // the grown outlines by their boxes, from the origin
    std::vector<unsigned> stamp_;
    unsigned query_ = 0;
};

}  // namespace brenmil::toolpath::gen
