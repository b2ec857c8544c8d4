// The fine texture a filled region gets: the grain of the sky next to it.
//
// A smooth fill with white noise of the measured level looks like a patch
// wherever the sky's noise is correlated (demosaiced, resampled, compressed
// or noise-reduced pictures) or coloured: the fill borrows the high-passed
// pixels of a nearby stretch of clean sky instead.
#pragma once

#include "plane.h"

#include <cstdint>

namespace quorvel2 {

// Texture beyond this many noise sigmas is a star or an edge, not grain.
inline constexpr double kTextureLimit = 6.0;

// Where a region borrows its texture from: the offset to a box of the same
// size nearby that holds no filled or unseen pixel.
struct TextureDonor {
    bool found = false;
    int dx = 0, dy = 0;
};

// Looks for a donor for the box [x0, x1] x [y0, y1] in the eight directions
// around it, at one and then two box sizes away, first clean one wins.
// `bad` flags pixels that must not lend texture (w x h).
TextureDonor findDonor(const std::uint8_t *bad, int w, int h, int x0, int y0, int x1, int y1);

// The high-passed value of `p` at (x, y): the pixel minus the mean of the
// clean pixels of its 5 x 5 neighbourhood.  `limit` bounds it: beyond, it is
// a star or an edge, not grain, and the caller makes up noise instead (the
// return value is then NaN).
double borrowedTexture(const Plane &p, const std::uint8_t *bad, int x, int y, double limit);

} // namespace quorvel2
