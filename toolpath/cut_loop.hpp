// The cut of one closed tool-centre contour: every pass as straight G0/G1
// moves (rise, plunge or lead-in, a ramp and one lap per level, tab plateaus,
// slow-downs at corners, short segments and before the exit, the final
// rise), written into a program writer.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "common/errors.hpp"
#include "common/point.hpp"
#include "common/writer.hpp"
#include "toolpath/job.hpp"

namespace brenmil::toolpath {

// "hole": a round hole at the hole feed without corner or short-segment
// slow-downs; "slot": at the slot feed; any other mode is an ordinary cut.
enum class CutMode { hole, slot, cut };

struct CutOptions {
    CutMode mode = CutMode::cut;
    bool slow_end = false;                      // slow down before the exit on the last pass
    std::optional<Point> lead;                  // lead-in point in the waste
    double z_top = 0.0;                         // where the material begins
    std::optional<std::vector<double>> levels;  // none or empty: the job's own
    std::optional<Feed> base;                   // none or 0: the feed of the mode
    std::optional<std::vector<double>> tabs;    // tab centres; none or empty: no tabs
};

using brenmil::ZeroDivision;

// More laps than this in the ramp down to one level is no angle anyone
// means; such a ramp is refused before the first move of the cut.
inline constexpr long long kMaxRampLaps = 100'000;
inline constexpr const char* kLongRamp = "Рампа делает больше 100000 кругов по контуру: увеличьте угол рампы.";

// Writes the whole cut of the closed ring `pts` (first point = last point =
// entry point, in cutting order). A ring shorter than 1e-6 mm writes nothing.
void write_loop(Writer& w, std::span<const Point> pts, const Job& job, const CutOptions& opt);

}  // namespace brenmil::toolpath
