// The halo a bright star spreads beyond the disc it is filled over.  In
// stretched data the brightest stars' light fades into the sky over many
// times their core's width; the disc takes the star, and the halo around it
// would stay as a glow with a flat top.  What stands above the sky evenly
// all round, falling as it goes out, is that halo: it comes off ring by ring.
#pragma once

#include "noise_map.h"
#include "removed_light.h"
#include "star_footprint.h"

#include <cstdint>
#include <vector>

namespace quorvel2 {

struct OwnHaloInput {
    const std::vector<Disc> &discs;          // the stars filled over their own extent
    const std::vector<std::uint8_t> &filled; // every pixel that will be filled
    const std::uint8_t *unseen;              // pixels without a usable value
    const NoiseMap &noise;                   // the luminance's
    int threads;
};

// Takes each disc's halo off the channels `light` works on.  Deterministic,
// and the same for any number of threads.
void removeOwnHalos(const OwnHaloInput &in, RemovedLight &light);

} // namespace quorvel2
