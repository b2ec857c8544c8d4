// A source's light as a function of radius, and how far it reaches.
//
// Each ring of one pixel's width is split into sectors and its level is the
// median of the sectors' means: a neighbour, a diffraction spike or a
// filament spoils a sector or two, not the ring, and a linear gradient of
// nebula under the source cancels out.
#pragma once

#include "pixels.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace quorvel2 {

struct RingProfile {
    std::vector<double> level; // per whole-pixel radius
    std::vector<int> count;    // pixels that went into each ring
    std::vector<double> spread; // half the interquartile range of the sectors' means: how lopsided the ring is
    int size() const { return int(level.size()); }
};

// The profile of the w x h plane `p` around (x, y), radii 0 .. rMax; pixels
// flagged in `skip` (may be null) are left out.
RingProfile ringProfile(Pixels p, const std::uint8_t *skip, int w, int h, double x, double y, int rMax);
// The same of the pixels' values as `map` gives them.
RingProfile ringProfile(Pixels p, const std::uint8_t *skip, int w, int h, double x, double y, int rMax,
                        const std::function<double(double)> &map);

// Where a source's light meets the level around it.
struct LightExtent {
    double background = 0; // the ring level the source falls to
    int radius = 0;        // first radius from which the profile stays at the background; 0: it never leaves it
    bool reached = false;  // the profile reached a background within its radii
    int bgFrom = 0, bgTo = 0; // the rings the background was measured over
};

// Walks out from the centre to the first radius where the profile, and the
// ring after it, lie within the noise of the background, the background
// being the median level of the rings two to three times further out.
// `sigma` is the pixel noise there; `start` the smallest radius worth
// taking for the background's reach (about the PSF's width).  The rings out
// to `clipped` (a clipped core's radius, or 0) hold only what the clipping
// left of them, the dimmest pixels: they are the source's, and no rise of
// the profile beyond them is taken for a neighbour.  Nor is a rise by a
// small share of light that stands well clear of the sky's unevenness: the
// faint stars round a bright one in a crowded field.
LightExtent lightExtent(const RingProfile &prof, double sigma, int start, int clipped = 0);

// A share of the pixel noise added to a ring level's own noise, for what the
// median of sectors leaves of structure in the sky under a source.
inline constexpr double kEdgeFloor = 0.3;

// Light is a source's own while it stands above the background by this
// many times its ring's unevenness (the sectors' spread): a star's halo
// lies evenly round it, the nebula or a neighbour beside it does not.
inline constexpr double kEvenLight = 2.0;

// How far a bright source's halo goes on beyond its extent `e`, read from
// the same profile.  The extent ends at the first rise past the pixel
// noise, as a neighbour's light would rise, and so keeps other sources out
// of the source's shape; on a nebula's structure that can be a ripple, with
// the halo going on under it.  Out from the extent, a ring is the halo's
// while the lowest ring so far stands evenly above the background (see
// kEvenLight).  Never into the rings the background is read from; the first
// ring that is not the halo's is returned.
int haloReach(const RingProfile &prof, const LightExtent &e);

} // namespace quorvel2
