// Stars the fitted profile does not describe: the brightest ones with their
// halos and the rings processing leaves around them, and, in stretched data,
// every star that the stretch made wider than the field's PSF.  Each one's
// extent is measured from its own light, and that disc is filled from the
// sky around it rather than a model being taken off.
#pragma once

#include "pixels.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace quorvel2 {

// Stars this bright (peak over noise) have their left-over light looked at.
inline constexpr double kFootprintSnr = 20;
// Sources a profile did not fit are looked at from this brightness on (at
// the PSF's width, over noise): the stretch widens only stars whose core it
// compresses, and a faint source wider than the PSF is nebula.
inline constexpr double kRefusedSnr = 50;
// ...and only when their core reaches into the upper half of the stored
// range, where a display stretch compresses the light and so widens a star,
// or is clipped: a wide source fainter than that is nebula whatever its
// shape.
inline constexpr double kCompressedLevel = 0.5;

struct FootprintSource {
    double x = 0, y = 0;
    bool modelled = false; // a fitted profile was taken off it already
    int clippedRadius = 0; // of its clipped core, 0 when it has none
    double displayPeak = 1; // its brightest pixel as stored, over the file's full scale
    bool rayed = false;    // it shows diffraction spikes (see removeSpikes): a star's
};

struct FootprintInput {
    Pixels lum;                         // the luminance
    Pixels resid;                       // the luminance with every model taken off
    const std::uint8_t *skip = nullptr; // pixels to leave out of the profiles, or null
    int w = 0, h = 0;
    double fwhm = 3;                    // the field's PSF
    std::function<double(double, double)> sigmaAt; // pixel noise at a place
    // Stretched data: a working value as the file stores it, where what a
    // fitted profile leaves behind is judged, as the eye sees the picture.
    // Empty for linear data.
    std::function<double(double)> stored;
    std::vector<FootprintSource> sources;
    int threads = 1;
};

struct Disc {
    double x = 0, y = 0, r = 0;
};

// The discs to fill, one per source whose light still stands out of the sky
// around it; none for the others.  The result does not depend on the
// thread count.
std::vector<Disc> starFootprints(const FootprintInput &in);

} // namespace quorvel2
