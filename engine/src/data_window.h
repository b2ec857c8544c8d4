// Cutting the window a fit works on out of a plane.
#pragma once

#include "moffat_fit.h"
#include "plane.h"

#include "pixel_map.h"
#include "working_samples.h"

#include <cstdint>
#include <vector>

namespace quorvel2 {

// The pixels the fits may not draw on (clipped, or without data), one byte
// per pixel of the image, row by row.
struct UnseenPixels {
    const std::uint8_t *flags = nullptr;
    int imageWidth = 0;
    bool at(int x, int y) const { return flags[std::size_t(y) * std::size_t(imageWidth) + std::size_t(x)] != 0; }
};

// What no fit may draw on: the clipped pixels, and those without data
// (`blank`, or empty when there are none).  `storage` holds the flags when
// it takes both.
UnseenPixels unseenPixels(const PixelMap &clipped, const std::vector<std::uint8_t> &blank,
                          std::vector<std::uint8_t> &storage);

// The window of half-side r around (cx, cy) in image coordinates, as far as
// `pl` (the whole image, or a part of it placed by its ox, oy) reaches; the
// unseen pixels get no weight.
void cutWindow(const Plane &pl, const UnseenPixels &unseen, int cx, int cy, int r, Window &win);
// The same window of channel `c` of the whole image.
void cutWindow(const WorkingSamples &samples, int c, const UnseenPixels &unseen, int cx, int cy, int r, Window &win);

} // namespace quorvel2
