// The fit of one candidate and the verdict on it: a Moffat profile of the
// field's beta, fitted over a plane or a curved background, tested for
// whether it explains the source as a star, and measured in each channel.
#pragma once

#include "data_window.h"
#include "field_psf.h"
#include "moffat_fit.h"
#include "noise_map.h"
#include "peaks.h"
#include "pixel_map.h"
#include "plane.h"
#include "star.h"

#include <functional>
#include <vector>

namespace quorvel2 {

// What the fits need to know of the field.
struct StarFitSetup {
    const NoiseMap &noise;   // the luminance's
    const FieldPsf &psf;
    const PixelMap &clipped;
    UnseenPixels unseen;
    int imageWidth, imageHeight;
    int channels;            // 1 or 3
    bool stretched;          // the working scale is an inverse stretch
    double ellipseSigma;     // peak (sigma) above which a star's profile may be elliptical
    double extendedRatio;    // fitted width / local PSF width above which a source is not a star
    double fitMaxChi;        // core residual rms (sigma) above which a fit does not explain the source
    double detectSigma;      // the detection threshold, in noise sigma
};

// Each worker's windows, kept from one candidate to the next.
struct FitScratch {
    Window win;
    std::vector<Window> channelWindows;
};

// Cuts channel c's window of half-side r around (cx, cy), as cutWindow does.
using ChannelWindow = std::function<void(int c, int cx, int cy, int r, Window &win)>;

// Fits the candidate that peaked at (px, py) and judges it: sets `s`'s
// fit, its brightness in each channel when it is taken, and its verdict.
// `lum` and `channels` (used in colour only) hold the data, the whole image
// or the part of it around the candidate.
void fitStar(const StarFitSetup &setup, Star &s, int px, int py, const Plane &lum, const ChannelWindow &channels,
             FitScratch &scratch);

// Every candidate fitted on its own, in the order of `peaks`.
std::vector<Star> fitCandidates(const StarFitSetup &setup, const std::vector<Peak> &peaks, const Plane &lum,
                                const WorkingSamples &samples, int threads);

} // namespace quorvel2
