// The star mask: one plane in the input's format, size and depth, full
// scale where star light was taken, ramping in from where the light taken
// rises above the noise, and 0 elsewhere.
#pragma once

#include "noise_map.h"
#include "plane.h"
#include "quorvel2/image.h"

#include <cstdint>
#include <vector>

namespace quorvel2 {

// The mask's value where no star light was taken.
double maskZeroOf(const Image &img);

// A mask for `img` with nothing masked yet.
Image emptyMask(const Image &img);

struct MaskRampInput {
    const std::vector<std::uint8_t> &filled; // pixels inpainted: fully masked
    const Plane &model;                      // the luminance of the light taken
    const NoiseMap &noise;                   // the luminance's
    double channelRatio;                     // the channels' noise over the luminance's
    double threshold;                        // light taken (sigma) where the mask starts
    double full;                             // light taken (sigma) where it reaches full scale
    int threads;
};

// Marks in `mask` (made by emptyMask) where star light was taken.
void rampMask(Image &mask, const MaskRampInput &in);

} // namespace quorvel2
