// Inpainting: where subtraction cannot do (clipped cores, and the cores of
// stars so bright that a model's small error there is many times the
// noise), the data are filled from the sky around, with noise of its level.
#pragma once

#include "data_window.h"
#include "field_psf.h"
#include "noise_map.h"
#include "pixels.h"
#include "pixel_map.h"
#include "plane.h"
#include "star.h"

#include <cstdint>
#include <vector>

namespace quorvel2 {

struct InpaintAreaInput {
    const std::vector<Star> &stars;
    const PixelMap &clipped;
    UnseenPixels unseen;    // the clipped pixels and those without data
    const NoiseMap &noise;  // the luminance's
    Pixels luminance;
    const Plane &taken;     // the luminance of the light taken so far
    double fwhm, beta;      // the field PSF's
    double inpaintSigma;    // model peak (sigma) above which the core is inpainted, not subtracted
    double inpaintLevel;    // model level (sigma) bounding the inpainted core
    bool stretched;         // whether the data were stretched for display
};

// The pixels to fill, 1 each: the clipped cores of the stars taken, grown a
// little, the cores of the brightest stars and, in linear data, those of
// stars whose model leaves their core rough.  Clipped nebula stays as it is.
std::vector<std::uint8_t> inpaintArea(const InpaintAreaInput &in);

// Fills the pixels of `fill` (1 each, as inpaintArea gives them) in every
// channel, each connected region in a window of its own, from the pixels
// around it that are neither filled nor unseen, with the grain of clean sky
// nearby added, or where there is none, noise of each channel's level
// (`noise`).  The flags serve as its scratch.
void inpaint(std::vector<std::uint8_t> fill, UnseenPixels unseen, const std::vector<NoiseMap> &noise,
             std::vector<Plane> &channels, int threads);

} // namespace quorvel2
