// Whether an image holds linear data (as it left the camera or the stack) or
// data already stretched for display.  The engine removes stars in linear
// light, so stretched data is linearised first; guessing wrong distorts every
// star profile.
#pragma once

#include "quorvel2/image.h"

#include <cstdint>
#include <string>

namespace quorvel2 {

struct DataKindInput {
    const Image *img = nullptr;
    // The file's range the data is normalised against: value v sits at (v - lo) / scale.
    double lo = 0, scale = 1;
    // Normalised median above which data without other evidence count as stretched.
    double stretchedMedian = 0.08;
    // Pixels that held no data and were filled (width x height), or null.
    const std::uint8_t *blank = nullptr;
};

struct DataKind {
    bool stretched = false;
    double median = 0;     // of the normalised luminance; where the sky is clipped, of the light above black
    bool clippedSky = false; // a tenth of the pixels or more sit at the darkest value: the black point clipped the sky
    // Slope of log noise over log level across the image's tiles: photon
    // noise grows with the level (0 to 0.5), a display stretch compresses
    // the bright end (below 0).  NaN when the levels span too little to tell.
    double noiseTrend = 0;
    std::string reason;    // one line: what decided it
};

// Decides from the sample format, the way noise changes with the level, and
// the median, in that order of trust.  Uses a sparse set of tiles, so it
// costs little on big images.
DataKind judgeDataKind(const DataKindInput &in);

} // namespace quorvel2
