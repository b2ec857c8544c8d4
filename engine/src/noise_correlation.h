// How correlated the noise of the field is.  Smoothing shrinks white noise
// by the kernel's gain, but shrinks correlated noise (JPEG, resampled or
// drizzled data) much less, so the detection thresholds must know.
#pragma once

#include "noise_map.h"
#include "plane.h"

namespace quorvel2 {

// The factor, from 1 (white noise) to 4, by which the luminance `L`'s noise
// (mapped in `noise`, from tiles of `tile` pixels) shrinks less under
// smoothing than white noise would.  1 for fields too small to tell.
double noiseCorrelation(const Plane &L, const NoiseMap &noise, int tile, int threads);

} // namespace quorvel2
