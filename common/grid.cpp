/*
 * Files item numbers under square cells held in a dense array or a hash map, as the lay_out
 * overload called decides. Each filing also records the item's cell and slot, so remove finds it
 * without a search. Laying out comes before column and row, which divide by the side.
 */
#include "common/grid.hpp"

#include <cmath>
#include <functional>

namespace brenmil {

void GridIndex::lay_out(double side, Point origin) {
    side_ = side;
    origin_ = origin;
    sized_ = false;
}

void GridIndex::lay_out(double side, Point origin, long long nx, long long ny) {
    side_ = side;
    origin_ = origin;
    sized_ = true;
    nx_ = nx;
    dense_.assign(static_cast<std::size_t>(nx * ny), {});
    extent_ = {0, 0, nx - 1, ny - 1};
}

double GridIndex::column(double x) const { return std::floor((x - origin_.x) / side_); }
double GridIndex::row(double y) const { return std::floor((y - origin_.y) / side_); }

std::optional<long long> GridIndex::key(double q) {
    constexpr double kKeyMax = 4503599627370496.0;  // 2**52
    // Written as a negation so that NaN, which fails every comparison, is refused too; the cast
    // below then cannot overflow.
    if (!(std::fabs(q) <= kKeyMax)) return std::nullopt;
    return static_cast<long long>(q);
}

std::size_t GridIndex::CellHash::operator()(const Cell& c) const {
    const std::size_t hx = std::hash<long long>{}(c.x), hy = std::hash<long long>{}(c.y);
    return hx ^ (hy + 0x9e3779b97f4a7c15ULL + (hx << 6) + (hx >> 2));
}

const std::vector<std::size_t>* GridIndex::find(long long x, long long y) const {
    // Unchecked: the cell must lie in the grid, as visit_ring ensures by clipping to extent_. With
    // nx_ = 4, cell (1, 2) is entry 9.
    if (sized_) return &dense_[static_cast<std::size_t>(y * nx_ + x)];
    auto it = sparse_.find({x, y});
    return it == sparse_.end() ? nullptr : &it->second;
}

std::vector<std::size_t>& GridIndex::list(const Cell& c) {
    if (sized_) return dense_[static_cast<std::size_t>(c.y * nx_ + c.x)];
    return sparse_[c];
}

void GridIndex::place(std::size_t id, const Place& p) {
    if (id >= places_.size()) places_.resize(id + 1);
    places_[id] = p;
}

void GridIndex::add(std::size_t id, const Block& cells) {
    // An empty block must not reach the widening of extent_ below.
    if (cells.x0 > cells.x1 || cells.y0 > cells.y1) return;
    for (long long x = cells.x0; x <= cells.x1; ++x)
        for (long long y = cells.y0; y <= cells.y1; ++y) {
            std::vector<std::size_t>& l = list({x, y});
            // The slot is the list's length before the push; an item filed under several cells
            // keeps only the last place.
            place(id, {{x, y}, l.size(), false});
            l.push_back(id);
        }
    if (!sized_) {
        extent_.x0 = std::min(extent_.x0, cells.x0), extent_.x1 = std::max(extent_.x1, cells.x1);
        extent_.y0 = std::min(extent_.y0, cells.y0), extent_.y1 = std::max(extent_.y1, cells.y1);
    }
}

void GridIndex::add_apart(std::size_t id) {
    place(id, {{0, 0}, apart_.size(), true});
    apart_.push_back(id);
}

void GridIndex::remove(std::size_t id) {
    const Place p = places_[id];
    std::vector<std::size_t>& l = p.apart ? apart_ : list(p.cell);
    const std::size_t last = l.back();
    // Taking 4 out of [4, 7, 9] leaves [9, 7], with slot 0 for item 9.
    l[p.slot] = last;
    places_[last].slot = p.slot;
    l.pop_back();
}

}  // namespace brenmil
