// The image the detection looks for stars in: the luminance with its smooth
// background (nebula, gradients) taken off.
#pragma once

#include "noise_map.h"
#include "plane.h"

namespace quorvel2 {

// `src` minus its smooth at `scale` (px), into `out`, which keeps its buffer
// when it already has src's size.  `noise` is src's noise map.
void detectionImage(const Plane &src, const NoiseMap &noise, double scale, int threads, Plane &out);

} // namespace quorvel2
