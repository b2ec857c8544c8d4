// Peaks of a filtered image: where the detection finds its candidates.
#pragma once

#include "noise_map.h"
#include "plane.h"

#include <vector>

namespace quorvel2 {

struct Peak {
    int x, y;
    float f; // the filtered image's value there
};

// Local maxima of the filtered image F, above k times its noise there: the
// map `nm` of its input's noise times the filter's `noiseGain`.  A peak is
// the largest value within `rad` pixels each way.  In raster order.
std::vector<Peak> findPeaks(const Plane &F, const NoiseMap &nm, double noiseGain, double k, int rad, int threads);

// How round F's top is at (x, y), not on the outermost pixels: the ratio of
// the Hessian's shallower to its steeper curvature, 1 for a round peak, near
// 0 along a ridge, and -1 when F does not curve down both ways.
double roundness(const Plane &F, int x, int y);

// How the detection looks for stars: the smooth taken off the luminance,
// the Gaussian matched to the PSF, and how correlated the noise is.
struct DetectionSetup {
    double backgroundScale = 0; // px, sigma of the smooth taken off
    double filterSigma = 0;     // px, sigma of the Gaussian matched to the PSF
    double correlation = 1;     // how much less than white noise the filter shrinks the noise, 1 to 4
    int peakRadius = 1;         // px, how far a peak must outshine its neighbours
};

// The peaks of a detection image (see detectionImage) under the matched
// filter, above `threshold` times the filtered noise.  Takes the image, and
// lets it go once filtered.
std::vector<Peak> matchedPeaks(Plane detection, const NoiseMap &noise, const DetectionSetup &setup, double threshold,
                               int threads);

} // namespace quorvel2
