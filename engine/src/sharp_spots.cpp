#include "sharp_spots.h"

#include "fill.h"
#include "moffat_fit.h"
#include "plane.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace quorvel2 {

namespace {

// A spot stands this far above the ring around it, in noise sigmas: noise
// alone makes no such peak.
constexpr double kSpotSigma = 8.0;
// Its four neighbours hold less than this share of what the PSF would put on
// them around a star of the same peak.
constexpr double kSharper = 0.5;
// The spot's pixels are those joined to its peak that stand this far above
// the ring, within this radius.
constexpr double kEdgeSigma = 3.0;
constexpr int kReach = 3;

struct Found {
    std::vector<std::uint32_t> px;
};

// The median of the 16 pixels on the square ring at distance 2 from (x, y).
double ringLevel(const float *p, int w, int x, int y)
{
    std::array<float, 16> v{};
    int n = 0;
    for (int d = -2; d <= 2; ++d) {
        v[std::size_t(n++)] = p[std::size_t(y - 2) * w + x + d];
        v[std::size_t(n++)] = p[std::size_t(y + 2) * w + x + d];
    }
    for (int d = -1; d <= 1; ++d) {
        v[std::size_t(n++)] = p[std::size_t(y + d) * w + x - 2];
        v[std::size_t(n++)] = p[std::size_t(y + d) * w + x + 2];
    }
    std::nth_element(v.begin(), v.begin() + 8, v.end());
    return v[8];
}

} // namespace

std::vector<std::uint32_t> sharpSpots(const SharpSpotInput &in)
{
    const int W = in.w, H = in.h;
    // What the PSF puts on a pixel's four neighbours around a star centred on it.
    const double psfShare = moffat(1.0, alphaOf(in.fwhm, in.beta), in.beta);
    const double share = kSharper * psfShare;
    const std::size_t bands = std::size_t(std::max(0, H - 2 * kReach));
    std::vector<Found> found(bands);
    parallelFor(in.threads, bands, [&](std::size_t b0, std::size_t b1) {
        for (std::size_t b = b0; b < b1; ++b) {
            const int y = int(b) + kReach;
            for (int x = kReach; x < W - kReach; ++x) {
                const std::size_t k = std::size_t(y) * W + x;
                const float v = in.lum[k];
                if (in.skip && in.skip[k])
                    continue;
                // A strict maximum of its 3 x 3 neighbourhood (ties go to the first in raster order).
                bool top = true;
                for (int dy = -1; dy <= 1 && top; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const float o = in.lum[std::size_t(y + dy) * W + x + dx];
                        if ((dx || dy) && (o > v || (o == v && (dy < 0 || (dy == 0 && dx < 0))))) {
                            top = false;
                            break;
                        }
                    }
                if (!top)
                    continue;
                // How steeply the peak falls to its neighbours does not depend
                // on the ring's level, and the noise is at least the map's:
                // most of noise's own maxima fail this before the ring's
                // median is taken.  The slack keeps rounding from deciding.
                const float sum4 = in.lum[k - 1] + in.lum[k + 1] + in.lum[k - std::size_t(W)] + in.lum[k + std::size_t(W)];
                const double leastSigma = std::max(1e-12, in.sigmaAt(x, y));
                if (double(v) - 0.25 * sum4 < kSpotSigma * leastSigma * (1 - 1e-6))
                    continue;
                const double bg = ringLevel(in.lum, W, x, y), peak = v - bg;
                // In smooth, coarsely stored data the noise estimate falls to
                // the step's spread, and the steps themselves make bumps.
                const double sigma = std::max({1e-12, in.sigmaAt(x, y), in.stepAt ? in.stepAt(bg) : 0.0});
                if (peak < kSpotSigma * sigma)
                    continue;
                const double around =
                    0.25 * (in.lum[k - 1] + in.lum[k + 1] + in.lum[k - std::size_t(W)] + in.lum[k + std::size_t(W)]) - bg;
                // A spot falls off to its neighbours as steeply as it stands:
                // a small bump on a broad, smooth top of nebula does not.
                if (around >= share * peak || peak - around < kSpotSigma * sigma)
                    continue;
                // Its pixels: joined to the peak, above the ring, within reach.
                std::vector<std::uint32_t> px{std::uint32_t(k)};
                for (std::size_t i = 0; i < px.size(); ++i) {
                    const int cx = int(px[i] % std::uint32_t(W)), cy = int(px[i] / std::uint32_t(W));
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx) {
                            const int xx = cx + dx, yy = cy + dy;
                            if (std::abs(xx - x) > kReach || std::abs(yy - y) > kReach)
                                continue;
                            const std::uint32_t q = std::uint32_t(std::size_t(yy) * W + xx);
                            if (in.lum[q] - bg > kEdgeSigma * sigma && std::find(px.begin(), px.end(), q) == px.end())
                                px.push_back(q);
                        }
                }
                // Grown by a pixel: the spot's light spills a little beyond its
                // edge, though not past the image's (a spot may reach it).
                const std::size_t core = px.size();
                for (std::size_t i = 0; i < core; ++i) {
                    const int cx = int(px[i] % std::uint32_t(W)), cy = int(px[i] / std::uint32_t(W));
                    for (int yy = std::max(0, cy - 1); yy <= std::min(H - 1, cy + 1); ++yy)
                        for (int xx = std::max(0, cx - 1); xx <= std::min(W - 1, cx + 1); ++xx)
                            px.push_back(std::uint32_t(std::size_t(yy) * W + xx));
                }
                found[b].px.insert(found[b].px.end(), px.begin(), px.end());
            }
        }
    });
    std::vector<std::uint32_t> out;
    for (const Found &f : found)
        out.insert(out.end(), f.px.begin(), f.px.end());
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<float> mendedSpots(const std::function<float(std::uint32_t)> &at, int w, int h,
                               const std::vector<std::uint32_t> &spots, const std::function<double(int, int)> &noiseAt,
                               int channel)
{
    // A spot pixel never feeds another's median.
    std::vector<float> mended(spots.size());
    std::vector<float> ring;
    for (std::size_t i = 0; i < spots.size(); ++i) {
        const int x = int(spots[i] % std::uint32_t(w)), y = int(spots[i] / std::uint32_t(w));
        ring.clear();
        for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx) {
                const int xx = x + dx, yy = y + dy;
                if (std::max(std::abs(dx), std::abs(dy)) < 2 || xx < 0 || yy < 0 || xx >= w || yy >= h)
                    continue;
                const std::uint32_t q = std::uint32_t(std::size_t(yy) * w + xx);
                if (!std::binary_search(spots.begin(), spots.end(), q))
                    ring.push_back(at(q));
            }
        if (ring.empty()) {
            mended[i] = at(spots[i]);
            continue;
        }
        std::nth_element(ring.begin(), ring.begin() + std::ptrdiff_t(ring.size() / 2), ring.end());
        mended[i] = float(ring[ring.size() / 2] + noiseAt(x, y) * hashNoise(x, y, std::uint64_t(channel)));
    }
    return mended;
}

} // namespace quorvel2
