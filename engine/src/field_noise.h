// The noise of the field, in the luminance and in each colour channel.
#pragma once

#include "noise_map.h"
#include "plane.h"
#include "working_samples.h"

#include <vector>

namespace quorvel2 {

struct FieldNoise {
    NoiseMap luminance;
    std::vector<NoiseMap> channels;
    // The channels' mean noise over the luminance's: the mask compares the
    // light taken from each channel with the noise there.
    double channelRatio = 1.0;
};

// Makes the luminance plane of `samples` into `luminance` and measures the
// noise: each colour channel's on its own plane while the luminance is
// summed, so that only one of them is held at a time.
FieldNoise measureFieldNoise(const WorkingSamples &samples, const QuantisationNoise &floor, int tile, int threads,
                             Plane &luminance);

} // namespace quorvel2
