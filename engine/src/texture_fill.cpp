/*
 * Finds an unflagged stretch near a region to fill and reads fine texture there, pixel by pixel.
 * findDonor gives one offset for the whole box, and borrowedTexture works at single places. Both
 * use kHalf, so inside a donor found with the same flags, no mean is cut short by the border or a
 * flagged pixel.
 */
#include "texture_fill.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace quorvel2 {

namespace {
// Half-side of the neighbourhood whose mean the texture is taken against:
// grain is finer, structure coarser.
constexpr int kHalf = 2;
} // namespace

TextureDonor findDonor(const std::uint8_t *bad, int w, int h, int x0, int y0, int x1, int y1)
{
    static constexpr std::array<std::array<int, 2>, 8> kDirs = {
        {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {-1, -1}, {1, -1}, {-1, 1}}};
    const int bw = x1 - x0 + 1, bh = y1 - y0 + 1;
    for (int reach = 1; reach <= 2; ++reach)
        for (const auto &d : kDirs) {
            // A box spanning columns 100 to 109 moves by 10 + 5 = 15 at reach 1, so the columns
            // read start at 113, clear of the region.
            const int dx = d[0] * reach * (bw + 2 * kHalf + 1), dy = d[1] * reach * (bh + 2 * kHalf + 1);
            // The donor box and the neighbourhoods its high-pass reads.
            const int ax = x0 + dx - kHalf, ay = y0 + dy - kHalf, bx = x1 + dx + kHalf, by = y1 + dy + kHalf;
            if (ax < 0 || ay < 0 || bx >= w || by >= h)
                continue;
            bool clean = true;
            for (int y = ay; y <= by && clean; ++y)
                for (int x = ax; x <= bx; ++x)
                    if (bad[std::size_t(y) * w + x]) {
                        clean = false;
                        break;
                    }
            if (clean)
                return {true, dx, dy};
        }
    return {};
}

double borrowedTexture(const Plane &p, const std::uint8_t *bad, int x, int y, double limit)
{
    double sum = 0;
    int n = 0;
    for (int yy = std::max(0, y - kHalf); yy <= std::min(p.h - 1, y + kHalf); ++yy)
        for (int xx = std::max(0, x - kHalf); xx <= std::min(p.w - 1, x + kHalf); ++xx)
            if (!bad[std::size_t(yy) * p.w + xx]) {
                sum += p.at(xx, yy);
                ++n;
            }
    // Without an unflagged neighbour there is no mean to divide out, and a flagged pixel has no
    // texture even among clean ones.
    if (n == 0 || bad[std::size_t(y) * p.w + x])
        return std::numeric_limits<double>::quiet_NaN();
    const double t = p.at(x, y) - sum / n;
    return std::fabs(t) <= limit ? t : std::numeric_limits<double>::quiet_NaN();
}

} // namespace quorvel2
