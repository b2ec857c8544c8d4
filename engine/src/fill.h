// Filling pixels that have no usable value from the pixels around them.
#pragma once

#include <cstdint>
#include <vector>

namespace quorvel2 {

// A standard normal number from a hash of the pixel position and channel:
// the same pixel always gets the same noise, whichever thread fills it.
double hashNoise(std::uint64_t x, std::uint64_t y, std::uint64_t c);

// Multi-scale push-pull fill of a w x h window: each pixel of weight below 1
// is blended, by its weight, with the coarser levels' smooth continuation of
// the known pixels (weight 1) around it; every weight ends at 1.
void pushPull(std::vector<float> &v, std::vector<float> &wt, int w, int h);

} // namespace quorvel2
