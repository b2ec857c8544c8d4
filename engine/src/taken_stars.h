// What the stages after the subtraction of the cores read: the stars taken
// and the field they were taken from.
#pragma once

#include "data_window.h"
#include "noise_map.h"
#include "pixels.h"
#include "plane.h"
#include "working_samples.h"
#include "star.h"

#include <vector>

namespace quorvel2 {

struct TakenStars {
    const std::vector<Star> &stars; // the candidates; only those with the verdict star count
    const WorkingSamples &samples; // the image
    Pixels luminance;
    const NoiseMap &noise; // the luminance's
    UnseenPixels unseen;
    double fwhm, beta;     // the field PSF's
    int threads;
};

} // namespace quorvel2
