// Sectors of a turn around a point: rings of light are judged sector by
// sector, so that a neighbour, a spike or a filament spoils a few of them
// and not the ring.
#pragma once

#include <algorithm>
#include <cmath>

namespace quorvel2 {

// Which of `sectors` equal sectors, counted from the negative x axis, the
// offset (dx, dy) points into.
inline int sectorOf(double dx, double dy, int sectors)
{
    const double turn = std::atan2(dy, dx) / (2 * M_PI) + 0.5;
    return std::min(sectors - 1, int(turn * sectors));
}

} // namespace quorvel2
