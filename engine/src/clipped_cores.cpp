/*
 * Both functions grow blobs of clipped pixels from a seed through floodBlob. One measures the blob
 * nearest a place, flooding inside a bounded box; the other floods over the whole image and
 * gathers the blobs around saturated stars in one map. Neither changes the clipped map.
 */
#include "clipped_cores.h"

#include "flood.h"
#include "median.h"

#include <algorithm>
#include <cmath>

namespace quorvel2 {

namespace {

// A blob larger than this around the nearest clipped pixel is not one star's core.
constexpr int kMaxReach = 120;

} // namespace

ClippedBlob nearestClippedBlob(const PixelMap &clipped, int x, int y, int searchR)
{
    const int w = clipped.w, h = clipped.h;
    int sx = -1, sy = -1;
    double best = 1e30;
    for (int yy = std::max(0, y - searchR); yy <= std::min(h - 1, y + searchR); ++yy)
        for (int xx = std::max(0, x - searchR); xx <= std::min(w - 1, x + searchR); ++xx)
            if (clipped.v[std::size_t(yy) * w + xx]) {
                const double d = double(xx - x) * (xx - x) + double(yy - y) * (yy - y);
                // Squared distances rank the same as true ones; on a tie the first pixel in row
                // order stays the seed.
                if (d < best) {
                    best = d;
                    sx = xx;
                    sy = yy;
                }
            }
    if (sx < 0)
        return {};
    // The flood stays within 241 x 241 pixels, so a larger blob is measured only by its part in
    // this box.
    const PixelBox box{std::max(0, sx - kMaxReach), std::max(0, sy - kMaxReach), std::min(w - 1, sx + kMaxReach),
                       std::min(h - 1, sy + kMaxReach)};
    std::vector<int> xs, ys;
    std::vector<std::uint8_t> seen(box.area(), 0);
    floodBlob(clipped.v.data(), w, box, std::size_t(sy) * w + sx, seen, [&](std::size_t k) {
        xs.push_back(int(k % std::size_t(w)));
        ys.push_back(int(k / std::size_t(w)));
    });
    ClippedBlob blob;
    // 50 pixels give sqrt(50 / pi) = 3.99, so radius 4. Rounding up gives a single pixel radius 1,
    // which keeps 0 free to mean no blob.
    blob.radius = int(std::ceil(std::sqrt(double(xs.size()) / M_PI)));
    blob.cx = median(xs);
    blob.cy = median(ys);
    return blob;
}

std::vector<std::uint8_t> clippedCores(const PixelMap &clipped, const std::vector<Star> &stars, double fwhm)
{
    const int w = clipped.w, h = clipped.h;
    std::vector<std::uint8_t> core(clipped.v.size(), 0);
    const PixelBox image{0, 0, w - 1, h - 1};
    for (const Star &s : stars) {
        if (!s.accepted() || !s.saturated)
            continue;
        // With satRadius 4 and fwhm 3 the reach is 4 + 6 + 2 = 12 px.
        const double reach = s.satRadius + 2 * fwhm + 2;
        const int cx = int(std::lround(s.x)), cy = int(std::lround(s.y)), r = int(std::ceil(reach));
        for (int y = std::max(0, cy - r); y <= std::min(h - 1, cy + r); ++y)
            for (int x = std::max(0, cx - r); x <= std::min(w - 1, cx + r); ++x) {
                const std::size_t k = std::size_t(y) * w + x;
                // The result doubles as the flood's record of visited pixels, so a blob shared by
                // two stars is flooded once and the callback has nothing to do.
                if (clipped.v[k] && !core[k] && std::hypot(x - s.x, y - s.y) <= reach)
                    floodBlob(clipped.v.data(), w, image, k, core, [](std::size_t) {});
            }
    }
    return core;
}

} // namespace quorvel2
