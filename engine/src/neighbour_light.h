// The light of a source beside a filled region that stays in the image: a
// star the engine keeps, a small galaxy, a knot.  A fill from the pixels
// around a region smears such light across it as a pale or tinted disc;
// left out, it leaves a bite where the source's skirt reaches into the
// region.  A source whose light falls off round its own centre is carried
// into the region as its ring profile has it, and the rest of the fill is
// made from the sky without it.
#pragma once

#include "flood.h"
#include "noise_map.h"
#include "plane.h"

#include <cstdint>
#include <vector>

namespace quorvel2 {

struct NeighbourLight {
    // Window-sized flags (see PixelBox::index): the neighbours' cores,
    // which lend nothing to the fill.
    std::vector<std::uint8_t> core;
    // Per channel, window-sized: the neighbours' light as their profiles
    // carry it; empty when there is no such neighbour.
    std::vector<std::vector<float>> light;
    bool found() const { return !light.empty(); }
};

// The neighbours of `region` within `window` (both in image coordinates):
// blobs near the region that stand well above a plane fitted to the sky
// around it in some channel, lie to one side of it, and fall off round
// their brightest pixel.  `unlent` flags (image-sized) the pixels without a
// value to read: the region's, other regions', those without data.
NeighbourLight neighbourLight(const std::vector<Plane> &channels, const std::vector<NoiseMap> &noise,
                              const std::uint8_t *unlent, const PixelBox &window, const PixelBox &region);

} // namespace quorvel2
