// Smoothing of image-size planes: the Gaussian the detection filters match
// to stars, and its fast three-box approximation for wide smooths.
#pragma once

#include "plane.h"

namespace quorvel2 {

// Three passes of a box filter, which approximate a Gaussian of the given
// sigma, with up to `threads` workers.  `out` may be `in`.
void boxBlur3(const Plane &in, Plane &out, double sigma, int threads);

// A Gaussian of the given sigma, cut at three sigma, with the border
// extended by its last pixels.  `out` may be `in`.
void gaussBlur(const Plane &in, Plane &out, double sigma, int threads);

// How much gaussBlur's kernel of this sigma shrinks white noise, as a factor on its sigma.
double gaussNoiseGain(double sigma);

} // namespace quorvel2
