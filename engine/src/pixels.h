// The pixels a stage reads by index, row by row over the image: a plane's,
// or, once no plane of it is kept, the luminance the stored samples give;
// either less the light taken so far, where that is given.  Worked out
// pixel by pixel, it suits the stages that read a few pixels around chosen
// stars, not a whole plane.
#pragma once

#include "working_samples.h"

#include <cstddef>

namespace quorvel2 {

class Pixels {
public:
    Pixels(const float *plane = nullptr) : plane_(plane) {}
    explicit Pixels(const WorkingSamples &samples) : samples_(&samples) {}
    // These pixels less `taken`, a plane of the light taken off them.
    Pixels less(const float *taken) const
    {
        Pixels p = *this;
        p.taken_ = taken;
        return p;
    }

    float operator[](std::size_t k) const
    {
        const float v = plane_ ? plane_[k] : samples_->luminanceAt(k);
        return taken_ ? v - taken_[k] : v;
    }

private:
    const float *plane_ = nullptr;
    const WorkingSamples *samples_ = nullptr;
    const float *taken_ = nullptr;
};

} // namespace quorvel2
