// Look-ups of what lies near a place on the image: a grid of square cells,
// each listing the items whose box reaches into it.
#pragma once

#include <array>
#include <vector>

namespace quorvel2 {

class CellGrid {
public:
    // Cells this many pixels on a side: about the reach of a typical star's
    // light, so that a look-up around one star sees a few cells.
    static constexpr int kCell = 32;

    CellGrid(int w, int h);

    // Lists item `id` in every cell that the square of half-side `reach`
    // around (x, y) touches.
    void add(int id, double x, double y, double reach);
    // The items listed in the cells that the box [x0, x1] x [y0, y1] touches,
    // in ascending order, without repeats.
    void query(int x0, int y0, int x1, int y1, std::vector<int> &out) const;
    // Calls fn(id) on every item listed in a cell that the box touches, as
    // often as it is listed there; true as soon as fn returns true.
    template <class Fn>
    bool any(int x0, int y0, int x1, int y1, Fn &&fn) const
    {
        for (int gy = row(y0); gy <= row(y1); ++gy)
            for (int gx = column(x0); gx <= column(x1); ++gx)
                for (int id : cells_[std::size_t(gy) * columns_ + gx])
                    if (fn(id))
                        return true;
        return false;
    }

    int columns() const { return columns_; }

private:
    int column(int x) const;
    int row(int y) const;

    int columns_ = 1, rows_ = 1;
    std::vector<std::vector<int>> cells_;
};

// Places on the image (peaks, stars), for asking whether one lies near another place.
class PointIndex {
public:
    PointIndex(int w, int h) : grid_(w, h) {}
    // Adds a point; its id is the number of points added before it.
    void add(double x, double y);
    // Whether a point other than `except` lies within `radius` of (x, y), the
    // radius included (anyWithin) or not (anyCloser).
    bool anyWithin(double x, double y, double radius, int except = -1) const;
    bool anyCloser(double x, double y, double radius, int except = -1) const;

private:
    template <class Near>
    bool anyNear(double x, double y, double radius, int except, Near &&near) const;

    CellGrid grid_;
    std::vector<std::array<double, 2>> points_;
};

} // namespace quorvel2
