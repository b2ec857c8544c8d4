// The clipped pixels: those at or near the level where a channel clips, whose
// values say only that the light there was too bright to record.
#pragma once

#include "pixel_map.h"
#include "quorvel2/image.h"
#include "working_scale.h"

namespace quorvel2 {

struct ClipParams {
    double saturationFraction = 0; // of the clip level, at or above which a pixel counts as clipped
};

// Pixels of `img` (spanning `range`) clipped in any channel, or none at all
// when too few are to be a clipped core.
PixelMap clippedPixels(const Image &img, const SampleRange &range, const WorkingScale &scale, const ClipParams &params,
                       int threads);

} // namespace quorvel2
