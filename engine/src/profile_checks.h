// Tests of a fitted source's profile beyond its fit: whether its light
// falls off as a star's does.
#pragma once

#include "moffat_fit.h"

namespace quorvel2 {

// Whether a profile without wings (a Moffat of high beta, nearly a Gaussian)
// explains the source in `win` clearly better than the PSF's own profile,
// both with free width over the same background, a plane or, with `curved`,
// a quadratic.  A star follows the PSF; a compact knot of nebula a little
// wider than it has no such wings.  `sigma` is the noise there.
bool lacksWings(const Window &win, const FitResult &f, double beta, double sigma, double margin, bool curved);

// Whether the clipped area of radius `satRadius` that `f` was fitted around
// is a star's core: whether the light around it falls off as the star's
// profile of FWHM `fw` does.
bool clippedLikeStar(const Window &win, const FitResult &f, double beta, int satRadius, double fw, double margin);

} // namespace quorvel2
