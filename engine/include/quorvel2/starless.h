// The classical star-removal pipeline.
#pragma once

#include "quorvel2/image.h"
#include "quorvel2/params.h"

#include <functional>
#include <string>

namespace quorvel2 {

struct RemovalStats {
    bool stretched = false;
    int candidates = 0;
    int stars = 0;
    double psfFwhm = 0, psfBeta = 0;
    int threads = 1;
};

// Removes the stars of `img` in place (it becomes the starless image) and fills
// `mask` with the star mask: one plane, same format, size and bit depth, full
// scale where star light was removed.  `progress` receives fractions in [0, 1].
// The result does not depend on the thread count.  Returns an error message or
// an empty string.
std::string removeStars(Image &img, Image &mask, const Params &params,
                        const std::function<void(double)> &progress, RemovalStats *stats = nullptr);

} // namespace quorvel2
