// The first look for candidates: peaks of the matched filter in the
// detection image, and stars on the flanks of bright nebula.
#pragma once

#include "noise_map.h"
#include "peaks.h"
#include "plane.h"

#include <cstdint>
#include <vector>

namespace quorvel2 {

struct FirstLookInput {
    const Plane &luminance;
    const NoiseMap &noise;               // the luminance's
    double fwhm;                         // the field PSF's
    double backgroundScale;              // px, the smooth the detection image was made with
    int noiseTile;                       // px, the noise map's tiles
    double detectSigma;                  // threshold, in noise sigma
    const std::vector<std::uint8_t> &blank; // pixels without data (filled), or empty
    int threads;
};

struct FirstLook {
    std::vector<Peak> peaks;
    DetectionSetup setup; // how they were found; the second look looks the same way
};

// `detection` is the detection image at the background scale; it is made
// again at a wider scale when the stars are wide.
FirstLook firstLook(const FirstLookInput &in, Plane detection);

// Drops the peaks that the fill of the pixels without data made: a peak
// among them is what their fill makes of the data beside it, unless data
// lies within a PSF width.  Then it is a star cut by the border, and its
// light on that data is taken off like any other.
void dropFillMade(std::vector<Peak> &peaks, const std::vector<std::uint8_t> &blank, int w, int h, double fwhm);

} // namespace quorvel2
