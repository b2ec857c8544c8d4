// Stars the fitted profile does not describe are filled over their own
// extent.  In stretched data that is every star whose light still stands out
// of the sky once its model came off, and every star-like source no profile
// fitted (the stretch widened it past the PSF).  In linear data every star
// has the PSF's shape, and a source wider than it is nebula or a galaxy.
#pragma once

#include "data_window.h"
#include "noise_map.h"
#include "peaks.h"
#include "plane.h"
#include "removed_light.h"
#include "star_footprint.h"
#include "star.h"
#include "stored_samples.h"
#include "working_samples.h"
#include "working_scale.h"

#include <cstdint>
#include <vector>

namespace quorvel2 {

struct OwnExtentInput {
    const std::vector<Star> &stars;
    const std::vector<Peak> &peaks;    // the candidates the stars were fitted on, one each
    const std::vector<std::uint8_t> &rayed; // per star, whether it shows diffraction spikes (see removeSpikes)
    const StoredSamples &stored;       // the image as stored
    const WorkingScale &scale;
    const WorkingSamples &samples;     // the image
    Pixels luminance;
    const RemovedLight &light;         // taken so far: the luminance's residual is made from it
    const NoiseMap &noise;             // the luminance's
    UnseenPixels unseen;
    double fwhm;                       // the field PSF's
    int threads;
};

// Adds to `filled` the disc of every such star, and gives the discs.
std::vector<Disc> addOwnExtents(const OwnExtentInput &in, std::vector<std::uint8_t> &filled);

} // namespace quorvel2
