// The fixed parts of every program: the header with its job summary, the
// first approach, drilling at a point, the footer and the point clear of the
// screws for the screwing pause, and the separate air-frame program that
// flies the cutter round all the work of a job above the sheet.
//
// Everything writes through the Writer it is given and reads the job and,
// at the moment of use, the job's configuration.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/geos.hpp"
#include "common/point.hpp"
#include "common/writer.hpp"
#include "toolpath/job.hpp"

namespace brenmil::toolpath {

// -- Number forms of the texts the framing builds ----------------------------

// A number as str() gives it: the digits of a whole number (an int of the
// host), else the shortest text that reads back to the float.
std::string plain(const Num& v);

// int(v) of a number, as its digits; refused as the host refuses it for
// NaN (std::invalid_argument) and infinity (std::overflow_error).
std::string truncated(double v);

// -- Program header and job summary -------------------------------------------

// The first lines of a program on a fresh writer: the name, the blank size,
// the cutter, `extra` verbatim (a comment line), the modal preamble, the
// rapid to the start height and, when `spindle`, the spindle start; then the
// writer forgets its modal state with the start height as its Z. `screws`:
// the program begins with the screw holes, at the screw height.
void header(Writer& w, const Job& job, std::string_view extra, bool spindle = true, bool screws = false);

// The one-line comment telling the operator what the program does. A
// non-empty `skin_levels` (the passes that stop at the skin) means the
// program leaves a skin; its last pass then goes on to the full depth.
std::string describe(const Job& job, std::span<const double> skin_levels = {});

// -- Moves ---------------------------------------------------------------------

// The first approach: one rapid carrying X, Y and Z to `p` at height `z`,
// written only while the writer has no X position. True when written.
bool first_move(Writer& w, Point p, double z);

// Drilling with the cutter at `p`: to the sheet surface at the plunge feed,
// down through `levels` (the job's own when empty) at the hole feed, and up.
void drill(Writer& w, Point p, const Job& job, std::span<const double> levels = {});

// -- End of the program -----------------------------------------------------------

// Where and how the program ends: the park point, the park height and the
// safe height the cutter rises to first.
struct Parking {
    Point xy;
    double pz;
    double safe;
};

// The parking of a job: at `xy` when given, else at the job's park point;
// `screws` rises to the screw height and parks at least that high.
Parking parking(const Job& job, std::optional<Point> xy = std::nullopt, bool screws = false);

// Rise, park, spindle stop and program end.
void footer(Writer& w, const Parking& p);
inline void footer(Writer& w, const Job& job, std::optional<Point> xy = std::nullopt, bool screws = false) {
    footer(w, parking(job, xy, screws));
}

// The point to pause over while the operator screws the sheet down: the
// park point when it lies farther than the cutter radius from every screw,
// else the corner of the blank farthest from the screws (the first of
// x0y0, x0y1, x1y0, x1y1 on a tie). Refused (std::invalid_argument) without
// screws.
Point screw_pause_xy(const Job& job, std::span<const geos::Ref> screws);

// -- Air frame -------------------------------------------------------------------

using Extent = geos::Bounds;  // x0, y0, x1, y1

// The bounding box of a geometry; none for an empty one, which has no
// extent to frame.
std::optional<Extent> extent_of(geos::Ref g);

// What one sheet holds for the frame, in the order it is gathered: the
// extents of its outlines, cut-outs, screws, other cutters' work, pocket and
// V-carving regions; its engraving paths; its drilling points.
struct FrameSheet {
    std::vector<Extent> shapes;
    std::vector<Ring> engravings;
    std::vector<Point> drills;
};

// The extent of all the sheets' work, engraving paths and drilling points
// taken as thin buffers as the host draws them (a path of fewer than two
// points is none); none when there is nothing to frame.
std::optional<Extent> work_extent(const geos::Context& ctx, std::span<const FrameSheet> sheets);

// The frame around a work extent, widened by the cutter radius and the
// margin, with its air height and feed; the settings are checked here
// (UserError for an air height that is not a positive number or a margin
// that is not a non-negative one).
struct AirFrame {
    Extent rect;
    double az;
    Feed fa;
};
AirFrame frame_around(const Extent& work, const Job& job);

// One program cut on the same blank: the safe height it flies at (its
// screw height when it only cuts screw holes) and its feed moves with a
// known start, as start x, start y, end x, end y.
struct FrameOp {
    double safe;
    std::vector<std::array<double, 4>> cuts;
};

// Takes the programs' feed moves into the frame (widened by the margin
// alone: they are tool-centre paths) and returns the job the frame is
// written for: a copy flying at the highest safe height of all.
Job take_in(AirFrame& frame, const Job& job, std::span<const FrameOp> ops);

// The air-frame program text for a finished frame.
std::string air_frame_program(const AirFrame& frame, const Job& job, bool spindle);

// All of it: none when there is nothing to frame. With `ops`, the frame
// encloses the work of those programs' sheets (the caller passes those as
// `sheets`) and their feed moves.
std::optional<std::string> air_frame(const geos::Context& ctx, std::span<const FrameSheet> sheets, const Job& job,
                                     bool spindle, std::span<const FrameOp> ops = {});

}  // namespace brenmil::toolpath
