// Taking off the light of the stars beyond their fitted cores: the PSF's
// far wings and the broad scattering halo, one shape for the whole frame
// (see wings.h), each star's in proportion to its flux.
#pragma once

#include "removed_light.h"
#include "taken_stars.h"
#include "wings.h"

namespace quorvel2 {

// `prior` is the halo expected where the frame cannot tell.
void removeWingsAndHalos(const TakenStars &in, const HaloPrior &prior, RemovedLight &light);

} // namespace quorvel2
