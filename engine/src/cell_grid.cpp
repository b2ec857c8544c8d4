/*
 * Buckets ids by square cells so that a lookup visits just the cells its box touches. An id is
 * entered in each cell its reach overlaps, and query gathers and deduplicates them. PointIndex
 * stores points with no reach and tests true distances on what the cells yield.
 */
#include "cell_grid.h"

#include <algorithm>
#include <cmath>

namespace quorvel2 {

CellGrid::CellGrid(int w, int h)
    : columns_((w + kCell - 1) / kCell), rows_((h + kCell - 1) / kCell), cells_(std::size_t(columns_) * rows_)
{
}

// Coordinates outside the image fall into the border cells, for adding and querying alike, so such
// points can still be found.
int CellGrid::column(int x) const { return std::clamp(x / kCell, 0, columns_ - 1); }
int CellGrid::row(int y) const { return std::clamp(y / kCell, 0, rows_ - 1); }

void CellGrid::add(int id, double x, double y, double reach)
{
    const int x0 = column(int(x - reach)), x1 = column(int(x + reach));
    const int y0 = row(int(y - reach)), y1 = row(int(y + reach));
    for (int gy = y0; gy <= y1; ++gy)
        for (int gx = x0; gx <= x1; ++gx)
            cells_[std::size_t(gy) * columns_ + gx].push_back(id);
}

void CellGrid::query(int x0, int y0, int x1, int y1, std::vector<int> &out) const
{
    out.clear();
    any(x0, y0, x1, y1, [&](int id) {
        out.push_back(id);
        return false;
    });
    // An id spanning several cells turns up once per cell; sorting brings the repeats together for
    // unique and leaves the result in ascending order.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

void PointIndex::add(double x, double y)
{
    // The id is the point's index, so it is taken before the push_back.
    grid_.add(int(points_.size()), x, y, 0.0);
    points_.push_back({x, y});
}

// The cells give a superset, so `near` decides on the exact distance. The point with index
// `except` is passed over, which lets a stored point ask about the others.
template <class Near>
bool PointIndex::anyNear(double x, double y, double radius, int except, Near &&near) const
{
    // Every point within the radius lies in the cells of this box.
    const int x0 = int(std::floor(x - radius)), x1 = int(std::ceil(x + radius));
    const int y0 = int(std::floor(y - radius)), y1 = int(std::ceil(y + radius));
    return grid_.any(x0, y0, x1, y1, [&](int id) {
        const auto &p = points_[std::size_t(id)];
        return id != except && near(std::hypot(p[0] - x, p[1] - y));
    });
}

bool PointIndex::anyWithin(double x, double y, double radius, int except) const
{
    return anyNear(x, y, radius, except, [radius](double d) { return d <= radius; });
}

// Strict, unlike anyWithin: with radius 5, a point offset by (3, 4) counts there but not here.
bool PointIndex::anyCloser(double x, double y, double radius, int except) const
{
    return anyNear(x, y, radius, except, [radius](double d) { return d < radius; });
}

} // namespace quorvel2
