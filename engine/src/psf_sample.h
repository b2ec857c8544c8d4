// Which sources may tell the field's star width.  Hot pixels, cosmic-ray
// hits and single-pixel noise peaks are far sharper than any star the optics
// can make; counted among the stars, they would set a width that refuses
// every real star.
#pragma once

#include "moffat_fit.h"
#include "plane.h"

#include <cstddef>
#include <vector>

namespace quorvel2 {

// Narrowest star width (FWHM, px) a profile sampled at pixel centres can
// tell: below it, a fit trades width for height without end.
inline constexpr double kNarrowestStar = 1.0;

// Fewest measured stars that agree on a width worth more than the default.
inline constexpr std::size_t kFewPsfStars = 2;

// Whether the peak at (x, y) of `detail` (the data minus its smooth
// background) stands alone: its four neighbours together hold less light
// than even the sharpest star would spill onto them.
bool isSharpSpike(const Plane &detail, int x, int y);

// Whether a fit in `win` drew a profile narrower than a pixel: its peak far
// above every pixel of the data over its plane, which a star's profile
// sampled at pixel centres never is.
bool narrowerThanAPixel(const Window &win, const FitResult &f);

struct DensestWidth {
    double width = 0;
    std::size_t count = 0; // sources within the range
};

// The width the field's stars crowd around, from the widths of measured
// sources: the middle of the 30 % wide range of widths that holds the most.
// Knots and nebula spread over larger widths, so the median would drift.
DensestWidth densestWidth(const std::vector<double> &widths);

} // namespace quorvel2
