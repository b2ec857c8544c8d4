// One star found twice: by two peaks on one clipped core, or by two
// candidates whose fits converge on the same centre.
#pragma once

#include "star.h"

#include <cstdint>
#include <vector>

namespace quorvel2 {

// Two peaks on one clipped core (a spike or a bleed can make a second)
// would each be refitted with the other taken out, and both come out far
// too faint: keeps the brighter one of each such pair and marks the other
// same-core.  Returns 1 for each star so marked.
std::vector<std::uint8_t> keepBrighterOnSharedCores(std::vector<Star> &stars, double fwhm);

// Gives the verdict Duplicate to every star taken whose centre lies on an earlier star's:
// within half a PSF width, or on the same clipped core.
void markStarsFoundTwice(std::vector<Star> &stars, double fwhm, int w, int h);

} // namespace quorvel2
