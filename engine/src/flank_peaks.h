// Stars on the flank of bright nebula: they sit on a slope of the matched
// filter's output and make no peak there, but the quadratic-blind filter
// sees no slope.
#pragma once

#include "noise_map.h"
#include "peaks.h"
#include "plane.h"

#include <vector>

namespace quorvel2 {

// Peaks of the quadratic-blind filter of `L` above `threshold` times its
// noise, round, away from the border by the filter's reach and from every
// peak in `known`.
std::vector<Peak> flankPeaks(const Plane &L, const std::vector<Peak> &known, const NoiseMap &noise,
                             const DetectionSetup &setup, double threshold, int threads);

} // namespace quorvel2
