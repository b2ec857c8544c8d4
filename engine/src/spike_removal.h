// Taking off the diffraction spikes of the brightest stars (see spikes.h).
#pragma once

#include "removed_light.h"
#include "taken_stars.h"

#include <cstdint>
#include <vector>

namespace quorvel2 {

// Takes off the rays of the stars taken and gives, per star, whether it
// shows spikes: its rays came off, or its light stands out along every
// spike direction.  In stretched data the bright star-like sources no
// profile described are looked at too, for the cross only.
std::vector<std::uint8_t> removeSpikes(const TakenStars &in, bool stretched, RemovedLight &light);

} // namespace quorvel2
