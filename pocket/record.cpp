// A pocket record as the writer reads it: the side step and its default,
// the ramp, the depth levels, the strategy, and the log record of a
// component.
#include <cmath>

#include "common/pynum.hpp"
#include "pocket/pocket.hpp"

namespace brenmil::pocket {

double side_step(std::optional<double> set, double tool_d, const std::function<double()>& share) {
    const double step = set ? *set : share() * tool_d;
    check_step(step);
    return step;
}

double ramp_tan(double degrees) { return std::tan(degrees * M_PI / 180); }

std::vector<double> depth_levels(double depth, double start, const std::function<double()>& stepdown,
                                 const std::function<double()>& pass_default) {
    const double travel = depth - start;
    if (!(travel > 0)) throw UserError(kBadRange);
    // A pass depth that is no positive number would take the pocket in one
    // full-depth pass (or fail in the arithmetic): the configured one.
    const double given = stepdown();
    const double pass_max = std::isfinite(given) && given > 0 ? given : pass_default();
    std::vector<double> levels = levels_for(travel, pass_max);
    for (double& z : levels) z = z - start;
    return levels;
}

Strategy strategy_named(std::string_view name) {
    if (name == "raster") return Strategy::Raster;
    if (name == "zigzag") return Strategy::Zigzag;
    return Strategy::Rings;
}

const char* strategy_label(std::string_view name) {
    if (name == "rings") return "кольцами";
    if (name == "raster") return "линейно";
    if (name == "zigzag") return "зигзаг";
    return nullptr;
}

ComponentRecord component_record(const ComponentLog& c, std::span<const double> levels) {
    ComponentRecord r{{pynum::round_to(c.centroid.x, 1), pynum::round_to(c.centroid.y, 1)}, {}, c.passes};
    r.levels.reserve(levels.size());
    for (double z : levels) r.levels.push_back(pynum::round_to(z, 3));
    return r;
}

}  // namespace brenmil::pocket
