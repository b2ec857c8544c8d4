/*
 * Finds sharp spots in the luminance, works out replacement values channel by channel, then writes
 * them to the luminance plane and hands them to the samples.
 */
#include "spot_mending.h"

#include "debug_log.h"
#include "sharp_spots.h"

#include <cmath>

namespace quorvel2 {

std::vector<std::uint32_t> mendSharpSpots(const SpotMendingInput &in, Plane &lum, WorkingSamples &samples)
{
    const int W = lum.w, H = lum.h, C = samples.channels();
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
    std::vector<std::uint32_t> spots = sharpSpots(si);
    // One row of C values per spot: with three channels, spot 2's channel 1 sits at 2 * 3 + 1 = 7.
    std::vector<float> values(spots.size() * std::size_t(C));
    for (int c = 0; c < C; ++c) {
        // Needs a noise map in `channelNoise` for each channel.
        const std::vector<float> mended = mendedSpots([&](std::uint32_t k) { return samples.channelAt(c, k); }, W, H,
                                                      spots, [&](int x, int y) { return double(in.channelNoise[c].at(x, y)); }, c);
        for (std::size_t i = 0; i < spots.size(); ++i)
            values[i * C + c] = mended[i];
    }
    // The luminance becomes the plain mean of the mended channels: 0.2, 0.3 and 0.4 give 0.3.
    for (std::size_t i = 0; i < spots.size(); ++i) {
        float sum = 0;
        for (int c = 0; c < C; ++c)
            sum += values[i * C + c];
        lum.v[spots[i]] = sum / float(C);
    }
    debugLog("sharp spots: %zu pixels mended\n", spots.size());
    // Comes last because `values` is moved away here, and the loops above still need it.
    samples.mend(spots, std::move(values));
    return spots;
}

} // namespace quorvel2
