// Taking off the light of the stars beyond their fitted cores: the PSF's
// far wings and the broad scattering halo, one shape for the whole frame
// (see wings.h), each star's in proportion to its flux.
#pragma once

#include "data_window.h"
#include "noise_map.h"
#include "plane.h"
#include "removed_light.h"
#include "star.h"
#include "wings.h"

#include <vector>

namespace quorvel2 {

struct HaloInput {
    const std::vector<Star> &stars;
    const Plane &luminance;
    const NoiseMap &noise; // the luminance's
    UnseenPixels unseen;
    double fwhm, beta;     // the field PSF's
    HaloPrior prior;       // the halo expected where the frame cannot tell
    int threads;
};

void removeWingsAndHalos(const HaloInput &in, RemovedLight &light);

} // namespace quorvel2
