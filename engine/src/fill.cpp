/*
 * Fills unknown pixels from the known ones around them, coarse to fine, and supplies repeatable
 * noise. pushPull averages the window down by halves, recursing until a level is a single pixel or
 * has no unknown left; on the way back up each finer level is blended with its filled parent. Both
 * buffers are changed in place. hashNoise keeps no state, so calls may come in any order and from
 * several threads.
 */
#include "fill.h"

#include <algorithm>
#include <cmath>

namespace quorvel2 {

double hashNoise(std::uint64_t x, std::uint64_t y, std::uint64_t c)
{
    // Two uniform numbers from a hash of the pixel position, then Box-Muller.
    auto mix = [](std::uint64_t z) {
        z += 0x9e3779b97f4a7c15ULL;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    };
    const std::uint64_t a = mix(x * 0x100000001b3ULL ^ mix(y * 31 + c));
    const std::uint64_t b = mix(a);
    // The half step keeps u1 above 0, so its logarithm stays finite. The shift by 11 leaves 53
    // bits, hence the division by 2^53.
    const double u1 = (double(a >> 11) + 0.5) / 9007199254740992.0;
    const double u2 = double(b >> 11) / 9007199254740992.0;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2);
}

void pushPull(std::vector<float> &v, std::vector<float> &wt, int w, int h)
{
    if (w <= 1 && h <= 1)
        return;
    const int w2 = (w + 1) / 2, h2 = (h + 1) / 2;
    std::vector<float> cv(std::size_t(w2) * h2, 0.f), cw(std::size_t(w2) * h2, 0.f);
    bool anyUnknown = false;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float ww = wt[std::size_t(y) * w + x];
            if (ww < 1)
                anyUnknown = true;
            cv[std::size_t(y / 2) * w2 + x / 2] += ww * v[std::size_t(y) * w + x];
            cw[std::size_t(y / 2) * w2 + x / 2] += ww;
        }
    if (!anyUnknown)
        return;
    for (std::size_t i = 0; i < cv.size(); ++i) {
        if (cw[i] > 0)
            cv[i] /= cw[i];
        // Four known pixels add up to weight 4, which the cap turns into plain 1. A cell of weight
        // 0 stays unknown for the coarser level to fill.
        cw[i] = std::min(cw[i], 1.f);
    }
    pushPull(cv, cw, w2, h2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t i = std::size_t(y) * w + x;
            if (wt[i] >= 1)
                continue;
            // Bilinear sample of the coarser level.
            const double fx = std::clamp((x + 0.5) / 2.0 - 0.5, 0.0, double(w2 - 1));
            // Row 3 of a tall window maps to 3.5 / 2 - 0.5 = 1.25, a quarter of the way from cell
            // 1 to cell 2. The clamp holds border rows on the outermost cells.
            const double fy = std::clamp((y + 0.5) / 2.0 - 0.5, 0.0, double(h2 - 1));
            const int ix = int(fx), iy = int(fy);
            const int jx = std::min(ix + 1, w2 - 1), jy = std::min(iy + 1, h2 - 1);
            const double ax = fx - ix, ay = fy - iy;
            const double up = (cv[std::size_t(iy) * w2 + ix] * (1 - ax) + cv[std::size_t(iy) * w2 + jx] * ax) * (1 - ay) +
                              (cv[std::size_t(jy) * w2 + ix] * (1 - ax) + cv[std::size_t(jy) * w2 + jx] * ax) * ay;
            v[i] = float(wt[i] * v[i] + (1 - wt[i]) * up);
            wt[i] = 1;
        }
}

} // namespace quorvel2
