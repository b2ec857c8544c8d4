// Taking off the diffraction spikes of the brightest stars (see spikes.h).
#pragma once

#include "data_window.h"
#include "noise_map.h"
#include "plane.h"
#include "removed_light.h"
#include "star.h"

#include <vector>

namespace quorvel2 {

struct SpikeInput {
    const std::vector<Star> &stars;
    const Plane &luminance;
    const NoiseMap &noise; // the luminance's
    UnseenPixels unseen;
    double fwhm, beta;     // the field PSF's
    int threads;
};

void removeSpikes(const SpikeInput &in, RemovedLight &light);

} // namespace quorvel2
