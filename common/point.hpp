// The plane as the core sees it: points in mm and lists of them.
#pragma once

#include <vector>

namespace brenmil {

struct Point {
    double x, y;
    friend bool operator==(const Point&, const Point&) = default;
};

// A list of points: an open ring (no repeated closing point), a closed ring
// (first point = last point) or a line, as the caller's context says.
using Ring = std::vector<Point>;

}  // namespace brenmil
