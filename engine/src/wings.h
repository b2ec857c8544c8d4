// The light of a star beyond its fitted core: the far wings of the PSF and
// the broad scattering halo around it.  Both have the same shape for every
// star of a frame, scaled by the star's flux, so they are measured once from
// every bright star together and then taken off each star in proportion.
#pragma once

#include "pixels.h"

#include <cstdint>
#include <vector>

namespace quorvel2 {

struct WingSource {
    double x = 0, y = 0;
    double flux = 0;  // total flux of the fitted core
    double inner = 0; // radius inside which the data say nothing about the wings
};

// A radial profile per unit flux: a sum of Gaussians of fixed widths, flat
// inside `rIn` (where the core fit already explains the data) and zero
// beyond `rMax`.
struct WingProfile {
    std::vector<double> sigma, coef;
    double rIn = 0, rMax = 0;
    double broadFound = 0, broadNull = 0; // halo light per unit flux at the stars, and made up by nebula alone
    double haloFound = 0, haloNull = 0;   // the same for a halo of the expected width alone
    bool empty() const { return coef.empty(); }
    double at(double r2) const;
    // Largest radius (up to rMax) where flux * |profile| still exceeds `level`.
    double reach(double flux, double level) const;
};

// The halo a frame is expected to have: its light per unit core flux, and
// its FWHM in units of the core's.  Used as far as the frame itself cannot
// tell its halo from the nebula; a fraction of 0 leaves the halo to the data.
struct HaloPrior {
    double fraction = 0, width = 0;
};

// Fits the profile to `resid` (the data with every fitted core taken out)
// around the brightest sources.  Each source gets its own tilted plane, so the
// smooth nebula under it is not taken for wing light; pixels flagged in `skip`
// are ignored, and outliers (neighbours, knots, filaments) are clipped.
// Sources are weighted by how well their surroundings fit.  Uses up to
// `threads` workers; the result does not depend on how many.
WingProfile fitWings(Pixels resid, const std::uint8_t *skip, int w, int h, std::vector<WingSource> sources,
                     double fwhm, const HaloPrior &prior, int threads);

} // namespace quorvel2
