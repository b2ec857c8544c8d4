/*
 * Subtracts the model pixel by pixel, so `lum` must match its size and releaseModel must come
 * later.
 */
#include "removed_light.h"

namespace quorvel2 {

Plane RemovedLight::residual(const Plane &lum, int threads) const
{
    Plane r = Plane::unfilled(lum.w, lum.h);
    parallelFor(threads, r.v.size(), [&](std::size_t i0, std::size_t i1) {
        for (std::size_t i = i0; i < i1; ++i)
            r.v[i] = lum.v[i] - model_.v[i];
    });
    return r;
}

} // namespace quorvel2
