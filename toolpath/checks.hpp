// The checks of a sheet before anything is cut: the cutter leaving the
// blank, a blank larger than the machine, parts so close that the material
// between their cuts breaks, narrow spots and slots the cutter cannot enter,
// and thin webs. They read geometry and a few job values, write nothing, and
// give back the operator's messages in Russian.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "common/geos.hpp"
#include "toolpath/job.hpp"

namespace brenmil::toolpath {

// The contours of one sheet, in the host's order, as the checks read them.
struct SheetContours {
    std::vector<geos::Ref> outer;   // part outlines
    std::vector<geos::Ref> inner;   // cut-outs
    std::vector<geos::Ref> screws;  // screw holes
    // The outlines and cut-outs the user wants cut as drawn, by position
    // (the caller matches the very objects); shorter vectors mean "not forced".
    std::vector<bool> outer_forced, inner_forced;
};

// What the blank and spacing checks need of the job.
struct BlankJob {
    double r;                   // cutter radius after wear
    std::array<double, 4> box;  // the blank: x0, y0, x1, y1
    double tool_d;              // nominal cutter diameter
};
// Those values by the job's own rules.
BlankJob blank_job(const Job& job);

struct SheetLimits {
    double machine_x, machine_y;  // the machine's working field
    double min_bridge;            // least material between the cuts of two parts
};
// The limits as the configuration holds them now.
SheetLimits sheet_limits(const Config& config);

// At most one blank message, at most one machine-field message, then up to
// five located spacing messages and one summary of the rest.
std::vector<std::string> sheet_checks(const geos::Context& ctx, const SheetContours& sheet, const BlankJob& job,
                                      const SheetLimits& limits);

struct NarrowLimits {
    double narrow_min_len;  // added to the cutter width: shorter places are not reported
    double thin_web;        // webs thinner than this may break
};
NarrowLimits narrow_limits(const Config& config);

struct NarrowPlaces {
    std::vector<std::string> block;  // narrow spots in cut-outs, then narrow slots on outlines
    std::vector<std::string> warn;   // thin webs
};

// `r` shapes the searches; `tool_d` is the diameter the messages name.
NarrowPlaces narrow_places(const geos::Context& ctx, const SheetContours& sheet, double r, double tool_d,
                           const NarrowLimits& limits);
// With the job's radius after wear and its nominal diameter.
NarrowPlaces narrow_places(const geos::Context& ctx, const SheetContours& sheet, const Job& job,
                           const NarrowLimits& limits);

// The non-empty polygons among the members of a geometry (or the geometry
// itself), in stored order; they belong to `g`.
std::vector<geos::Ref> pieces(geos::Ref g);

struct PieceSize {
    double length;  // the long side of the least-area enclosing rectangle
    double width;   // the piece's area over that length (0 for no length)
};
PieceSize piece_size(geos::Ref polygon);

}  // namespace brenmil::toolpath
