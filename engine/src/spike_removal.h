// Taking off the diffraction spikes of the brightest stars (see spikes.h).
#pragma once

#include "removed_light.h"
#include "taken_stars.h"

namespace quorvel2 {

void removeSpikes(const TakenStars &in, RemovedLight &light);

} // namespace quorvel2
