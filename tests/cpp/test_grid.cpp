// The grid index shared by the driver and the ordering: the cells of a ring
// and their order, against a plain scan of every cell.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

#include "common/grid.hpp"

using brenmil::GridIndex;

namespace {

// The items a ring should visit: every cell of the extent whose larger
// distance from (cx, cy) is k, column by column, each from the bottom.
std::vector<size_t> scanned(const std::vector<std::vector<std::vector<size_t>>>& cells, GridIndex::Block e,
                            long long cx, long long cy, long long k) {
    std::vector<size_t> out;
    for (long long x = e.x0; x <= e.x1; ++x)
        for (long long y = e.y0; y <= e.y1; ++y)
            if (std::max(std::llabs(x - cx), std::llabs(y - cy)) == k)
                for (size_t id : cells[static_cast<size_t>(x - e.x0)][static_cast<size_t>(y - e.y0)]) out.push_back(id);
    return out;
}

}  // namespace

TEST(Grid, RingsVisitTheirCellsInColumnOrderWithinTheExtent) {
    std::mt19937 rnd(5);
    for (bool sized : {true, false}) {
        GridIndex g;
        const long long nx = 7, ny = 5, x0 = sized ? 0 : -3, y0 = sized ? 0 : 2;
        if (sized) g.lay_out(2.0, {10.0, 20.0}, nx, ny);
        else g.lay_out(2.0, {0.0, 0.0});
        std::vector<std::vector<std::vector<size_t>>> cells(nx, std::vector<std::vector<size_t>>(ny));
        size_t id = 0;
        for (int n = 0; n < 60; ++n) {
            const long long x = x0 + static_cast<long long>(rnd() % nx), y = y0 + static_cast<long long>(rnd() % ny);
            g.add(id, {x, y, x, y});
            cells[static_cast<size_t>(x - x0)][static_cast<size_t>(y - y0)].push_back(id++);
        }
        // An item filed under a block stands in every cell of it.
        g.add(id, {x0 + 1, y0 + 1, x0 + 2, y0 + 3});
        for (long long x = x0 + 1; x <= x0 + 2; ++x)
            for (long long y = y0 + 1; y <= y0 + 3; ++y)
                cells[static_cast<size_t>(x - x0)][static_cast<size_t>(y - y0)].push_back(id);
        // The corners of a sparse grid's extent come from its items.
        g.add(++id, {x0, y0, x0, y0});
        cells[0][0].push_back(id);
        g.add(++id, {x0 + nx - 1, y0 + ny - 1, x0 + nx - 1, y0 + ny - 1});
        cells[nx - 1][ny - 1].push_back(id);

        const GridIndex::Block e = g.extent();
        EXPECT_EQ(e.x0, x0);
        EXPECT_EQ(e.y1, y0 + ny - 1);
        for (long long cx = x0 - 3; cx <= x0 + nx + 2; ++cx)
            for (long long cy = y0 - 3; cy <= y0 + ny + 2; ++cy)
                for (long long k = 0; k <= 12; ++k) {
                    std::vector<size_t> got;
                    g.visit_ring(cx, cy, k, [&](size_t i) { got.push_back(i); });
                    ASSERT_EQ(got, scanned(cells, e, cx, cy, k)) << sized << " " << cx << " " << cy << " " << k;
                }
    }
}

TEST(Grid, RemovalLetsTheLastItemOfItsListTakeItsPlace) {
    GridIndex g;
    g.lay_out(1.0, {0.0, 0.0}, 2, 1);
    for (size_t id = 0; id < 4; ++id) g.add(id, {0, 0, 0, 0});
    for (size_t id = 4; id < 7; ++id) g.add_apart(id);
    g.remove(1);
    g.remove(4);
    g.remove(3);  // moved into 1's place before
    std::vector<size_t> cell;
    g.visit_ring(0, 0, 0, [&](size_t i) { cell.push_back(i); });
    EXPECT_EQ(cell, (std::vector<size_t>{0, 2}));
    EXPECT_EQ(g.apart(), (std::vector<size_t>{6, 5}));
    EXPECT_TRUE(g.has_cells());
    EXPECT_FALSE(GridIndex().has_cells());
}

TEST(Grid, ColumnsAndKeys) {
    GridIndex g;
    g.lay_out(2.5, {-1.0, 4.0});
    EXPECT_EQ(g.column(-1.0), 0.0);
    EXPECT_EQ(g.column(-1.5), -1.0);
    EXPECT_EQ(g.row(9.0), 2.0);
    EXPECT_EQ(GridIndex::key(-7.0), -7);
    EXPECT_EQ(GridIndex::key(4503599627370496.0), 4503599627370496LL);
    EXPECT_FALSE(GridIndex::key(9007199254740992.0));
    EXPECT_FALSE(GridIndex::key(std::numeric_limits<double>::quiet_NaN()));
}
