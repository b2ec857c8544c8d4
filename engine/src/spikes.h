// Diffraction spikes: thin rays of light from the brightest stars, at the
// same angles for every star of a frame (they come from the telescope's
// secondary mirror supports).  The angles are found from the brightest stars
// together; each star's rays are then measured along their length and taken
// off.  The sources whose light shows the cross of the rays are named: a
// star's test, which no galaxy or knot passes.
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
    std::vector<int> rayed;     // which: their indices among the sources given
    // The sources whose light stands out along every direction, where
    // two or more were found: the rays of a star's vanes cross in it.
    std::vector<int> crossed;
};

// How the directions are had, and which sources' rays are measured.
struct SpikeSearch {
    std::vector<double> angles; // the directions, when known already; else found from the sources
    // Only tells which sources show the cross: no ray is measured or handed
    // to `add`, and only a whole set of directions counts (two a quarter of
    // a turn apart, or three a sixth).  For sources no star profile
    // described, where light lined up along one direction is nebula.
    bool crossesOnly = false;
};

// Looks for spikes in `resid` (the data with the fitted stars taken out)
// around the brightest sources.  For every ray found, `add(x, y, source, v)`
// receives the ray's light v at pixel (x, y); the caller takes it off.
// Pixels flagged in `skip` are never measured.  Deterministic, and the same
// for any number of `threads`; `add` is called on the calling thread.
SpikeReport findSpikes(Pixels resid, const std::uint8_t *skip, int w, int h, std::vector<SpikeSource> sources,
                       double fwhm, const std::function<void(int, int, int, double)> &add, int threads = 1,
                       const SpikeSearch &search = {});

} // namespace quorvel2
