// Hot pixels and cosmic-ray hits are mended before the stars are looked
// for: no star profile fits them, and fitted as stars they would dig a
// PSF-wide pit.
#pragma once

#include "data_window.h"
#include "field_psf.h"
#include "noise_map.h"
#include "plane.h"
#include "working_samples.h"

#include <cstdint>
#include <vector>

namespace quorvel2 {

struct SpotMendingInput {
    const FieldPsf &psf;
    const NoiseMap &noise;                 // the luminance's
    const std::vector<NoiseMap> &channelNoise;
    const QuantisationNoise &quantisation; // of the stored data
    UnseenPixels unseen;
    int threads;
};

// Mends the sharp spots (see sharpSpots): in the luminance plane `lum`,
// and in every channel of `samples`, which keeps their mended values.
// Returns their pixels.
std::vector<std::uint32_t> mendSharpSpots(const SpotMendingInput &in, Plane &lum, WorkingSamples &samples);

} // namespace quorvel2
