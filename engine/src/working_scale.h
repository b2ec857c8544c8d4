// The scale the stages work in: the file's values mapped so that its full
// scale is 1, and linear.  Stretched data are brought back to a linear scale
// by an inverse stretch that is exactly invertible, and the result is
// stretched again on the way out.
#pragma once

#include "noise_map.h"
#include "plane.h"
#include "quorvel2/image.h"
#include "stored_samples.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvel2 {

// The span of a file's samples.
struct SampleRange {
    double lo = 0, hi = 0;         // smallest and largest sample of any channel
    std::vector<float> channelTop; // each channel's largest sample
};

SampleRange sampleRange(const Image &img, int threads);

struct WorkingScale {
    double lo = 0, scale = 1;  // the file's value at working 0, and the span that maps to 1
    bool stretched = false;    // whether the inverse stretch applies
    std::string why;           // what told linear from stretched data
    double k = 0, sinhK = 1;   // its strength: linear = sinh(k x) / sinh(k)

    double toWork(double v) const
    {
        const double x = (v - lo) / scale;
        return stretched ? std::sinh(k * x) / sinhK : x;
    }
    double fromWork(double x) const
    {
        const double y = stretched ? std::asinh(x * sinhK) / k : x;
        return lo + y * scale;
    }
    // The noise the file's quantisation leaves, in working units.
    QuantisationNoise quantisationNoise(const Image &img) const;
};

struct StretchParams {
    double stretchedMedian = 0; // normalised median above which data count as stretched
    double linearTarget = 0;    // median the inverse stretch aims at
};

// The working scale of `img`, whose samples span `range` (not a single value);
// `blank` marks the pixels that held no data and were filled, or is null.
WorkingScale workingScale(const Image &img, const SampleRange &range, const StretchParams &params,
                          const std::uint8_t *blank = nullptr);

// Gives `img` its samples again: the working channels in its own scale where
// the mask's levels `mask` mark star light taken (are not `maskZero`), and elsewhere the
// samples as `stored`, exactly, so the mask covers every change.  The
// channels and the stored samples are used up on the way, one channel at a
// time, so that the image's samples never stand beside all of them.
void writeBack(Image &img, StoredSamples &stored, std::vector<Plane> &channels, const float *mask, float maskZero,
               const WorkingScale &scale, int threads);

} // namespace quorvel2
