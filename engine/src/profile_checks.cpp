#include "profile_checks.h"

#include "median.h"
#include "sectors.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace quorvel2 {

bool lacksWings(const Window &win, const FitResult &f, double beta, double sigma, double margin, bool curved)
{
    constexpr double kSmoothBeta = 20.0; // a Moffat this steep is nearly a Gaussian
    constexpr double kClearly = 9.0; // chi-square margin, in noise units: three sigma
    const double fw = fwhmOf(f.alpha, beta);
    const FitResult psf = fitMoffat(win, f.x, f.y, f.alpha, beta, true, false, 10, margin, curved);
    const FitResult smooth = fitMoffat(win, f.x, f.y, alphaOf(fw, kSmoothBeta), kSmoothBeta, true, false, 10, margin, curved);
    return psf.ok && smooth.ok && (psf.chi2 - smooth.chi2) / (sigma * sigma) > kClearly;
}

// A clipped area is a star's core when the light around it falls off as the
// star's profile does.  Clipped nebula (a bright core past full scale) falls
// off far more slowly: with the profile fitted to it, more light is left over
// just outside the clipped area than the profile itself puts there.  The
// ring is judged in sectors, and the typical sector decides, so a bright
// neighbour on one side does not make a clipped star look like nebula.
bool clippedLikeStar(const Window &win, const FitResult &f, double beta, int satRadius, double fw, double margin)
{
    constexpr double kLeftOver = 1.0; // left-over light, as a share of the profile's, that no star leaves
    constexpr int kSectors = 8;
    constexpr double kRingFwhms = 2.0; // the ring reaches this many PSF widths past the clipped area
    const double r0 = satRadius, r1 = satRadius + kRingFwhms * fw;
    // The profile refitted over a plane, in the part of the window the ring needs.
    Window ring;
    ring.x0 = std::max(win.x0, int(std::floor(f.x - r1)) - 1);
    ring.y0 = std::max(win.y0, int(std::floor(f.y - r1)) - 1);
    ring.w = std::min(win.x0 + win.w, int(std::ceil(f.x + r1)) + 2) - ring.x0;
    ring.h = std::min(win.y0 + win.h, int(std::ceil(f.y + r1)) + 2) - ring.y0;
    if (ring.w < 3 || ring.h < 3)
        return false;
    ring.d.resize(std::size_t(ring.w) * ring.h);
    ring.wt.resize(ring.d.size());
    for (int j = 0; j < ring.h; ++j)
        for (int i = 0; i < ring.w; ++i) {
            const std::size_t from = std::size_t(ring.y0 - win.y0 + j) * win.w + (ring.x0 - win.x0 + i);
            ring.d[std::size_t(j) * ring.w + i] = win.d[from];
            ring.wt[std::size_t(j) * ring.w + i] = win.wt[from];
        }
    const FitResult g = fitMoffat(ring, f.x, f.y, f.alpha, beta, false, false, 10, margin);
    if (!g.ok || !(g.amp > 0))
        return false;
    // fitMoffat measures the plane from the window's centre.
    const double ox = ring.x0 + 0.5 * ring.w, oy = ring.y0 + 0.5 * ring.h;
    std::array<double, kSectors> left{}, light{};
    for (int j = 0; j < ring.h; ++j)
        for (int i = 0; i < ring.w; ++i) {
            const std::size_t l = std::size_t(j) * ring.w + i;
            const double px = ring.x0 + i, py = ring.y0 + j;
            const double r2 = ellR2(px - g.x, py - g.y, g.e1, g.e2);
            if (ring.wt[l] <= 0 || r2 < r0 * r0 || r2 > r1 * r1)
                continue;
            const int k = sectorOf(px - g.x, py - g.y, kSectors);
            const double m = g.amp * moffat(r2, g.alpha, beta);
            const double bg = g.b0 + g.bx * (px - ox) + g.by * (py - oy);
            left[k] += std::fabs(ring.d[l] - bg - m);
            light[k] += m;
        }
    std::vector<double> ratios;
    for (int k = 0; k < kSectors; ++k)
        if (light[k] > 0)
            ratios.push_back(left[k] / light[k]);
    if (ratios.empty())
        return false;
    return lowerMedian(ratios) <= kLeftOver;
}

} // namespace quorvel2
