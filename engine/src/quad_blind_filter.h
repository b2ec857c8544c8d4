// The PSF-matched filter made blind to any quadratic background within a
// box of half-side R: at each pixel, the amplitude of a Gaussian of width s
// fitted together with a local quadratic, up to a constant factor.  A star
// on a slope, a ridge or in a trough of nebula is a peak of it.
#pragma once

#include "plane.h"

#include <vector>

namespace quorvel2 {

class QuadBlindFilter {
public:
    QuadBlindFilter(double s, int R);
    // Filters `in` into `out` (same size), with up to `threads` workers; the
    // result does not depend on how many.  The border is extended by its
    // last pixels, so the output is exact only R pixels in from it.
    void apply(const Plane &in, Plane &out, int threads) const;
    int reach() const { return R_; }
    // The output's noise for white noise of sigma 1.
    double gain() const { return gain_; }

private:
    int R_ = 0;
    std::vector<float> g_, sq_; // 1-D taps: Gaussian and squared offset
    float b0_ = 0, b2_ = 0;     // the Gaussian's projection on 1 and on x^2 + y^2
    double gain_ = 0;
};

} // namespace quorvel2
