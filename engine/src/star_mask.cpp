#include "star_mask.h"

#include <algorithm>

namespace quorvel2 {

double maskZeroOf(const Image &img)
{
    return img.isFloat ? 0.0 : std::max(0.0, img.typeRange().first);
}

Image maskFor(const Image &img)
{
    Image mask = img.withoutSamples(img.width, img.height, 1);
    mask.fits.blank.reset(); // every pixel of the mask holds a value
    mask.tiff.photometric = 1;
    mask.tiff.icc.clear();
    mask.png.icc.clear();
    return mask;
}

Image emptyMask(const Image &img)
{
    Image mask = maskFor(img);
    mask.data.assign(img.planeSize(), 0.f);
    std::fill(mask.data.begin(), mask.data.end(), float(maskZeroOf(img)));
    return mask;
}

void rampMaskLevels(const Image &mask, const MaskRampInput &in, float *levels)
{
    // The ramp never closes up entirely, even where it is set to start and
    // end at one level.
    constexpr double kLeastRamp = 1e-6;
    const int W = mask.width;
    const double maskZero = maskZeroOf(mask);
    const double maskFull = mask.isFloat ? 1.0 : mask.typeRange().second;
    const double t0 = in.threshold, t1 = std::max(in.full, in.threshold + kLeastRamp);
    parallelFor(in.threads, mask.planeSize(), [&](std::size_t i0, std::size_t i1) {
        for (std::size_t i = i0; i < i1; ++i) {
            double m = 0;
            if (in.filled[i]) {
                m = 1;
            } else if (in.model.v[i] > 0.f) { // the threshold is positive: nothing removed, nothing masked
                const int x = int(i % W), y = int(i / W);
                const double s = in.model.v[i] / std::max(1e-12, in.noise.at(x, y) * in.channelRatio);
                if (s > t0)
                    m = std::clamp((s - t0) / (t1 - t0), 0.0, 1.0);
            }
            if (m > 0) {
                // Never let a masked pixel round down to zero.
                double v = maskZero + m * (maskFull - maskZero);
                if (!mask.isFloat)
                    v = std::max(v, maskZero + 1.0);
                levels[i] = float(v);
            } else {
                levels[i] = float(maskZero);
            }
        }
    });
}

} // namespace quorvel2
