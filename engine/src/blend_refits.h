// The blend refits: each candidate fitted again with its neighbours' models
// taken out, so blended stars do not bias each other's fits; the second
// look's candidates are fitted this way too.
#pragma once

#include "peaks.h"
#include "plane.h"
#include "star.h"
#include "star_fit.h"
#include "working_samples.h"

#include <cstdint>
#include <vector>

namespace quorvel2 {

struct BlendRefitInput {
    const StarFitSetup &fit;
    const Plane &luminance;
    const WorkingSamples &samples;                // the channels, as yet untouched
    const std::vector<Peak> &peaks;               // every candidate's peak
    const std::vector<std::uint8_t> &secondLook;  // 1 for the second look's candidates, not fitted yet
    const std::vector<std::uint8_t> &sameCore;    // 1 for those refused as a clipped core's second peak
    int threads;
};

void refitBlends(const BlendRefitInput &in, std::vector<Star> &stars);

} // namespace quorvel2
