/*
 * Finds sharp spots in the luminance, mends those pixels in each working channel, then rebuilds
 * the luminance there from the mended channels.
 */
#include "spot_mending.h"

#include "debug_log.h"
#include "sharp_spots.h"

#include <cmath>

namespace quorvel2 {

std::vector<std::uint32_t> mendSharpSpots(const SpotMendingInput &in, WorkingPlanes &work)
{
    Plane &lum = work.luminance;
    const int W = lum.w, H = lum.h, C = int(work.channels.size());
    SharpSpotInput si;
    si.lum = lum.v.data();
    si.skip = in.unseen.flags;
    si.w = W;
    si.h = H;
    si.fwhm = in.psf.fwhm;
    si.beta = in.psf.beta;
    si.sigmaAt = [&](double x, double y) { return double(in.noise.at(x, y)); };
    // The quantisation noise is the step's spread, which is a twelfth of its square.
    si.stepAt = [&](double level) { return in.quantisation.at(float(level)) * std::sqrt(12.0); };
    si.threads = in.threads;
    // Found once, before any pixel changes, so the channels are all mended at the same places.
    const std::vector<std::uint32_t> spots = sharpSpots(si);
    for (int c = 0; c < C; ++c)
        mendSpots(work.channels[c].v.data(), W, H, spots,
                  [&](int x, int y) { return double(in.channelNoise[c].at(x, y)); }, c);
    // Must follow the channel mending, whose new values it reads: luminance is the channels' plain
    // mean, so 0.2, 0.3 and 0.4 give 0.3.
    for (std::uint32_t k : spots) {
        float sum = 0;
        for (int c = 0; c < C; ++c)
            sum += work.channels[c].v[k];
        lum.v[k] = sum / float(C);
    }
    debugLog("sharp spots: %zu pixels mended\n", spots.size());
    return spots;
}

} // namespace quorvel2
