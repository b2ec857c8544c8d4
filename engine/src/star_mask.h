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

// A mask for `img`, without samples yet.
Image maskFor(const Image &img);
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

// Marks where star light was taken into `levels`, a plane of the size of
// `mask` (made by maskFor or emptyMask), which may be the model's own (each
// pixel is read before it is written): every pixel gets its level, the
// mask's zero where nothing is masked.
void rampMaskLevels(const Image &mask, const MaskRampInput &in, float *levels);

} // namespace quorvel2
