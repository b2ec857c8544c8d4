// A small picture of a large file, made while the file is read: no full-size
// plane is ever held, so a viewer can show something long before the whole
// image has been decoded and converted.
#pragma once

#include "quorvel2/image.h"

#include <optional>
#include <string>

namespace quorvel2 {

struct ReducedImage {
    // Each pixel the mean of a block of factor x factor pixels of the image
    // (fewer at the right and bottom edges), over the samples with data; a
    // block without any is marked in noData.  Header fields (format, depth,
    // metadata) are the file's; width and height are the reduced ones.
    Image means;
    // The same size as means: the first (top-left) sample of each block, as
    // the file holds it.  Means hide the noise, so statistics of the image's
    // own pixels (noise, background) are taken from these.
    Image samples;
    int fullWidth = 0, fullHeight = 0;
    int factor = 1;
    // Lowest and highest finite sample with data over the whole image and
    // every colour channel; NaN when there is none.
    double lowest = 0, highest = 0;
};

struct ReducedReadResult {
    std::optional<ReducedImage> image;
    std::string error;                // set when image is empty
};

// Reads the first image of path (as readImage does) reduced so that neither
// side exceeds maxSide.  The factor is the smallest whole number that does it,
// except for JPEG, whose decoder can itself shrink by 2, 4 or 8 and may then
// take a slightly larger one.  The same guards as the full read apply: a file
// the full read refuses for its header or its size is refused here too.
ReducedReadResult readImageReduced(const std::string &path, int maxSide);

} // namespace quorvel2
