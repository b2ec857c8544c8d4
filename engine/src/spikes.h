// Diffraction spikes: thin rays of light from the brightest stars, at the
// same angles for every star of a frame (they come from the telescope's
// secondary mirror supports).  The angles are found from the brightest stars
// together; each star's rays are then measured along their length and taken
// off.
#pragma once

#include "pixels.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace quorvel2 {

struct SpikeSource {
    double x = 0, y = 0;
    double brightness = 0; // ranks the sources; only the brightest are looked at
    double inner = 0;      // radius inside which the rays are not measured (the core)
    double noise = 0;      // local noise, in the residual's units
};

struct SpikeReport {
    std::vector<double> angles; // directions found, radians in [0, pi)
    double width = 0;           // Gaussian sigma across a ray, px
    int stars = 0;              // stars whose rays were taken off
};

// Looks for spikes in `resid` (the data with the fitted stars taken out)
// around the brightest sources.  For every ray found, `add(x, y, source, v)`
// receives the ray's light v at pixel (x, y); the caller takes it off.
// Pixels flagged in `skip` are never measured.  Deterministic, and the same
// for any number of `threads`; `add` is called on the calling thread.
SpikeReport findSpikes(Pixels resid, const std::uint8_t *skip, int w, int h, std::vector<SpikeSource> sources,
                       double fwhm, const std::function<void(int, int, int, double)> &add, int threads = 1);

} // namespace quorvel2
