// A grid index of the plane: square cells of one side counted from an
// origin, each holding the numbers of the items filed under it in the order
// they came, and a list of items kept apart, which no cell can hold. A
// search visits the cells ring by ring outward from the cell of a point, so
// a caller that knows how far the next ring lies stops as soon as nothing
// there can be nearer than what it has found.
//
// The grid answers with the caller's own item numbers and never measures:
// what is near, and when a search may stop, is the caller's rule.
#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

#include "common/point.hpp"

namespace brenmil {

class GridIndex {
public:
    // A block of cells by its first and last column and row; empty when the
    // first lies after the last.
    struct Block {
        long long x0, y0, x1, y1;
    };

    // A grid without cells: every item is kept apart until it is laid out.
    GridIndex() = default;

    // Lays out cells of `side` from `origin`, the cell (0, 0) starting
    // there: cells of any number, each made when an item is first filed
    // under it; or, with a size, the nx × ny cells 0 … nx-1 and 0 … ny-1,
    // made at once in one array. Only a grid without cells is laid out; the
    // items kept apart stay apart.
    void lay_out(double side, Point origin);
    void lay_out(double side, Point origin, long long nx, long long ny);

    // 0 while the grid is not laid out.
    double side() const { return side_; }
    // Whether any cell exists: a grid of a size has all of them once laid
    // out, any other grid those that items were filed under.
    bool has_cells() const { return sized_ ? !dense_.empty() : !sparse_.empty(); }
    // The block of cells that exist: the whole grid of a size, otherwise the
    // least block round the cells made (empty while there are none).
    Block extent() const { return extent_; }

    // The column and the row of the cell a coordinate falls in, not yet a
    // key: floor((v - origin) / side), NaN or infinite where v is.
    double column(double x) const;
    double row(double y) const;
    // A column or row as a key, when it lies well inside the range of one
    // (|q| <= 2^52, where every step from it is exact and none overflows).
    static std::optional<long long> key(double q);

    // Files item `id` under every cell of the block (of a grid of a size:
    // cells of the grid), column by column; or keeps it apart.
    void add(std::size_t id, const Block& cells);
    void add_apart(std::size_t id);
    // Takes out an item filed under one cell, or kept apart: the last item
    // of that cell's list, or of the items apart, takes its place.
    void remove(std::size_t id);
    const std::vector<std::size_t>& apart() const { return apart_; }

    // Calls visit(id) for every item of the cells that lie k cells from the
    // cell (cx, cy) in the larger of the two directions, as far as they
    // exist: column by column from the left, each column from the bottom,
    // the items of a cell in their order. An item filed under several cells
    // is visited in each of them.
    template <class Visit>
    void visit_ring(long long cx, long long cy, long long k, Visit&& visit) const {
        const long long xa = std::max(extent_.x0, cx - k), xb = std::min(extent_.x1, cx + k);
        const long long ya = std::max(extent_.y0, cy - k), yb = std::min(extent_.y1, cy + k);
        auto cell = [&](long long x, long long y) {
            if (const std::vector<std::size_t>* items = find(x, y))
                for (std::size_t id : *items) visit(id);
        };
        for (long long x = xa; x <= xb; ++x) {
            if (x == cx - k || x == cx + k) {
                for (long long y = ya; y <= yb; ++y) cell(x, y);
                continue;
            }
            // A column between the ring's ends has only its bottom and top
            // cell in the ring (k > 0 here).
            if (cy - k >= extent_.y0 && cy - k <= extent_.y1) cell(x, cy - k);
            if (cy + k >= extent_.y0 && cy + k <= extent_.y1) cell(x, cy + k);
        }
    }

private:
    struct Cell {
        long long x, y;
        friend bool operator==(const Cell&, const Cell&) = default;
    };
    struct CellHash {
        std::size_t operator()(const Cell& c) const;
    };
    // Where an item filed under one cell, or apart, stands.
    struct Place {
        Cell cell{0, 0};
        std::size_t slot = 0;
        bool apart = false;
    };

    const std::vector<std::size_t>* find(long long x, long long y) const;
    std::vector<std::size_t>& list(const Cell& c);
    void place(std::size_t id, const Place& p);

    double side_ = 0.0;
    Point origin_{0.0, 0.0};
    bool sized_ = false;
    long long nx_ = 0;
    std::vector<std::vector<std::size_t>> dense_;                          // a grid of a size, row by row
    std::unordered_map<Cell, std::vector<std::size_t>, CellHash> sparse_;  // any other grid
    std::vector<std::size_t> apart_;
    std::vector<Place> places_;
    Block extent_{std::numeric_limits<long long>::max(), std::numeric_limits<long long>::max(),
                  std::numeric_limits<long long>::min(), std::numeric_limits<long long>::min()};
};

}  // namespace brenmil
