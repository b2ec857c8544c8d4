#include "second_look.h"

#include "cell_grid.h"
#include "debug_log.h"
#include "detection_image.h"
#include "first_look.h"

#include <algorithm>
#include <cmath>

namespace quorvel2 {

namespace {

// A second-look peak this close to a first-look candidate (px, and PSF
// widths) is that candidate again.
constexpr double kKnownNear = 1.5, kKnownFwhms = 0.6;

} // namespace

Plane withoutStars(const Plane &lum, const std::vector<Star> &stars, double beta, int threads)
{
    const int W = lum.w, H = lum.h;
    const CellGrid grid = starGrid(stars, W, H);
    Plane resid = Plane::unfilled(W, H);
    parallelFor(threads, std::size_t(H), [&](std::size_t y0, std::size_t y1) {
        std::vector<int> nb;
        std::vector<double> m(std::size_t(CellGrid::kCell));
        std::vector<float> prof(std::size_t(CellGrid::kCell));
        for (std::size_t y = y0; y < y1; ++y)
            for (int gx = 0; gx < grid.columns(); ++gx) {
                const int x0 = gx * CellGrid::kCell, x1 = std::min(W, x0 + CellGrid::kCell) - 1;
                grid.query(x0, int(y), x1, int(y), nb);
                std::fill(m.begin(), m.begin() + (x1 - x0 + 1), 0.0);
                for (int j : nb) {
                    const Star &s = stars[j];
                    forStarRow(s, beta, int(y), x0, x1, prof.data(), [&](int x, double v) { m[x - x0] += s.amp * v; });
                }
                for (int x = x0; x <= x1; ++x)
                    resid.at(x, int(y)) = float(lum.at(x, int(y)) - m[x - x0]);
            }
    });
    return resid;
}

std::vector<Peak> secondLook(const SecondLookInput &in)
{
    const int W = in.luminance.w, H = in.luminance.h;
    Plane detection;
    {
        const Plane resid = withoutStars(in.luminance, in.stars, in.beta, in.threads);
        detectionImage(resid, in.noise, in.setup.backgroundScale, in.threads, detection);
    }
    auto more = matchedPeaks(std::move(detection), in.noise, in.setup, in.threshold, in.threads);
    dropFillMade(more, in.blank, W, H, in.fwhm);
    // Only peaks away from every first-look candidate are new: the others
    // were fitted already (and a rejected knot stays rejected).  A star
    // taken is where its fit put it, any other candidate at its peak.
    PointIndex seen(W, H);
    for (std::size_t j = 0; j < in.peaks.size(); ++j) {
        const Star &s = in.stars[j];
        seen.add(s.accepted() ? s.x : in.peaks[j].x, s.accepted() ? s.y : in.peaks[j].y);
    }
    const double near = std::max(kKnownNear, kKnownFwhms * in.fwhm);
    std::vector<Peak> fresh;
    for (const Peak &pk : more)
        if (!seen.anyCloser(pk.x, pk.y, near))
            fresh.push_back(pk);
    debugLog("second look: %zu peaks, %zu new\n", more.size(), fresh.size());
    return fresh;
}

} // namespace quorvel2
