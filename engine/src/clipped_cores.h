// The blobs of clipped pixels: which one a candidate sits on, and which of
// them are the cores of the stars taken.
#pragma once

#include "pixel_map.h"
#include "star.h"

#include <cstdint>
#include <vector>

namespace quorvel2 {

struct ClippedBlob {
    int radius = 0;        // area-equivalent radius, px; 0 when there is none
    double cx = 0, cy = 0; // centre: the median of its pixels' coordinates
};

// The clipped blob (8-connected) nearest to (x, y) within `searchR` pixels
// each way.  The median centre keeps thin clipped spikes (and a blob cut by
// the image edge) from dragging it away from the core.
ClippedBlob nearestClippedBlob(const PixelMap &clipped, int x, int y, int searchR);

// The clipped blobs that are the cores of stars taken: for each clipped star,
// every blob of clipped pixels (8-connected) that reaches within two PSF
// widths of its own, as a second peak on a clipped core counts as the same
// star.
std::vector<std::uint8_t> clippedCores(const PixelMap &clipped, const std::vector<Star> &stars, double fwhm);

} // namespace quorvel2
