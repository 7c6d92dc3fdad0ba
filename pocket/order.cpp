// The order of the parts of a pocket by the user's manual numbers.
#include <limits>

#include "common/pynum.hpp"
#include "pocket/pocket.hpp"

namespace brenmil::pocket {

void PartRank::offer(geos::Ref contour, const std::function<double()>& number) {
    if (!(geos::area(geos::intersection(part_, contour)) > 0)) return;
    const double n = number();
    if (!best_ || n < *best_) best_ = n;
}

double PartRank::value() const { return best_ ? *best_ : std::numeric_limits<double>::infinity(); }

std::vector<std::size_t> parts_order(std::span<const double> ranks) { return pynum::sorted_order(ranks); }

}  // namespace brenmil::pocket
