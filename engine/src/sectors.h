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
    // Eight sectors are the eighths of a turn between the axes and the
    // diagonals, told apart by signs and sizes alone wherever the offset is
    // clearly inside one: profiles take this for every pixel they read.  On
    // and right beside a boundary the arc tangent decides, as for any count.
    if (sectors == 8) {
        const double ax = std::fabs(dx), ay = std::fabs(dy), tie = 1e-9 * (ax + ay);
        if (ax > tie && ay > tie && std::fabs(ax - ay) > tie) {
            const bool wide = ax > ay; // nearer the x axis than the diagonal
            if (dy < 0)
                return dx < 0 ? (wide ? 0 : 1) : (wide ? 3 : 2);
            return dx > 0 ? (wide ? 4 : 5) : (wide ? 7 : 6);
        }
    }
    const double turn = std::atan2(dy, dx) / (2 * M_PI) + 0.5;
    return std::min(sectors - 1, int(turn * sectors));
}

} // namespace quorvel2
