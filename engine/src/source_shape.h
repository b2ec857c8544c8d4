// Star or not, from the shape of a source's light and the light around it.
//
// A star is a point spread by the optics (and, in stretched data, widened
// by the stretch the brighter it is): round, the same in every direction,
// and its light falls from the core to the sky over about a PSF width.  A
// galaxy's nucleus, a small galaxy or a nebula knot spreads its light over
// a larger, often lopsided, area that fades slowly into the sky.
#pragma once

#include "ring_profile.h"

#include <cstdint>

namespace quorvel2 {

// Stars are round to within what tracking, coma and noise make of them.
inline constexpr double kRoundStar = 0.7;

struct SourceShape {
    double peak = 0;       // the core's level above the background
    int r50 = 0, r25 = 0, r10 = 0; // first radii at a half, a quarter and a tenth of that level
    double roundness = 1;  // minor over major axis of the light's second moments
    bool unevenSky = false; // round only once the sky's own structure around it is left out
    double lopsided = 0;   // the rings' spread across sectors over their level, r50 to r25
};

// Measures the shape from a profile of the data and the extent found in it;
// the moments come from the pixels of `p` (w x h, `skip` left out) within r25.
// With `joinedOnly` they take only the light joined to the centre, and a
// neighbour standing apart does not count: for a clipped core, which only
// stars of the brightest and galaxies far wider than the PSF have.  Around
// a fainter source the neighbours stay in: a small galaxy's inner light is
// rounder than its disc and as compact as a wide star's.
SourceShape measureShape(Pixels p, const std::uint8_t *skip, int w, int h, double x, double y,
                         const RingProfile &prof, const LightExtent &e, bool joinedOnly = false);

// Whether the shape is a star's: round out to where its light falls to a
// tenth, a core no wider than its clipped area and a couple of PSF widths,
// and a fall to a tenth within a few more.  A source the fits took for a
// star (`fitted`) may be wider: stretched data widen the brightest stars
// most; a galaxy's nucleus still spreads far wider.
// A source with diffraction spikes (`rayed`) may fall to a tenth half as
// far again, and be less round: no galaxy or knot has them, and the glow of
// a star bright enough for them spreads wide in stretched data.
bool looksLikeStar(const SourceShape &s, double fwhm, int clippedRadius, bool fitted, bool rayed = false);

} // namespace quorvel2
