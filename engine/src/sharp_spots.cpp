#include "sharp_spots.h"

#include "fill.h"
#include "moffat_fit.h"
#include "plane.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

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

// The median of the pixels of the image on the square ring at distance 2
// from (x, y): 16 of them, fewer by the image's edge.  NaN when fewer than
// kLeastRing lie on the image.
constexpr int kLeastRing = 5;
double ringLevel(const float *p, int w, int h, int x, int y)
{
    std::array<float, 16> v{};
    int n = 0;
    const auto take = [&](int xx, int yy) {
        if (xx >= 0 && yy >= 0 && xx < w && yy < h)
            v[std::size_t(n++)] = p[std::size_t(yy) * w + xx];
    };
    for (int d = -2; d <= 2; ++d) {
        take(x + d, y - 2);
        take(x + d, y + 2);
    }
    for (int d = -1; d <= 1; ++d) {
        take(x - 2, y + d);
        take(x + 2, y + d);
    }
    if (n < kLeastRing)
        return std::nan("");
    std::nth_element(v.begin(), v.begin() + n / 2, v.begin() + n);
    return v[std::size_t(n / 2)];
}

// The pixels of the spot peaking at (x, y), grown by a pixel, into `px`;
// empty when there is none.  Away from the image's edge (`Edge` false)
// every pixel read lies on the image; by the edge, only those on it are.
template <bool Edge>
void spotAt(const SharpSpotInput &in, int x, int y, double share, std::vector<std::uint32_t> &px)
{
    const int W = in.w, H = in.h;
    const auto on = [&](int xx, int yy) { return !Edge || (xx >= 0 && yy >= 0 && xx < W && yy < H); };
    const std::size_t k = std::size_t(y) * W + x;
    const float v = in.lum[k];
    if (in.skip && in.skip[k])
        return;
    // A strict maximum of its 3 x 3 neighbourhood (ties go to the first in raster order).
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            if ((!dx && !dy) || !on(x + dx, y + dy))
                continue;
            const float o = in.lum[std::size_t(y + dy) * W + x + dx];
            if (o > v || (o == v && (dy < 0 || (dy == 0 && dx < 0))))
                return;
        }
    // How steeply the peak falls to its neighbours does not depend on the
    // ring's level, and the noise is at least the map's: most of noise's own
    // maxima fail this before the ring's median is taken.  The slack keeps
    // rounding from deciding.
    double sum4 = 0;
    int n4 = 0;
    for (const auto &[dx, dy] : {std::pair{-1, 0}, std::pair{1, 0}, std::pair{0, -1}, std::pair{0, 1}})
        if (on(x + dx, y + dy)) {
            sum4 += in.lum[std::size_t(y + dy) * W + x + dx];
            ++n4;
        }
    const double near = sum4 / std::max(1, n4);
    const double leastSigma = std::max(1e-12, in.sigmaAt(x, y));
    if (double(v) - near < kSpotSigma * leastSigma * (1 - 1e-6))
        return;
    const double bg = ringLevel(in.lum, W, H, x, y), peak = v - bg;
    if (!(peak == peak))
        return;
    // In smooth, coarsely stored data the noise estimate falls to the
    // step's spread, and the steps themselves make bumps.
    const double sigma = std::max({1e-12, in.sigmaAt(x, y), in.stepAt ? in.stepAt(bg) : 0.0});
    if (peak < kSpotSigma * sigma)
        return;
    // A spot falls off to its neighbours as steeply as it stands: a small
    // bump on a broad, smooth top of nebula does not.
    const double around = near - bg;
    if (around >= share * peak || peak - around < kSpotSigma * sigma)
        return;
    // Its pixels: joined to the peak, above the ring, within reach.
    px.assign(1, std::uint32_t(k));
    for (std::size_t i = 0; i < px.size(); ++i) {
        const int cx = int(px[i] % std::uint32_t(W)), cy = int(px[i] / std::uint32_t(W));
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int xx = cx + dx, yy = cy + dy;
                if (std::abs(xx - x) > kReach || std::abs(yy - y) > kReach || !on(xx, yy))
                    continue;
                const std::uint32_t q = std::uint32_t(std::size_t(yy) * W + xx);
                if (in.lum[q] - bg > kEdgeSigma * sigma && std::find(px.begin(), px.end(), q) == px.end())
                    px.push_back(q);
            }
    }
    // Grown by a pixel: the spot's light spills a little beyond its edge,
    // though not past the image's.
    const std::size_t core = px.size();
    for (std::size_t i = 0; i < core; ++i) {
        const int cx = int(px[i] % std::uint32_t(W)), cy = int(px[i] / std::uint32_t(W));
        for (int yy = std::max(0, cy - 1); yy <= std::min(H - 1, cy + 1); ++yy)
            for (int xx = std::max(0, cx - 1); xx <= std::min(W - 1, cx + 1); ++xx)
                px.push_back(std::uint32_t(std::size_t(yy) * W + xx));
    }
}

} // namespace

std::vector<std::uint32_t> sharpSpots(const SharpSpotInput &in)
{
    const int W = in.w, H = in.h;
    // What the PSF puts on a pixel's four neighbours around a star centred on it.
    const double psfShare = moffat(1.0, alphaOf(in.fwhm, in.beta), in.beta);
    const double share = kSharper * psfShare;
    std::vector<Found> found(std::size_t(std::max(0, H)));
    parallelFor(in.threads, found.size(), [&](std::size_t b0, std::size_t b1) {
        std::vector<std::uint32_t> px;
        for (std::size_t b = b0; b < b1; ++b) {
            const int y = int(b);
            // Within reach of the image's edge the pixels read are checked.
            const bool edgeRow = y < kReach || y >= H - kReach;
            for (int x = 0; x < W; ++x) {
                px.clear();
                if (edgeRow || x < kReach || x >= W - kReach)
                    spotAt<true>(in, x, y, share, px);
                else
                    spotAt<false>(in, x, y, share, px);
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
