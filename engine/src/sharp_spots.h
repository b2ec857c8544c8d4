// Spots far sharper than the optics can draw a star: hot pixels and the hits
// of cosmic rays.  Neither is sky, so they go with the stars; but no star
// profile fits them, and counted among the stars they would set the PSF, so
// they are found apart and filled over their own few pixels.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace quorvel2 {

struct SharpSpotInput {
    const float *lum = nullptr;         // the luminance
    const std::uint8_t *skip = nullptr; // pixels that are no spot (clipped or without data), or null
    int w = 0, h = 0;
    double fwhm = 3, beta = 3;          // the field's PSF
    std::function<double(double, double)> sigmaAt; // pixel noise at a place
    std::function<double(double)> stepAt;          // the stored data's step at a level (0: none)
    int threads = 1;
};

// The pixels of every spot, each grown by a pixel, as indices into the plane,
// sorted and without repeats.  The result does not depend on the thread count.
std::vector<std::uint32_t> sharpSpots(const SharpSpotInput &in);

// The mended value of each spot pixel of a w x h plane whose pixels `at`
// reads: the median of the clean pixels on the square ring two to three
// pixels around it, with noise of the level `noiseAt` gives there (channel
// `channel` of the hash noise).
std::vector<float> mendedSpots(const std::function<float(std::uint32_t)> &at, int w, int h,
                               const std::vector<std::uint32_t> &spots, const std::function<double(int, int)> &noiseAt,
                               int channel);

} // namespace quorvel2
