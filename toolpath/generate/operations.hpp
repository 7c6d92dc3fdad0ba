// The user's operations of one cutter: engravings, V-carvings, drillings and
// pockets, written in place after the screw pause and before any through
// cut. Every operation is tested against the blank first: one with a part
// of its geometry wholly outside is refused, one that reaches past the edge
// is written with a warning. The records and their writers are the host's
// (its operation module, and the pocket module for pockets), reached through
// `GenerateHost`; the tests, the messages and the counters are made here.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "common/geos.hpp"
#include "common/point.hpp"
#include "common/writer.hpp"
#include "toolpath/generate/generate.hpp"

namespace brenmil::toolpath {

// Writes the comment line of the stage and then every operation the host
// holds, in its order. `pos` is where every drilling of the stage takes the
// tool to stand: the place the stage starts from.
void user_operations(const geos::Context& ctx, Writer& w, Point pos, Counts& counts, GenerateHost& host);

// The blank an operation is tested against: the rectangle (x0, y0, x1, y1),
// its points in the order the host library's box gives them, grown by
// 1e-6 mm, so that geometry on the very edge lies on it.
geos::Geom blank_bounds(const geos::Context& ctx, const std::array<double, 4>& box);

// The header line of a program without through cuts: each kind of
// operation (the name of its record type, in the order of first
// appearance; the known ones by their Russian names) with its count. The
// cutter is named by its label when that is a non-empty text, else by its
// diameter as the job holds it (read only then).
std::string operations_comment(std::span<const std::string> kinds, const std::optional<std::string>& label,
                               const std::function<std::string()>& diameter);

}  // namespace brenmil::toolpath
