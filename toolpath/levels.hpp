// Z levels of the passes: the even or manual split of a depth range, and the
// first stage of a cut that leaves a skin.
#pragma once

#include <span>
#include <vector>

#include "common/errors.hpp"

namespace brenmil::toolpath {

using brenmil::UserError;

// More passes than this is no program anyone means: every contour is cut in
// every pass, so the count is refused before any work.
inline constexpr long long kMaxPasses = 10'000;
inline constexpr const char* kTooManyPasses = "Укажите не больше 10000 проходов.";

// Throws UserError(kTooManyPasses) for a count above kMaxPasses.
void check_pass_count(double count);

// Pass levels (negative Z, top pass first) of the range from -start down to
// -depth. Empty `steps` splits it evenly; otherwise steps are the thickness of
// every pass and the last level is exactly -depth.
std::vector<double> pass_levels(double depth, long long count, std::span<const double> steps, double start = 0.0);

struct SkinInput {
    double skin;                    // settings.skin_t
    double depth;                   // job.depth
    double thickness;               // job.thickness
    long long passes;               // job.passes
    std::span<const double> steps;  // job.pass_steps
};

// Levels of the first stage down to the skin level, compared at the
// precision at which the program writes numbers.
std::vector<double> skin_levels(const SkinInput& in);

}  // namespace brenmil::toolpath
