// The cutting order of screw holes, cut-outs and parts: nearest neighbour
// with 2-opt, cut-outs attached to the parts around them, contours that wait
// for the smaller contours inside them, and manual cut numbers.
//
// Everything here works on points and GEOS geometries and answers with
// indices into the caller's own lists, so a caller maps the order back onto
// whatever objects it holds. Ties always go to the earlier index: a later
// candidate replaces the current choice only when it is strictly better.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "common/geos.hpp"
#include "common/point.hpp"

namespace brenmil::toolpath {

// The Euclidean distance between two ordering positions, to the last bit as
// the host measures it.
double distance(Point a, Point b);

// -- Travel order ----------------------------------------------------------------

// Greedy order from `start`: always the nearest point not yet taken. The
// indices of `pts` in visiting order.
std::vector<size_t> nn_order(std::span<const Point> pts, Point start);

// Longer paths keep the greedy order: the sweeps are quadratic.
inline constexpr size_t kTwoOptMax = 300;

// An open path from `start` through every point to `end`: the greedy order,
// then 2-opt reversals while one shortens the path by more than 1e-6 mm
// (for 3 to kTwoOptMax points). The indices of `pts` in visiting order.
std::vector<size_t> path_through(std::span<const Point> pts, Point start, Point end);

// -- Cut-outs and parts ---------------------------------------------------------

// Where a contour is taken to lie when distances between contours are
// measured: its centroid when it contains it, else a point inside it. An
// empty polygon has no such point: std::invalid_argument.
Point center(geos::Ref poly);

struct HoleAssignment {
    std::vector<std::vector<size_t>> holes;  // per outline: indices into `inner`, ascending
    std::vector<long long> nest;             // per outline: how many larger outlines contain it
    std::vector<size_t> loose;               // indices into `inner` that no outline takes
};

// Attaches every cut-out to the smallest strictly larger outline that
// contains it, plainly or grown by 0.001 mm; empty cut-outs are loose.
HoleAssignment assign_holes(const geos::Context& ctx, std::span<const geos::Ref> outer,
                            std::span<const geos::Ref> inner);

// -- Part order --------------------------------------------------------------------

enum class PartMode { Balanced, Nearest, SmallFirst };

struct PartKey {
    Point center;    // ordering position of the outline
    double area;     // area of the outline, mm²
    long long nest;  // nesting count of the part
};

// Deeper nesting first; within one depth: least travel plus k × √area
// (Balanced), least travel (Nearest), or size classes of `bucket` mm² from
// the smallest, each in nearest-neighbour order (SmallFirst). The indices of
// `parts` in cutting order.
std::vector<size_t> order_parts(std::span<const PartKey> parts, Point start, PartMode mode, double k, double bucket);

// -- Contours that wait for the contours inside them ------------------------------

struct Dependencies {
    std::vector<size_t> remaining;               // per contour: how many it waits for
    std::vector<std::vector<size_t>> followers;  // per contour: the contours waiting for it
};

// For each index of `parents`, in order: the contours of strictly smaller
// area that it contains once grown by 0.001 mm. One spatial index per call.
Dependencies profile_dependencies(const geos::Context& ctx, std::span<const geos::Ref> contours,
                                  std::span<const size_t> parents);

// A contour's manual cut number, asked of the caller: whether it has one
// (membership), and its number with +infinity for none (lookup).
struct CutNumbers {
    std::function<bool(size_t)> has;
    std::function<double(size_t)> priority;
};

// An event of a cutting order: a contour cut on its own (no `holes`), or a
// part outline with the cut-outs that are cut before it. Contours are
// indices into the caller's list of geometries.
struct Event {
    size_t contour;
    std::optional<std::vector<size_t>> holes;
};

// Events in cutting order: numbered cut-outs (and with `releases` the
// cut-outs inside them) leave their parts; a contour is ready once the
// smaller contours inside it are cut (only parts wait, unless `releases`);
// among the ready ones the least number, then the earliest entry, goes
// next. `contours` holds every contour the events name.
std::vector<Event> ordered_contours(const geos::Context& ctx, std::span<const geos::Ref> contours,
                                    std::span<const Event> events, const CutNumbers& numbers, bool releases);

// The contours of `route`, each after the smaller ones inside it, otherwise
// in the given order: indices into `route`.
std::vector<size_t> inside_first(const geos::Context& ctx, std::span<const geos::Ref> route);

// All contours of a sheet, contour by contour: cut-outs are indices
// 0 … inner-1, outlines follow. Among the ready contours the least number,
// then the nearest to the contour cut last, then the lower index. Every
// contour's position is taken first, so an empty contour fails as `center`.
// The indices in cutting order.
std::vector<size_t> nearby_profile_events(const geos::Context& ctx, std::span<const geos::Ref> contours,
                                          const CutNumbers& numbers, Point start);

}  // namespace brenmil::toolpath
