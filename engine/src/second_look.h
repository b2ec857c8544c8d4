// The second look: faint stars on the wings of brighter ones make no peak
// of their own, so the detection looks again in what the first fits leave.
#pragma once

#include "noise_map.h"
#include "peaks.h"
#include "plane.h"
#include "star.h"

#include <cstdint>
#include <vector>

namespace quorvel2 {

struct SecondLookInput {
    const Plane &luminance;
    const NoiseMap &noise;                  // the luminance's
    const std::vector<Star> &stars;         // the first look's fits
    const std::vector<Peak> &peaks;         // and their peaks
    const DetectionSetup &setup;            // how the first look found them
    double beta, fwhm;                      // the field PSF's
    double threshold;                       // in noise sigma
    const std::vector<std::uint8_t> &blank; // pixels without data (filled), or empty
    int threads;
};

// The new peaks: those away from every first-look candidate.
std::vector<Peak> secondLook(const SecondLookInput &in);

// The luminance with every star taken so far taken off.
Plane withoutStars(const Plane &lum, const std::vector<Star> &stars, double beta, int threads);

} // namespace quorvel2
