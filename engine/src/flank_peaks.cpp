#include "flank_peaks.h"

#include "cell_grid.h"
#include "quad_blind_filter.h"

#include <algorithm>
#include <cmath>

namespace quorvel2 {

std::vector<Peak> flankPeaks(const Plane &L, const std::vector<Peak> &known, const NoiseMap &noise,
                             const DetectionSetup &setup, double threshold, int threads)
{
    // Noise blurs a faint star's top: its roundness scatters well below 1.
    constexpr double kRoundness = 0.5;
    const double sPsf = setup.filterSigma;
    const int W = L.w, H = L.h;
    // The filter's box reaches four sigma: most of a star's light, and
    // little enough that the background in it is close to a quadratic.
    constexpr double kReachSigmas = 4.0;
    const int R = std::max(3, int(std::ceil(kReachSigmas * sPsf)));
    if (W <= 2 * R + 2 || H <= 2 * R + 2)
        return {};
    const QuadBlindFilter filter(sPsf, R);
    Plane Q;
    filter.apply(L, Q, threads);
    const auto found = findPeaks(Q, noise, filter.gain() * setup.correlation, threshold, setup.peakRadius, threads);
    // A flank peak this close (px, filter sigmas) to a known peak is that source again.
    constexpr double kKnownNear = 2.0, kKnownSigmas = 1.4;
    const double near = std::max(kKnownNear, kKnownSigmas * sPsf);
    PointIndex knownAt(W, H);
    for (const Peak &pk : known)
        knownAt.add(pk.x, pk.y);
    std::vector<Peak> out;
    for (const Peak &pk : found)
        if (pk.x >= R && pk.y >= R && pk.x < W - R && pk.y < H - R && !knownAt.anyWithin(pk.x, pk.y, near) &&
            roundness(Q, pk.x, pk.y) >= kRoundness)
            out.push_back(pk);
    return out;
}

} // namespace quorvel2
