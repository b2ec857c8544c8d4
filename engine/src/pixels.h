// The pixels a stage reads by index, row by row over the image: a plane's,
// or, once no plane of it is kept, the luminance the stored samples give,
// less the light taken so far.  Worked out pixel by pixel, it suits the
// stages that read a few pixels around chosen stars, not a whole plane.
#pragma once

#include "working_samples.h"

#include <cstddef>

namespace quorvel2 {

class Pixels {
public:
    Pixels(const float *plane = nullptr) : plane_(plane) {}
    // `taken`, a plane of the light taken off the luminance, or null.
    explicit Pixels(const WorkingSamples &samples, const float *taken = nullptr) : samples_(&samples), taken_(taken) {}

    float operator[](std::size_t k) const
    {
        if (plane_)
            return plane_[k];
        const float v = samples_->luminanceAt(k);
        return taken_ ? v - taken_[k] : v;
    }

private:
    const float *plane_ = nullptr;
    const WorkingSamples *samples_ = nullptr;
    const float *taken_ = nullptr;
};

} // namespace quorvel2
