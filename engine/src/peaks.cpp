#include "peaks.h"

#include "blur.h"

#include <algorithm>
#include <cmath>

namespace quorvel2 {

std::vector<Peak> findPeaks(const Plane &F, const NoiseMap &nm, double noiseGain, double k, int rad, int threads)
{
    const int w = F.w, h = F.h;
    // Bands of rows, each worker's share of the peaks found in order.
    constexpr int kBand = 32;
    const std::size_t bands = std::size_t((h + kBand - 1) / kBand);
    std::vector<std::vector<Peak>> found(bands);
    parallelFor(threads, bands, [&](std::size_t b0, std::size_t b1) {
        for (std::size_t b = b0; b < b1; ++b)
            for (int y = int(b) * kBand; y < std::min(h, int(b) * kBand + kBand); ++y) {
                // The noise between two rows of the map never falls below
                // their lowest value: most pixels fail against that bound,
                // and only the rest need the noise at their own place.
                const double floorY = nm.rowFloor(y);
                for (int x = 0; x < w; ++x) {
                    const float v = F.at(x, y);
                    if (v <= k * noiseGain * floorY)
                        continue;
                    // Most pixels above that bound lose to a neighbour: that
                    // test is cheaper than the noise at their own place.
                    bool best = true;
                    for (int dy = -rad; dy <= rad && best; ++dy)
                        for (int dx = -rad; dx <= rad; ++dx) {
                            if (!dx && !dy)
                                continue;
                            const int xx = x + dx, yy = y + dy;
                            if (xx < 0 || yy < 0 || xx >= w || yy >= h)
                                continue;
                            const float o = F.at(xx, yy);
                            // Ties go to the first pixel in raster order, so a flat top gives one peak.
                            if (o > v || (o == v && (dy < 0 || (dy == 0 && dx < 0)))) {
                                best = false;
                                break;
                            }
                        }
                    if (best && v > k * noiseGain * nm.at(x, y))
                        found[b].push_back({x, y, v});
                }
            }
    });
    std::vector<Peak> all;
    for (auto &f : found)
        all.insert(all.end(), f.begin(), f.end());
    return all;
}

double roundness(const Plane &F, int x, int y)
{
    const double c0 = F.at(x, y);
    const double fxx = F.at(x + 1, y) + F.at(x - 1, y) - 2 * c0;
    const double fyy = F.at(x, y + 1) + F.at(x, y - 1) - 2 * c0;
    const double fxy = 0.25 * (F.at(x + 1, y + 1) - F.at(x + 1, y - 1) - F.at(x - 1, y + 1) + F.at(x - 1, y - 1));
    const double half = 0.5 * (fxx + fyy);
    const double disc = std::sqrt(std::max(0.0, 0.25 * (fxx - fyy) * (fxx - fyy) + fxy * fxy));
    const double steep = half - disc, shallow = half + disc;
    return steep < 0 && shallow < 0 ? shallow / steep : -1.0;
}

std::vector<Peak> matchedPeaks(Plane detection, const NoiseMap &noise, const DetectionSetup &setup, double threshold,
                               int threads)
{
    Plane F;
    gaussBlur(detection, F, setup.filterSigma, threads);
    detection = Plane(); // done with: the peak search needs the memory more
    return findPeaks(F, noise, gaussNoiseGain(setup.filterSigma) * setup.correlation, threshold, setup.peakRadius, threads);
}

} // namespace quorvel2
