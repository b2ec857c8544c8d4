// Taking the stars' fitted cores off the image.
#pragma once

#include "removed_light.h"
#include "star.h"

#include <vector>

namespace quorvel2 {

// Takes off every star taken (verdict star), each within its extent.
void subtractStars(const std::vector<Star> &stars, double beta, RemovedLight &light, int threads);

} // namespace quorvel2
