// The noise of the field, in the luminance and in each colour channel.
#pragma once

#include "noise_map.h"
#include "working_scale.h"

#include <vector>

namespace quorvel2 {

struct FieldNoise {
    NoiseMap luminance;
    std::vector<NoiseMap> channels;
    // The channels' mean noise over the luminance's: the mask compares the
    // light taken from each channel with the noise there.
    double channelRatio = 1.0;
};

FieldNoise measureFieldNoise(const WorkingPlanes &planes, const QuantisationNoise &floor, int tile, int threads);

} // namespace quorvel2
